#pragma once
// The serial connection a boot loader is spoken to over: raw bytes, each read waiting at most the connection's
// read time-out.
#include <cstddef>
#include <cstdint>

class CBasestation;

namespace halvane::station
{
class IBootPort
{
  public:
    virtual ~IBootPort() = default;
    virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Up to `count` bytes; how many arrived before the time-out.
    virtual std::size_t Read(std::uint8_t* bytes, std::size_t count) = 0;
    virtual void Purge() = 0;
};

// The base station's own port object at the boot loader's rate, through its transport plug-in. The base station's
// baud rate and read time-out are put back when the connection closes.
class CommBootPort final : public IBootPort
{
  public:
    explicit CommBootPort(CBasestation* base);
    ~CommBootPort() override;
    CommBootPort(const CommBootPort&) = delete;
    CommBootPort& operator=(const CommBootPort&) = delete;

    // 0, or the transport's error code.
    int Open(int baud, int readTimeoutMs);
    void Close();
    bool IsOpen() const { return m_open; }

    bool Write(const std::uint8_t* bytes, std::size_t count) override;
    std::size_t Read(std::uint8_t* bytes, std::size_t count) override;
    void Purge() override;

  private:
    CBasestation* m_base;
    bool m_open = false;
    int m_savedTimeout = 0;
};
} // namespace halvane::station
