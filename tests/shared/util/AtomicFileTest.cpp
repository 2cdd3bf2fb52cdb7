/*
 * Checks atomic saving and guarded reading of files against the real file system, mostly inside a
 * TempDir per test. Most tests save through writeFileAtomically, read the bytes back and count
 * folder entries to show that no temporary stayed behind. Others look at permission modes, at
 * symbolic links that must survive a save, and at leftovers told apart by name and lock. The
 * StartupFileRead tests cover loading: which paths are refused, how an unreadable file is moved
 * aside, and how a root element is recognised.
 */
#include "TestEnv.h"
#include "util/AtomicFile.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using halvane::test::TempDir;

namespace
{

// Counts direct children only, but hidden ones too, so a temporary such as .config.xml.a1B2c3 is
// seen. A missing folder throws, which fails the calling test.
size_t entriesIn(const std::filesystem::path& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(AtomicFile, WritesNewAndReplacesOldWithoutLeftovers)
{
    TempDir dir;
    const auto file = dir.path() / "settings.xml";
    // The explicit length 8 keeps the bytes after the NUL, which a plain literal would lose. Each
    // entry replaces the one before, so the file shrinks from 8 bytes to 0 and then grows to 1 MiB
    // (1 << 20), and a leftover tail would show in the comparison.
    const std::string contents[] = {"first", std::string("with\0nul", 8), "", std::string(1 << 20, 'x')};
    for (const std::string& content : contents)
    {
        halvane::writeFileAtomically(file, content);
        std::string back;
        ASSERT_TRUE(halvane::readWholeFile(file, back));
        EXPECT_EQ(content, back);
        EXPECT_EQ(1u, entriesIn(dir.path())) << "a temporary file was left behind";
    }
}

TEST(AtomicFile, KeepsTheModeOfTheFileItReplaces)
{
    TempDir dir;
    const auto file = dir.path() / "a.txt";
    halvane::writeFileAtomically(file, "one");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
    halvane::writeFileAtomically(file, "two");
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST(AtomicFile, FailureNamesThePathAndLeavesTheOldFile)
{
    TempDir dir;
    const auto file = dir.path() / "keep.txt";
    halvane::writeFileAtomically(file, "old");

    // The target is a non-empty folder: rename must fail after the write.
    const auto folderTarget = dir.path() / "folder";
    std::filesystem::create_directories(folderTarget / "inner");
    try
    {
        halvane::writeFileAtomically(folderTarget, "new");
        FAIL() << "writing over a folder succeeded";
    }
    catch (const halvane::AtomicFileError& e)
    {
        EXPECT_NE(std::string(e.what()).find(folderTarget.string()), std::string::npos) << e.what();
    }

    const auto missing = dir.path() / "no-such-folder" / "x.txt";
    // This variant returns its error as text, with an empty string for success. The parent folder
    // does not exist and must not be created, or the count below would be 3.
    EXPECT_FALSE(halvane::tryWriteFileAtomically(missing, "x").empty());

    std::string back;
    ASSERT_TRUE(halvane::readWholeFile(file, back));
    EXPECT_EQ("old", back);
    EXPECT_EQ(2u, entriesIn(dir.path())) << "a temporary file was left behind";
}

TEST(AtomicFile, ReadingAMissingFileFails)
{
    TempDir dir;
    std::string content = "unchanged";
    EXPECT_FALSE(halvane::readWholeFile(dir.path() / "none", content));
}

namespace
{
// Keeps the setuid, setgid and sticky bits in the result, so a stray one fails a comparison. If
// stat fails the result is 07777, a mode no case expects, so a missing file cannot pass by chance.
mode_t modeOf(const std::filesystem::path& p)
{
    struct stat st
    {
    };
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// umask for one scope.
struct ScopedUmask
{
    // The umask belongs to the whole process and umask() returns the former value, so the
    // destructor must put it back or later tests would create files with the wrong modes.
    explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};
} // namespace

TEST(AtomicFile, ModesFollowTheUmaskTheOldFileAndThePrivateKind)
{
    struct Case
    {
        const char* name;
        mode_t umask;
        std::optional<mode_t> existing;
        halvane::FileAccess access;
        mode_t expected;
    };
    // A new ordinary file gets 0666 less the umask: 0666 & ~022 is 0644, and 0666 & ~002 is 0664.
    // An ordinary replacement takes the old mode whatever the umask, as 0640 under 077 shows. The
    // private kind allows at most 0600: 0644 & 0600 gives 0600, while 0400 & 0600 stays 0400.
    const Case cases[] = {
        {"new, umask 022", 022, std::nullopt, halvane::FileAccess::Ordinary, 0644},
        {"new, umask 077", 077, std::nullopt, halvane::FileAccess::Ordinary, 0600},
        {"new, umask 002", 002, std::nullopt, halvane::FileAccess::Ordinary, 0664},
        {"replaced 0600 keeps it", 022, 0600, halvane::FileAccess::Ordinary, 0600},
        {"replaced 0640 keeps it", 077, 0640, halvane::FileAccess::Ordinary, 0640},
        {"private new", 002, std::nullopt, halvane::FileAccess::Private, 0600},
        {"private over 0644", 022, 0644, halvane::FileAccess::Private, 0600},
        {"private over 0400 keeps the owner's bits", 022, 0400, halvane::FileAccess::Private, 0400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir.path() / "f.xml";
        if (c.existing)
        {
            halvane::writeFileAtomically(file, "old");
            ASSERT_EQ(0, ::chmod(file.c_str(), *c.existing));
        }
        ScopedUmask mask(c.umask);
        halvane::writeFileAtomically(file, "new", c.access);
        EXPECT_EQ(modeOf(file), c.expected) << std::oct << modeOf(file);
    }
}

TEST(AtomicFile, ALinkKeepsLeadingToTheFileThatIsReplacedBesideIt)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "real");
    const auto target = dir.path() / "real" / "prefs.xml";
    halvane::writeFileAtomically(target, "old");
    const auto link = dir.path() / "prefs.xml";
    struct Case
    {
        const char* name;
        // Relative text is resolved from the folder that holds the link, not from the working
        // directory, so real/prefs.xml reaches target.
        std::filesystem::path linkText;
    };
    for (const Case& c : {Case{"absolute", target}, Case{"relative", "real/prefs.xml"}})
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.linkText, link);
        halvane::writeFileAtomically(link, c.name);
        // symlink_status does not follow the link, so this fails if the save renamed its new file
        // over the link instead of over target.
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
        std::string back;
        ASSERT_TRUE(halvane::readWholeFile(target, back));
        EXPECT_EQ(back, c.name);
        EXPECT_EQ(1u, entriesIn(dir.path() / "real"));
    }
    // A link to what is not a regular file is not followed, nor replaced.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/null", link);
    EXPECT_NE(halvane::tryWriteFileAtomically(link, "x").find("not a regular file"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
}

TEST(AtomicFile, StaleTemporariesOfOurNameGoAndOneInUseStays)
{
    TempDir dir;
    const auto file = dir.path() / "config.xml";
    halvane::writeFileAtomically(file, "kept");
    // A temporary is named as a dot, the target's file name, another dot and six letters or
    // digits. The second name looks like an unfilled mkstemp template and fits the same pattern.
    const std::vector<std::string> stale = {".config.xml.a1B2c3", ".config.xml.XXXXXX"};
    // Each name breaks one part of the pattern: eight characters at the end, another file's name,
    // no leading dot, and a hyphen among the six.
    const std::vector<std::string> others = {".config.xml.toolong7", ".other.xml.a1B2c3", "config.xml.a1B2c3",
                                             ".config.xml.ab-c12"};
    for (const auto& name : stale)
        halvane::writeFileAtomically(dir.path() / name, std::string(4096, 'x'));
    for (const auto& name : others)
        halvane::writeFileAtomically(dir.path() / name, "not ours");
    // A save of another process, under way.
    const auto busy = dir.path() / ".config.xml.Busy00";
    int fd = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so a second open of the same file conflicts with
    // it even within one process. The lock marks the file as in use and must last until the checks
    // are done, hence the close at the end.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    auto removed = halvane::removeStaleTemporaries(file);
    std::vector<std::string> names;
    for (const auto& p : removed)
        names.push_back(p.filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".config.xml.XXXXXX", ".config.xml.a1B2c3"}));
    for (const auto& name : others)
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(busy));
    EXPECT_TRUE(std::filesystem::exists(file));
    ::close(fd);
}

TEST(StartupFileRead, OnlyARegularFileOfAFairSizeIsRead)
{
    TempDir dir;
    const auto fifo = dir.path() / "fifo.xml";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const auto big = dir.path() / "big.xml";
    // The two sizes are one byte above the 4096 limit and exactly at it, which shows that the
    // limit is inclusive.
    halvane::writeFileAtomically(big, std::string(4097, 'x'));
    const auto fine = dir.path() / "fine.xml";
    halvane::writeFileAtomically(fine, std::string(4096, 'x'));
    const auto zeroLink = dir.path() / "zero.xml";
    // The device never ends and reports no useful size, so it has to be refused by its type rather
    // than by a size check.
    std::filesystem::create_symlink("/dev/zero", zeroLink);
    std::filesystem::create_directory(dir.path() / "folder.xml");
    struct Case
    {
        std::filesystem::path path;
        halvane::FileRead::Outcome outcome;
        const char* says;
    };
    using O = halvane::FileRead::Outcome;
    const Case cases[] = {
        {fine, O::Read, ""},
        {dir.path() / "missing.xml", O::Missing, ""},
        {fifo, O::Refused, "a FIFO"},
        {zeroLink, O::Refused, "a character device"},
        {dir.path() / "folder.xml", O::Refused, "a folder"},
        {big, O::Refused, "larger than 4096 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.filename().string());
        // A sentinel: missing and refused paths must leave the caller's string untouched.
        std::string content = "before";
        // A FIFO with no writer would block a plain open for ever.
        auto read = halvane::readRegularFile(c.path, content, 4096);
        EXPECT_EQ(read.outcome, c.outcome) << read.why;
        EXPECT_NE(read.why.find(c.says), std::string::npos) << read.why;
        if (c.outcome == O::Read)
            EXPECT_EQ(content.size(), 4096u);
        else
            EXPECT_EQ(content, "before");
    }
}

TEST(StartupFileRead, AnUnreadableFileIsKeptAsideUnderItsNewestName)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "real");
    const auto plain = dir.path() / "Devices.xml";
    const auto linked = dir.path() / "prefs.xml";
    const auto target = dir.path() / "real" / "prefs.xml";
    const auto fifo = dir.path() / "config.xml";
    halvane::writeFileAtomically(plain, "older");
    std::string why;
    // The first copy takes the name Devices.xml.unreadable; the second keepAside of the same path,
    // in the loop, has to replace it with the newer content.
    ASSERT_FALSE(halvane::keepAside(plain, why).empty()) << why;
    halvane::writeFileAtomically(plain, "<newer");
    halvane::writeFileAtomically(target, "<linked");
    std::filesystem::create_symlink("real/prefs.xml", linked);
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    struct Case
    {
        std::filesystem::path path, keptAs;
        // Null for the FIFO, whose content must not be read: with no writer the open would block.
        const char* content;
    };
    for (const Case& c : {Case{plain, dir.path() / "Devices.xml.unreadable", "<newer"},
                          Case{linked, dir.path() / "prefs.xml.unreadable", "<linked"},
                          Case{fifo, dir.path() / "config.xml.unreadable", nullptr}})
    {
        SCOPED_TRACE(c.path.filename().string());
        EXPECT_EQ(halvane::keepAside(c.path, why), c.keptAs) << why;
        if (c.content)
        {
            std::string back;
            // For the linked case this reads through the moved link. Its relative text still
            // resolves because the link stays in the same folder.
            ASSERT_TRUE(halvane::readWholeFile(c.keptAs, back));
            EXPECT_EQ(back, c.content);
        }
        else
            EXPECT_TRUE(std::filesystem::is_fifo(c.keptAs));
    }
    // Nothing outside the folder is renamed: the link goes aside, the file it leads to stays where it is.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir.path() / "prefs.xml.unreadable")));
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "real" / "prefs.xml.unreadable"));
}

TEST(StartupFileRead, TheRootElementIsFoundPastWhatMayComeBeforeIt)
{
    struct Case
    {
        const char* text;
        // Empty where no root element is found, as with shell text, an unfinished declaration or
        // empty input. In the second case the byte order mark, the declaration, the comment and
        // the DOCTYPE are skipped, and the name ends at the space before Version. A closing tag is
        // not needed.
        const char* root;
    } cases[] = {
        {"<Server>\n", "Server"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- saved -->\n<!DOCTYPE x>\n<brellin Version=\"2\"/>", "brellin"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Preferences>", "Preferences"},
        {"<Server />", "Server"},
        {"export PATH=/usr/bin\n", ""},
        {"<?xml version=\"1.0\"", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(halvane::xmlRootName(c.text), c.root) << c.text;
}

// A link in place of one of the programs' files is written through only where it leads to a file of that kind.
TEST(AtomicFile, ASaveGoesThroughALinkOnlyToAFileOfItsOwnKind)
{
    TempDir dir;
    const auto write = [&](const char* name, const std::string& text)
    {
        halvane::writeFileAtomically(dir.path() / name, text);
        return dir.path() / name;
    };
    ASSERT_EQ(0, ::mkfifo((dir.path() / "fifo").c_str(), 0600));
    struct Case
    {
        const char* what;
        std::filesystem::path leadsTo;
        const char* says; // empty: the save may go through
    } cases[] = {
        {"a profile kept elsewhere", write("kept.xml", "<?xml version=\"1.0\"?>\n<Server>\n</Server>\n"), ""},
        {"a blank file", write("blank.xml", "\n"), ""},
        {"a file of another kind", write("bashrc", "export PATH=/usr/bin\n"), "is not a device profile"},
        {"XML of another kind", write("other.xml", "<Preferences/>"), "is not a device profile"},
        {"nothing", dir.path() / "missing", "does not exist"},
        {"a FIFO", dir.path() / "fifo", "is not a regular file"},
        {"a device", "/dev/zero", "is not a regular file"},
    };
    const auto link = dir.path() / "config.xml";
    for (const Case& c : cases)
    {
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.leadsTo, link);
        const std::string why = halvane::refusedLink(link, "Server", "device profile");
        if (*c.says == '\0')
            EXPECT_EQ(why, "") << c.what;
        else
        {
            EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
            EXPECT_NE(why.find(c.leadsTo.string()), std::string::npos) << c.what << ": " << why;
        }
    }
    // The last link still leads to /dev/zero, and a write to config.xml would go through it and be
    // refused. Once it is gone, config.xml is a regular file and its content no longer matters:
    // text without a Server root is accepted.
    std::filesystem::remove(link);
    EXPECT_EQ(halvane::refusedLink(write("config.xml", "anything"), "Server", "device profile"), "")
        << "a file of the folder's own is the program's to replace";
}
