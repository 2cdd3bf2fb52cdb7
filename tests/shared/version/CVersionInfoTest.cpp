/*
 * Tests the reader of the version block that binaries carry in an ELF section. It opens the real
 * library and this program, then small ELF images that elfWith assembles byte by byte, so that
 * malformed blocks, cut files and a huge gap can be tried. The images are written to a TempDir and
 * opened through CVersionInfo, and the getters are checked after both good and failed opens.
 */
#include "SpecialFiles.h"
#include "TestEnv.h"
#include "util/AtomicFile.h"
#include "version/CVersionInfo.h"
#include "version/VersionResource.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

// This test program carries the block as every binary of ours does.
HALVANE_EMBED_VERSION_RESOURCE();

namespace
{

// A minimal ELF file with one extra section, to feed the reader shapes that
// a linker would not produce.
std::string elfWith(const std::string& sectionName, const std::string& content, std::uint64_t gap = 0)
{
    // Section names are found by offset into this table. The first part is 11 bytes long (a NUL,
    // the 9 characters of .shstrtab, a NUL), so sectionName starts at offset 11. The explicit
    // length is needed because the literal begins with a NUL.
    const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 1;
    // The image is laid out as header, names, gap, content and section table. Each offset builds
    // on the sizes before it, so the appends at the end must keep this order.
    const std::uint64_t namesAt = sizeof header;
    const std::uint64_t contentAt = namesAt + names.size() + gap;
    header.e_shoff = contentAt + content.size();

    // Entry 0 stays zeroed, as ELF reserves it; entry 1 is the name table that e_shstrndx points
    // to and entry 2 the content under test.
    Elf64_Shdr sections[3]{};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = namesAt;
    sections[1].sh_size = names.size();
    sections[2].sh_name = 11;
    sections[2].sh_type = SHT_PROGBITS;
    sections[2].sh_offset = contentAt;
    sections[2].sh_size = content.size();

    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file += names;
    file.append(gap, '\0');
    file += content;
    file.append(reinterpret_cast<const char*>(sections), sizeof sections);
    return file;
}

const std::string kMagic = std::string(HALVANE_VERSION_RESOURCE_MAGIC) + "\n";

} // namespace

TEST(CVersionInfo, OurBinariesCarryTheProductVersion)
{
    // The shared library's own file, wherever the loader found it.
    Dl_info where{};
    // Looks up the file that holds this function. Were the shared code linked statically, that
    // would be the test program, and the name check below would fail.
    ASSERT_NE(0, ::dladdr(reinterpret_cast<void*>(&halvane::ProductVersionText), &where));
    ASSERT_NE(nullptr, where.dli_fname);
    const std::filesystem::path files[] = {where.dli_fname, "/proc/self/exe"};
    ASSERT_EQ("libhalvane_shared.so", files[0].filename());
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.string());
        CVersionInfo info;
        ASSERT_TRUE(info.Open(file));
        EXPECT_EQ(HALVANE_PRODUCT_VERSION, info.GetProductVersion());
        EXPECT_EQ("Halvane", info.GetProductName());
        EXPECT_EQ(0x0409, info.GetLanguage());
        EXPECT_EQ(1252, info.GetCodePage());
        EXPECT_EQ(HALVANE_VERSION_MAJOR, info.GetFixedInfo().major);
        EXPECT_EQ(HALVANE_VERSION_MINOR, info.GetFixedInfo().minor);
        EXPECT_EQ(HALVANE_VERSION_PATCH, info.GetFixedInfo().patch);
        EXPECT_EQ("", info.QueryString("NoSuchEntry"));
    }
    EXPECT_STREQ(HALVANE_PRODUCT_VERSION, halvane::ProductVersionText());
    // The version string of the build is the product version plus the build number.
    EXPECT_EQ(std::string(HALVANE_PRODUCT_VERSION) + "." + std::to_string(HALVANE_VERSION_BUILD),
              HALVANE_VERSION_STRING);
}

TEST(CVersionInfo, FilesWithoutAUsableBlock)
{
    halvane::test::TempDir dir;
    // A complete block: where it is used below, the failure has to come from the section name or
    // the damaged file around it. The key 000004e4 is language 0000 followed by code page 04e4.
    const std::string good = kMagic + "FileVersion=1.2.3.4\nStringFileInfo\\000004e4\\ProductVersion=1.2\n";
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The fixed part needs exactly four plain numbers that fit 16 bits, so 65536 is one too many.
    // The cut to 100 bytes leaves the 64-byte header intact, but its e_shoff points past the end
    // of the file.
    const std::vector<Case> cases = {
        {"text file", "just some text"},
        {"empty", ""},
        {"elf without the section", elfWith(".other", good)},
        {"bad magic", elfWith(HALVANE_VERSION_RESOURCE_SECTION, "Something 2\nFileVersion=1.2.3.4\n")},
        {"no fixed part", elfWith(HALVANE_VERSION_RESOURCE_SECTION, kMagic + "Translation=0409 04e4\n")},
        {"short fixed part", elfWith(HALVANE_VERSION_RESOURCE_SECTION, kMagic + "FileVersion=1.2.3\n")},
        {"fixed part out of range", elfWith(HALVANE_VERSION_RESOURCE_SECTION, kMagic + "FileVersion=1.2.3.65536\n")},
        {"fixed part too long", elfWith(HALVANE_VERSION_RESOURCE_SECTION, kMagic + "FileVersion=1.2.3.4.5\n")},
        {"fixed part with a sign", elfWith(HALVANE_VERSION_RESOURCE_SECTION, kMagic + "FileVersion=1.+2.3.4\n")},
        {"fixed part with a gap", elfWith(HALVANE_VERSION_RESOURCE_SECTION, kMagic + "FileVersion=1..3.4\n")},
        {"cut short", elfWith(HALVANE_VERSION_RESOURCE_SECTION, good).substr(0, 100)},
        {"header only", elfWith(HALVANE_VERSION_RESOURCE_SECTION, good).substr(0, sizeof(Elf64_Ehdr))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "f";
        halvane::writeFileAtomically(file, c.bytes);
        CVersionInfo info;
        EXPECT_FALSE(info.Open(file));
        EXPECT_EQ("", info.GetProductVersion());
    }
    CVersionInfo info;
    EXPECT_FALSE(info.Open(dir.path() / "missing"));

    // A section that claims more bytes than the file has.
    std::string lying = elfWith(HALVANE_VERSION_RESOURCE_SECTION, good);
    Elf64_Ehdr header;
    std::memcpy(&header, lying.data(), sizeof header);
    Elf64_Shdr section;
    // The content section is entry 2 of the table. Copying it out and back with memcpy avoids an
    // unaligned access, as the table follows text of arbitrary length.
    const size_t at = header.e_shoff + 2 * sizeof(Elf64_Shdr);
    std::memcpy(&section, lying.data() + at, sizeof section);
    section.sh_size = 1u << 30;
    std::memcpy(lying.data() + at, &section, sizeof section);
    halvane::writeFileAtomically(dir.path() / "lying", lying);
    EXPECT_FALSE(info.Open(dir.path() / "lying"));
}

TEST(CVersionInfo, AProgramFarLargerThanAStartUpFileIsReadOnlyWhereItsBlockLies)
{
    // A release program is tens of megabytes: its block lies behind 100 MB here, written sparsely.
    halvane::test::TempDir dir;
    const std::uint64_t gap = 100u << 20;
    const std::string block = kMagic + "FileVersion=2.17.0.9\nStringFileInfo\\000004e4\\ProductVersion=2.17.0\n";
    const std::string image = elfWith(HALVANE_VERSION_RESOURCE_SECTION, block, gap);
    // Size of everything before the gap: the header, the 11 bytes of the first names (9 + 2), then
    // the section name and its NUL. The assertion confirms that only zeros lie between here and
    // the block.
    const std::size_t head = sizeof(Elf64_Ehdr) + std::strlen(".shstrtab") + 2 + std::strlen(HALVANE_VERSION_RESOURCE_SECTION) + 1;
    ASSERT_EQ(image.find_first_not_of('\0', head), head + gap);
    const auto file = dir.path() / "Halvane";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(image.data(), 1, head, out);
    // Seeking past the end leaves a hole that reads as zeros. fclose must come before the size
    // check and Open, since it flushes the buffered bytes.
    ASSERT_EQ(0, ::fseeko(out, static_cast<off_t>(head + gap), SEEK_SET));
    std::fwrite(image.data() + head + gap, 1, image.size() - head - gap, out);
    ASSERT_EQ(0, std::fclose(out));
    ASSERT_GT(std::filesystem::file_size(file), halvane::kStartupFileLimit);
    CVersionInfo info;
    ASSERT_TRUE(info.Open(file));
    EXPECT_EQ("2.17.0", info.GetProductVersion());
    EXPECT_EQ(9, info.GetFixedInfo().build);

    // Nor does a FIFO in the program's place hold the reader.
    for (const auto& special : halvane::test::MakeSpecialFiles(dir.path(), "", halvane::kStartupFileLimit + 1))
    {
        SCOPED_TRACE(special.what);
        bool opened = true;
        // opened starts as true, so the check below passes only if Open really returned false.
        EXPECT_TRUE(halvane::test::ReturnsPromptly(special, [&] { opened = CVersionInfo().Open(special.path); }));
        EXPECT_FALSE(opened);
    }
}

TEST(CVersionInfo, TranslationTableChoosesWhereEntriesAreLookedUp)
{
    halvane::test::TempDir dir;
    struct Case
    {
        const char* name;
        std::string block;
        std::uint16_t language, codePage;
        const char* version;
    };
    // The key is language and code page as four hex digits each; without a Translation line they
    // are 0 and 1252 (04e4). An entry under another key is not found, yet the file still opens.
    // With two lines the first wins, and a value runs on past a second '='.
    const std::vector<Case> cases = {
        {"no table", kMagic + "FileVersion=1.0.0.0\nStringFileInfo\\000004e4\\ProductVersion=0.9\n", 0, 1252, "0.9"},
        {"no table, entry under a language",
         kMagic + "FileVersion=1.0.0.0\nStringFileInfo\\040904e4\\ProductVersion=0.9\n", 0, 1252, ""},
        {"first of two",
         kMagic + "FileVersion=1.0.0.0\nTranslation=0407 04b0\nTranslation=0409 04e4\n"
                  "StringFileInfo\\040704b0\\ProductVersion=de\nStringFileInfo\\040904e4\\ProductVersion=en\n",
         0x0407, 0x04b0, "de"},
        {"text with '=' in it", kMagic + "FileVersion=1.0.0.0\nStringFileInfo\\000004e4\\ProductVersion=a=b\n", 0, 1252,
         "a=b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "f";
        halvane::writeFileAtomically(file, elfWith(HALVANE_VERSION_RESOURCE_SECTION, c.block));
        CVersionInfo info;
        ASSERT_TRUE(info.Open(file));
        EXPECT_EQ(c.language, info.GetLanguage());
        EXPECT_EQ(c.codePage, info.GetCodePage());
        EXPECT_EQ(c.version, info.GetProductVersion());
    }

    // A failed open after a good one keeps nothing of the first file.
    CVersionInfo info;
    // This block has language 0407 and code page 04b0, both unlike the defaults, so anything kept
    // from it would show in the checks below.
    halvane::writeFileAtomically(dir.path() / "good", elfWith(HALVANE_VERSION_RESOURCE_SECTION, cases[2].block));
    ASSERT_TRUE(info.Open(dir.path() / "good"));
    EXPECT_FALSE(info.Open(dir.path() / "missing"));
    EXPECT_EQ("", info.GetProductVersion());
    EXPECT_EQ(0, info.GetLanguage());
    EXPECT_EQ(1252, info.GetCodePage());
}
