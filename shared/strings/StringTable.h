#pragma once
// The program's texts by string id. One table exists in the process (the
// shared library holds it); CPreferences::m_resourceModule points to it once
// the main frame is up, and every text loaded by id goes through that pointer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane
{

class StringTable
{
  public:
    StringTable() = default;
    explicit StringTable(std::vector<std::pair<unsigned, std::string>> entries);

    // The text of `id`, or nothing when the table has no such entry.
    std::optional<std::string> Load(unsigned id) const;

  private:
    std::map<unsigned, std::string> m_texts;
};

// The main program's table. Built once, read-only afterwards, so it may be
// read from any thread.
const StringTable& HostStringTable();

} // namespace halvane
