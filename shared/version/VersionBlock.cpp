/*
 * Finds the version block inside an ELF program file and takes it apart. findVersionSection goes
 * from the file header to the section table, then to the table of section names, and returns the
 * text of the wanted section; it reads through a callback, so only these pieces are fetched.
 * parseVersionBlock then splits that text into lines of key and value. entryKey builds the path
 * under which a string entry is looked up in the result. Offsets and sizes come from the file
 * itself, so each range is checked against the file's length before it is read.
 */
#include "version/VersionBlock.h"

#include "locale/NumberText.h"

#include <algorithm>
#include <cstring>
#include <elf.h>

namespace halvane::version
{

namespace
{

std::optional<std::uint16_t> hex4(std::string_view text)
{
    if (text.size() != 4)
        return std::nullopt;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    auto v = parseUnsigned(text, 16);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::optional<FixedInfo> fixedInfo(std::string_view numbers)
{
    std::uint16_t parts[4];
    for (int n = 0; n < 4; ++n)
    {
        const size_t dot = numbers.find('.');
        // The first three numbers must be followed by a dot and the fourth must not: "1.2.3" and
        // "1.2.3.4.5" are both refused.
        if ((dot == std::string_view::npos) != (n == 3))
            return std::nullopt;
        std::string_view digits = numbers.substr(0, dot);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        auto part = parseUnsigned(digits);
        if (!part || *part > 0xFFFF)
            return std::nullopt;
        parts[n] = static_cast<std::uint16_t>(*part);
        if (dot != std::string_view::npos)
            numbers.remove_prefix(dot + 1);
    }
    return FixedInfo{parts[0], parts[1], parts[2], parts[3]};
}

} // namespace

std::optional<std::string> findVersionSection(std::uint64_t fileSize, const ReadAt& read)
{
    // Comparing with the bytes left avoids the sum offset + size, which could wrap around for a
    // huge offset.
    auto fits = [&](std::uint64_t offset, std::uint64_t size)
    { return offset <= fileSize && size <= fileSize - offset; };
    auto bytesAt = [&](std::uint64_t offset, std::uint64_t size, std::string& out)
    { return fits(offset, size) && read(offset, static_cast<std::size_t>(size), out) && out.size() == size; };

    std::string bytes;
    if (!bytesAt(0, sizeof(Elf64_Ehdr), bytes))
        return std::nullopt;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // The structures are copied straight from the bytes, so only 64-bit little-endian files with
    // the expected entry size fit them.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;

    const std::uint64_t count = header.e_shnum;
    std::string table;
    if (count == 0 || header.e_shstrndx >= count || count > fileSize / sizeof(Elf64_Shdr) ||
        !bytesAt(header.e_shoff, count * sizeof(Elf64_Shdr), table))
        return std::nullopt;
    // The index is not checked here; callers keep it below count.
    auto section = [&](std::uint64_t index)
    {
        Elf64_Shdr s;
        std::memcpy(&s, table.data() + index * sizeof(Elf64_Shdr), sizeof s);
        return s;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    std::string nameTable;
    // A NOBITS section occupies no bytes in the file, so there would be no names to read.
    if (names.sh_type == SHT_NOBITS || names.sh_size > kMaxSectionNameBytes ||
        !bytesAt(names.sh_offset, names.sh_size, nameTable))
        return std::nullopt;
    const std::string_view wanted = HALVANE_VERSION_RESOURCE_SECTION;

    // Index 0 is the reserved empty entry of an ELF section table.
    for (std::uint64_t i = 1; i < count; ++i)
    {
        const Elf64_Shdr s = section(i);
        if (s.sh_name >= nameTable.size())
            continue;
        std::string_view name = std::string_view(nameTable).substr(s.sh_name);
        name = name.substr(0, name.find('\0'));
        if (name != wanted)
            continue;
        std::string content;
        // The first section of this name decides: when it cannot be used, no later one is tried.
        if (s.sh_type == SHT_NOBITS || s.sh_size > kMaxVersionSectionBytes || !bytesAt(s.sh_offset, s.sh_size, content))
            return std::nullopt;
        // The block is one C string; anything after its end is padding.
        content.resize(std::min(content.size(), content.find('\0')));
        return content;
    }
    return std::nullopt;
}

std::optional<std::string> findVersionSection(std::string_view bytes)
{
    return findVersionSection(bytes.size(),
                              [&](std::uint64_t offset, std::size_t size, std::string& out)
                              {
                                  // The range was already checked against the size of bytes, so
                                  // substr cannot throw here.
                                  out.assign(bytes.substr(static_cast<std::size_t>(offset), size));
                                  return true;
                              });
}

std::optional<Block> parseVersionBlock(std::string_view rest)
{
    Block block;
    bool haveFixed = false;
    bool first = true;
    while (!rest.empty())
    {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (first)
        {
            if (line != HALVANE_VERSION_RESOURCE_MAGIC)
                return std::nullopt;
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
            // A bad FileVersion rejects the whole block, while a bad Translation is merely
            // dropped.
            auto fixed = fixedInfo(value);
            if (!fixed)
                return std::nullopt;
            block.fixed = *fixed;
            haveFixed = true;
        }
        else if (key == "Translation")
        {
            auto language = hex4(value.substr(0, 4));
            // The value is two groups of four hex digits with a blank between, nine characters in
            // all: "0000 04e4" gives language 0 and code page 1252.
            auto codePage = value.size() == 9 && value[4] == ' ' ? hex4(value.substr(5)) : std::nullopt;
            if (language && codePage)
                block.translations.emplace_back(*language, *codePage);
        }
        else if (key.starts_with("StringFileInfo\\"))
            block.strings.emplace(std::string(key), std::string(value));
    }
    // An empty text never reaches the check of the first line, so first is still true and it is
    // refused here.
    if (first || !haveFixed)
        return std::nullopt;
    return block;
}

std::string entryKey(std::uint16_t language, std::uint16_t codePage, std::string_view name)
{
    static const char digits[] = "0123456789abcdef";
    std::string key = "StringFileInfo\\";
    // Shifts of 12, 8, 4 and 0 take the digits from the top, so 1252 is written as 04e4 with its
    // leading zero.
    for (std::uint16_t v : {language, codePage})
        for (int shift = 12; shift >= 0; shift -= 4)
            key += digits[(v >> shift) & 0xF];
    key += '\\';
    key += name;
    return key;
}

} // namespace halvane::version
