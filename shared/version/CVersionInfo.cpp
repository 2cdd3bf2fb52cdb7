#include "version/CVersionInfo.h"

#include "locale/NumberText.h"
#include "version/VersionResource.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <optional>
#include <string_view>

HALVANE_EMBED_VERSION_RESOURCE();

namespace
{

// The contents of the version section of an ELF file; nothing when the file
// is not ELF, is damaged, or has no such section. Every offset is checked
// against the file's size.
std::optional<std::string> versionSection(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return std::nullopt;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;

    auto fits = [&](std::uint64_t offset, std::uint64_t size)
    { return offset <= bytes.size() && size <= bytes.size() - offset; };
    const std::uint64_t count = header.e_shnum;
    if (count == 0 || header.e_shstrndx >= count || !fits(header.e_shoff, count * sizeof(Elf64_Shdr)))
        return std::nullopt;
    auto section = [&](std::uint64_t index)
    {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof s);
        return s;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    if (names.sh_type == SHT_NOBITS || !fits(names.sh_offset, names.sh_size))
        return std::nullopt;
    const std::string_view nameTable(bytes.data() + names.sh_offset, names.sh_size);
    const std::string_view wanted = HALVANE_VERSION_RESOURCE_SECTION;

    for (std::uint64_t i = 1; i < count; ++i)
    {
        const Elf64_Shdr s = section(i);
        if (s.sh_name >= nameTable.size())
            continue;
        std::string_view name = nameTable.substr(s.sh_name);
        name = name.substr(0, name.find('\0'));
        if (name != wanted)
            continue;
        if (s.sh_type == SHT_NOBITS || !fits(s.sh_offset, s.sh_size))
            return std::nullopt;
        std::string content(bytes.data() + s.sh_offset, s.sh_size);
        // The block is one C string; anything after its end is padding.
        content.resize(std::strlen(content.c_str()));
        return content;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> hex4(std::string_view text)
{
    if (text.size() != 4)
        return std::nullopt;
    auto v = halvane::parseUnsigned(text, 16);
    if (!v || text.front() == '+' || text.front() == '-' || *v > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::string entryKey(std::uint16_t language, std::uint16_t codePage, const std::string& name)
{
    auto four = [](std::uint16_t v)
    {
        std::string h = halvane::toHexText(v);
        for (char& c : h)
            if (c >= 'A' && c <= 'F')
                c = static_cast<char>(c - 'A' + 'a');
        return std::string(4 - h.size(), '0') + h;
    };
    return "StringFileInfo\\" + four(language) + four(codePage) + "\\" + name;
}

} // namespace

bool CVersionInfo::Open(const std::filesystem::path& file)
{
    Close();
    auto block = versionSection(file);
    if (!block)
        return false;

    std::optional<FixedInfo> fixed;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    std::map<std::string, std::string> strings;
    std::string_view rest = *block;
    bool first = true;
    while (!rest.empty())
    {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (first)
        {
            if (line != HALVANE_VERSION_RESOURCE_MAGIC)
                return false;
            first = false;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "FileVersion")
        {
            std::uint16_t parts[4];
            std::string_view numbers = value;
            int n = 0;
            for (; n < 4; ++n)
            {
                const size_t dot = numbers.find('.');
                auto part = halvane::parseUnsigned(numbers.substr(0, dot));
                if (!part || *part > 0xFFFF)
                    break;
                parts[n] = static_cast<std::uint16_t>(*part);
                if (dot == std::string_view::npos)
                {
                    ++n;
                    break;
                }
                numbers = numbers.substr(dot + 1);
            }
            if (n == 4)
                fixed = FixedInfo{parts[0], parts[1], parts[2], parts[3]};
        }
        else if (key == "Translation")
        {
            auto language = hex4(value.substr(0, value.find(' ')));
            auto codePage = value.size() > 5 ? hex4(value.substr(5)) : std::nullopt;
            if (language && codePage)
                translations.emplace_back(*language, *codePage);
        }
        else if (key.starts_with("StringFileInfo\\"))
            strings.emplace(std::string(key), std::string(value));
    }
    if (!fixed)
        return false;

    m_block = std::move(*block);
    m_fixedInfo = *fixed;
    m_translations = std::move(translations);
    m_translationCount = m_translations.size();
    m_strings = std::move(strings);
    if (m_translationCount > 0)
    {
        m_language = m_translations.front().first;
        m_codePage = m_translations.front().second;
    }
    return true;
}

std::string CVersionInfo::QueryString(const std::string& name) const
{
    auto it = m_strings.find(entryKey(m_language, m_codePage, name));
    return it == m_strings.end() ? std::string() : it->second;
}

std::string CVersionInfo::GetProductName() const
{
    return QueryString("Productname");
}

std::string CVersionInfo::GetProductVersion() const
{
    return QueryString("ProductVersion");
}

void CVersionInfo::Close()
{
    m_language = 0;
    m_codePage = 1252;
    m_block.clear();
    m_translations.clear();
    m_translationCount = 0;
    m_fixedInfo = {};
    m_strings.clear();
}

namespace halvane
{
const char* ProductVersionText()
{
    return HALVANE_PRODUCT_VERSION;
}
const char* ProductNameText()
{
    return HALVANE_PRODUCT_NAME;
}
} // namespace halvane
