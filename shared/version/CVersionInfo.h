#pragma once
// Reads the version block of one of our binaries (see VersionBlock.h) and
// answers its string entries, above all the product version.
#include "version/VersionBlock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CVersionInfo
{
  public:
    using FixedInfo = halvane::version::FixedInfo;

    CVersionInfo() = default;

    // Discards what was read before. True when the file carries a version
    // block with its fixed part; the translation table may be missing, and
    // then entries are looked up under language 0 and code page 1252.
    bool Open(const std::filesystem::path& file);
    // The text of "StringFileInfo\<language><code page>\<name>" under the
    // kept translation, or an empty text.
    std::string QueryString(const std::string& name) const;
    std::string GetProductName() const;
    std::string GetProductVersion() const;
    void Close();

    const FixedInfo& GetFixedInfo() const { return m_fixedInfo; }
    std::uint16_t GetLanguage() const { return m_language; }
    std::uint16_t GetCodePage() const { return m_codePage; }

  private:
    std::uint16_t m_language = 0;
    std::uint16_t m_codePage = 1252;
    std::string m_block;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> m_translations;
    std::size_t m_translationCount = 0;
    FixedInfo m_fixedInfo;
    std::map<std::string, std::string> m_strings; // full entry path -> text
};

namespace halvane
{
// The version of this build, without reading a file.
const char* ProductVersionText();
const char* ProductNameText();
} // namespace halvane
