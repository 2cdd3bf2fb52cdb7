#pragma once
// Reader of firmware packages: zip archives, some locked with the traditional zip encryption. Callers open a
// package, unlock it with the package passwords while it is protected, and read single entries into memory.
// Nothing here shows or logs anything; every failure is a false result for the caller to word.
#include <cstdint>
#include <memory>
#include <string>

namespace halvane
{

// An owned byte array. Assignment moves: the target frees its own bytes and takes the source's, which is left
// empty. A filled buffer holds one zero byte after its data.
struct SPackageBuffer
{
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t length = 0;

    SPackageBuffer() = default;
    SPackageBuffer(SPackageBuffer&& other) noexcept;
    SPackageBuffer& operator=(SPackageBuffer&& other) noexcept;
    SPackageBuffer(const SPackageBuffer&) = delete;
    SPackageBuffer& operator=(const SPackageBuffer&) = delete;

    void Free();
};

class CZipPackage
{
  public:
    // An entry claiming more than this is refused rather than allocated: no firmware comes near it.
    static constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;
    // A package file larger than this, or one that is no regular file (a FIFO, a device), does not open.
    static constexpr std::size_t kMaxPackageBytes = 1ull << 30;

    CZipPackage() = default;
    ~CZipPackage();
    CZipPackage(const CZipPackage&) = delete;
    CZipPackage& operator=(const CZipPackage&) = delete;

    // Opens without a password; false when the file cannot be opened as a zip archive.
    bool Open(const std::string& path);
    bool IsProtected() const { return m_protected; }
    // For a protected archive: opens it again with the password and returns true when it is still protected
    // (the password does not fit). For an archive that is not protected: nothing, false.
    bool OpenWithPassword(const std::string& password);

    // The first entry whose stored name equals `name` exactly.
    bool FindEntry(const std::string& name, std::uint32_t& index) const;
    // The whole uncompressed entry, checked against its CRC; `out` is unchanged on failure.
    bool ExtractEntry(std::uint32_t index, SPackageBuffer& out) const;
    bool ExtractEntryToString(std::uint32_t index, std::string& out) const;
    bool ExtractFile(const std::string& name, std::string& out) const;
    bool ExtractFile(const std::string& name, SPackageBuffer& out) const;

    std::uint32_t EntryCount() const { return m_entryCount; }

  private:
    bool OpenWith(const std::string& path, const std::string& password);
    void Close();
    bool GoToEntry(std::uint32_t index) const;

    void* m_archive = nullptr;
    bool m_protected = false;
    std::string m_path;
    std::uint32_t m_entryCount = 0;
    // Given for every read of an encrypted entry; empty means none.
    std::string m_password;
};

} // namespace halvane
