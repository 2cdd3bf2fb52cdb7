#pragma once
// An in-memory "Basestation" plug-in: the EEPROM slots read and write a word map (checksummed and legacy forms
// each switchable), verification answers from a script, and every call is recorded. One instance at a time.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/BasestationPluginOps.h"

namespace halvane::test
{
class FakeBasestationPlugin
{
  public:
    FakeBasestationPlugin();
    ~FakeBasestationPlugin();
    FakeBasestationPlugin(const FakeBasestationPlugin&) = delete;
    FakeBasestationPlugin& operator=(const FakeBasestationPlugin&) = delete;

    SBasestationPluginOps ops{};

    std::map<int, std::uint32_t> eeprom; // byte address -> word (or 32-bit value of the 32-bit slots)
    bool answersChecksummed = true;
    bool answersLegacy = true;
    int silentResult = 530;
    std::set<int> readsBackWrong; // addresses whose read-back never equals what was written
    int writeFailures = 0;        // the next writes that fail before one works
    void SetFirmware(int major, int minor) { eeprom[108] = std::uint32_t((major << 8) | minor); }

    int genericResult = 0;
    std::vector<int> verifyResults; // successive results of slot 4; the last repeats; empty: 0

    int Calls(const std::string& slot) const;
    std::vector<std::string> CallOrder() const;
    // Each call with the base station it was made for.
    std::vector<std::pair<std::string, CBasestation*>> Callers() const;

    static FakeBasestationPlugin& Current();
    int Note(const std::string& slot, CBasestation* base = nullptr);
    int Read(bool answers, const std::string& slot, int address, std::uint32_t* value);
    int Write(bool answers, const std::string& slot, int address, std::uint32_t value);

  private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_order;
    std::map<std::string, int> m_calls;
    std::vector<std::pair<std::string, CBasestation*>> m_callers;
};
} // namespace halvane::test
