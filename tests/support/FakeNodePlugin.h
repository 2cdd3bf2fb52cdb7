#pragma once
// An in-memory "Node" plug-in: a function table whose EEPROM slots read and write a word map, per generation
// switchable between answering and staying silent, and whose other slots record their calls and answer a chosen
// result. One instance at a time.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/NodePluginOps.h"

namespace halvane::test
{
class FakeNodePlugin
{
  public:
    FakeNodePlugin();
    ~FakeNodePlugin();
    FakeNodePlugin(const FakeNodePlugin&) = delete;
    FakeNodePlugin& operator=(const FakeNodePlugin&) = delete;

    SNodePluginOps ops{};

    std::map<int, std::uint16_t> eeprom; // byte address -> word
    bool answersV1 = true;
    bool answersV2 = true;
    bool answersV3 = true;
    int silentResult = 530;         // what a silent read or write answers
    std::set<int> failingAddresses; // reads of these fail in every generation
    void SetFirmware(int major, int minor) { eeprom[108] = std::uint16_t((major << 8) | minor); }

    int genericResult = 0;          // result of every slot without behaviour of its own
    std::vector<int> pingResults;   // successive results of slot 3; the last repeats; empty: 0
    std::vector<int> stopResults;   // the same for slot 41
    int pingShortAnswersOnCall = 1; // slot 2 answers true from this call on (0: never)
    // What the configuration dialogs of the configure (23235) and group configure (23236) commands end with
    // (1: OK), given back through the command's data.
    int configureResult = 0;
    // The node each command of the dispatcher (slot 0) was sent to, as (command, node address, group size).
    struct Command
    {
        int command;
        int address;
        std::size_t group; // the nodes of a group configure
    };
    std::vector<Command> Commands() const;

    struct Access
    {
        std::string slot;
        int address;
        int flag;
    };
    std::vector<Access> Accesses() const;
    int Calls(const std::string& slot) const;
    void ClearCalls();

    // Bookkeeping of the slot bodies.
    static FakeNodePlugin& Current();
    int Note(const std::string& slot, int address = -1, int flag = 0);
    void NoteCommand(int command, CNode* node, void* data);
    int NextResult(std::vector<int>& results, const std::string& slot);
    int Read(bool answers, const std::string& slot, int address, std::uint16_t* value, int flag);
    int Write(bool answers, const std::string& slot, int address, std::uint16_t value);

  private:
    mutable std::mutex m_lock;
    std::vector<Access> m_accesses;
    std::vector<Command> m_commands;
    std::map<std::string, int> m_calls;
};
} // namespace halvane::test
