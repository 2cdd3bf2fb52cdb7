/*
 * Tests reading of password-protected firmware packages against archives built on the spot by the
 * zip program. Packages writes four source files to a temporary folder and zips them, with or
 * without a password; the tests open the result with CZipPackage, try passwords on it and compare
 * the extracted bytes with what was written. Open has to succeed before passwords or entries mean
 * anything. The tests that depend on the configured password list hold an IsolatedDirs while they
 * read it. Later tests damage or truncate a good archive, or put special files in its place.
 */
#include "SpecialFiles.h"
#include "TestEnv.h"
#include "settings/RegistryAccess.h"
#include "zip/CZipPackage.h"
#include "zip/FirmwarePackagePasswords.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using halvane::CZipPackage;
using halvane::SPackageBuffer;
using halvane::test::TempDir;

namespace
{

// The adjacent literals join into one password. It must equal the first default of
// FirmwarePackagePasswords, since the first test expects exactly one try for it.
const std::string kLongPassword = "Qm4Rz1Ds3Wn8Rs1Qv8Kr4Hc6Vk5Qb9Ky0Lu3Qt4Br1Ej1Qe3Oq3Zc0Jd6Gr4Cj3Pn9Ex8Rf2Jb9Df1Ba2Pd2Zu7Ka3"
                                  "Lx8Hq2Gd6Fv4Cs9Jp3Ua7Yi5Wm1Zo0Ek8Bt2Xr";

// Runs a program in `folder` without a shell; its exit status.
int run(const std::filesystem::path& folder, std::vector<std::string> args)
{
    // The child leaves through _exit alone, so the test program's exit handlers and buffered
    // output do not run a second time in the copy.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Changing folder in the child keeps the test process where it was, and lets zip store
        // entry names relative to this folder.
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        // execvp wants writable char pointers. They point into args, which is a by-value copy that
        // outlives the call.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which no real exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so a zip run or an Open that
    // follows sees the whole file.
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string here, without an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A package made by Info-ZIP zip: a description, a firmware image large enough to be deflated, an empty entry
// and one in a folder. An empty password makes an unprotected one.
class Packages
{
  public:
    Packages()
    {
        writeFile(m_dir.path() / "src/description.xml", "<Firmware><Version>7.14</Version></Firmware>\n");
        std::string hex;
        // Each line is 15 bytes, because 100000 + i * 7 keeps six digits up to the last value,
        // 127993. The image is therefore 60000 bytes of very repetitive text.
        for (int i = 0; i < 4000; ++i)
            hex += ":10" + std::to_string(100000 + i * 7) + "00FF\r\n";
        writeFile(m_dir.path() / "src/firmware.hex", hex);
        writeFile(m_dir.path() / "src/empty.txt", "");
        writeFile(m_dir.path() / "src/Docs/notes.txt", "notes");
        m_hex = hex;
    }

    // Use a new name for each archive of one Packages object: zip adds to an archive that already
    // exists instead of replacing it.
    std::filesystem::path make(const std::string& name, const std::string& password)
    {
        std::vector<std::string> args{"zip", "-q", "-r", "-X"};
        if (!password.empty())
        {
            args.push_back("-P");
            args.push_back(password);
        }
        const auto out = m_dir.path() / name;
        args.push_back(out.string());
        // The order here fixes the entry indexes: description.xml is 0 and firmware.hex is 1,
        // which NamesIndexesAndBuffers relies on.
        for (const char* entry : {"description.xml", "firmware.hex", "empty.txt", "Docs/notes.txt"})
            args.push_back(entry);
        // An ASSERT cannot be used in a function that returns a value, so a failed zip is recorded
        // and the path is returned anyway.
        EXPECT_EQ(0, run(m_dir.path() / "src", args)) << "zip failed for " << name;
        return out;
    }

    const std::filesystem::path& dir() const { return m_dir.path(); }
    const std::string& hex() const { return m_hex; }

  private:
    TempDir m_dir;
    std::string m_hex;
};

// Bytes inside the deflated firmware flipped: the CRC or the inflater must notice.
std::string corrupted(std::string bytes)
{
    // Offset 200 is past the first entry and the firmware's own header: in the plain archive 30 +
    // 15 + at most 45 bytes, then 30 + 12, make at most 132. The directory at the end of the
    // archive stays intact, so Open still works.
    for (std::size_t i = 200; i < 260; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    return bytes;
}

} // namespace

TEST(CZipPackage, UnlocksWithTheShippedPasswordsInOrder)
{
    halvane::test::IsolatedDirs dirs;
    Packages packages;
    struct Case
    {
        std::string password;
        // Passwords tried after Open before the package is unlocked; -1: never.
        int unlockedAfter;
    } cases[] = {{"", 0}, {kLongPassword, 1}, {"480397", 2}, {"qomvtr", 3}, {"not-a-shipped-one", -1}};

    for (const auto& c : cases)
    {
        // The number makes the names distinct: -1 becomes pkg0, 0 becomes pkg1, and so on up to
        // pkg4.
        const auto path = packages.make("pkg" + std::to_string(c.unlockedAfter + 1) + ".zhex", c.password);
        CZipPackage package;
        ASSERT_TRUE(package.Open(path.string())) << c.password;
        EXPECT_EQ(c.unlockedAfter != 0, package.IsProtected()) << c.password;
        const auto passwords = halvane::FirmwarePackagePasswords();
        ASSERT_EQ(3u, passwords.size());
        int tried = 0;
        for (const auto& password : passwords)
        {
            if (!package.IsProtected())
                break;
            // The result is true while the package is still locked, not on success. For the second
            // password the first try gives true, the second gives false, and the next round breaks
            // with tried at 2.
            const bool stillLocked = package.OpenWithPassword(password);
            ++tried;
            EXPECT_EQ(stillLocked, package.IsProtected());
        }
        if (c.unlockedAfter < 0)
        {
            EXPECT_TRUE(package.IsProtected());
            std::string text;
            EXPECT_FALSE(package.ExtractFile("description.xml", text)) << "a locked entry read";
            continue;
        }
        EXPECT_EQ(c.unlockedAfter, tried) << c.password;
        EXPECT_FALSE(package.IsProtected());
        std::string text;
        ASSERT_TRUE(package.ExtractFile("description.xml", text)) << c.password;
        EXPECT_EQ("<Firmware><Version>7.14</Version></Firmware>\n", text);
        SPackageBuffer firmware;
        ASSERT_TRUE(package.ExtractFile("firmware.hex", firmware)) << c.password;
        ASSERT_EQ(packages.hex().size(), firmware.length);
        EXPECT_EQ(packages.hex(), std::string(reinterpret_cast<const char*>(firmware.data.get()), firmware.length));
        // A zero byte follows the data and is not counted in length, so the buffer can also be
        // read as a C string.
        EXPECT_EQ(0, firmware.data[firmware.length]);
        // Filled beforehand so that extracting an empty entry has to clear the old text.
        text = "stale";
        ASSERT_TRUE(package.ExtractFile("empty.txt", text));
        EXPECT_EQ("", text);
        ASSERT_TRUE(package.ExtractFile("Docs/notes.txt", text));
        EXPECT_EQ("notes", text);

        // OpenFirmwarePackage does the opening and the password tries in one call. Starting from
        // true shows that it sets the flag.
        bool locked = true;
        CZipPackage again;
        EXPECT_TRUE(halvane::OpenFirmwarePackage(again, path.string(), locked));
        EXPECT_FALSE(locked);
    }
}

// A wrong password passes the encryption header's check byte once in 256 tries; it must still not unlock.
TEST(CZipPackage, AWrongPasswordThatPassesTheCheckByteStaysLocked)
{
    Packages packages;
    const auto path = packages.make("locked.zhex", "480397");
    CZipPackage package;
    ASSERT_TRUE(package.Open(path.string()));
    // With 2000 tries about 2000 / 256, or 8, wrong passwords should pass the check byte, so that
    // path is very likely taken.
    for (int i = 0; i < 2000 && package.IsProtected(); ++i)
        EXPECT_TRUE(package.OpenWithPassword("wrong" + std::to_string(i))) << "wrong" << i << " unlocked it";
    EXPECT_FALSE(package.OpenWithPassword("480397")) << "the right one still does";
}

TEST(CZipPackage, PasswordsComeFromTheSettingWhenItIsSet)
{
    halvane::test::IsolatedDirs dirs;
    Packages packages;
    const auto path = packages.make("site.zhex", "site-secret");
    CZipPackage package;
    bool locked = false;
    // None of the default passwords fits, so the call fails, and locked tells this apart from a
    // file that is no package.
    EXPECT_FALSE(halvane::OpenFirmwarePackage(package, path.string(), locked));
    EXPECT_TRUE(locked);

    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, halvane::kFirmwarePasswordsKey, "1", "other"));
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, halvane::kFirmwarePasswordsKey, "2", "site-secret"));
    // The values come back in the order of their names and replace the default list instead of
    // extending it.
    EXPECT_EQ((std::vector<std::string>{"other", "site-secret"}), halvane::FirmwarePackagePasswords());
    EXPECT_TRUE(halvane::OpenFirmwarePackage(package, path.string(), locked));
    EXPECT_FALSE(locked);
    std::string text;
    EXPECT_TRUE(package.ExtractFile("description.xml", text));
}

TEST(CZipPackage, NamesIndexesAndBuffers)
{
    Packages packages;
    CZipPackage package;
    ASSERT_TRUE(package.Open(packages.make("plain.zhex", "").string()));
    EXPECT_FALSE(package.OpenWithPassword("480397")) << "an open package is not reopened";
    EXPECT_FALSE(package.IsProtected());
    ASSERT_EQ(4u, package.EntryCount());

    std::uint32_t index = 99;
    EXPECT_TRUE(package.FindEntry("firmware.hex", index));
    EXPECT_EQ(1u, index);
    // Names match only as a whole and by case: wrong case, a missing folder, a cut-off name and an
    // empty name all fail and leave the index alone.
    for (const char* missing : {"Description.xml", "notes.txt", "docs/notes.txt", "description.xm", ""})
    {
        index = 99;
        EXPECT_FALSE(package.FindEntry(missing, index)) << missing;
        EXPECT_EQ(99u, index) << missing;
        std::string text = "kept?";
        EXPECT_FALSE(package.ExtractFile(missing, text)) << missing;
    }

    SPackageBuffer buffer;
    ASSERT_TRUE(package.ExtractEntry(0, buffer));
    const auto* bytes = buffer.data.get();
    // With four entries, 4 is the first index out of range; the largest value is what -1 becomes
    // when unsigned.
    for (std::uint32_t outside : {4u, 5u, 0xFFFFFFFFu})
    {
        EXPECT_FALSE(package.ExtractEntry(outside, buffer)) << outside;
        EXPECT_EQ(bytes, buffer.data.get()) << "a failed read changed the output";
    }
    SPackageBuffer moved;
    moved = std::move(buffer);
    EXPECT_EQ(bytes, moved.data.get());
    // The moved-from buffer is read on purpose: SPackageBuffer must be empty after a move, with
    // pointer and length both reset.
    EXPECT_EQ(nullptr, buffer.data);
    EXPECT_EQ(0u, buffer.length);
    moved.Free();
    EXPECT_EQ(nullptr, moved.data);
    EXPECT_EQ(0u, moved.length);
}

TEST(CZipPackage, BrokenArchivesGiveFalseWithoutCrashing)
{
    Packages packages;
    const std::string plain = readFile(packages.make("good.zhex", ""));
    const std::string locked = readFile(packages.make("locked.zhex", "480397"));
    ASSERT_GT(plain.size(), 200u);

    // An archive without entries, as Info-ZIP writes one.
    const std::string emptyArchive("PK\x05\x06" + std::string(18, '\0'));
    const auto emptyPath = packages.dir() / "empty.zhex";
    // The end record is 22 bytes, a 4-byte signature and 18 zeros, so its entry counts and
    // directory size are all 0.
    writeFile(emptyPath, emptyArchive);
    {
        CZipPackage package;
        ASSERT_TRUE(package.Open(emptyPath.string()));
        EXPECT_FALSE(package.IsProtected());
        std::uint32_t index = 0;
        EXPECT_FALSE(package.FindEntry("description.xml", index));
    }

    struct Case
    {
        const char* what;
        std::string bytes;
        // Open depends on the directory at the end of the archive and not on the entry data, so
        // the two corrupted archives open and fail later, on extraction.
        bool opens;
    } cases[] = {
        {"no file at all", "", false},
        {"not a zip", "just some text, not an archive", false},
        {"truncated before its directory", plain.substr(0, plain.size() / 2), false},
        {"truncated inside its directory end", plain.substr(0, plain.size() - 10), false},
        {"data corrupted", corrupted(plain), true},
        {"locked data corrupted", corrupted(locked), true},
    };
    for (const auto& c : cases)
    {
        const auto path = packages.dir() / "broken.zhex";
        // All cases share one path. Without the removal, the case with no file would find what an
        // earlier run of the loop left.
        std::filesystem::remove(path);
        if (!c.bytes.empty())
            writeFile(path, c.bytes);
        CZipPackage package;
        EXPECT_EQ(c.opens, package.Open(path.string())) << c.what;
        if (!c.opens)
            continue;
        halvane::test::IsolatedDirs dirs;
        bool stillLocked = false;
        // The result is ignored, since it does not matter here whether a damaged package can be
        // unlocked; it must only not deliver the firmware.
        halvane::OpenFirmwarePackage(package, path.string(), stillLocked);
        SPackageBuffer firmware;
        EXPECT_FALSE(package.ExtractFile("firmware.hex", firmware)) << c.what;
        EXPECT_EQ(nullptr, firmware.data) << c.what;
    }
}

TEST(CZipPackage, AFifoADeviceOrAHugeFileInThePackagesPlaceDoesNotOpen)
{
    TempDir dir;
    // The huge file is one byte over the limit, the smallest size that must be refused.
    for (const auto& file : halvane::test::MakeSpecialFiles(dir.path(), ".zhex", CZipPackage::kMaxPackageBytes + 1))
    {
        SCOPED_TRACE(file.what);
        // Starts as true so that the check below also fails if Open never gets to store its
        // result.
        bool opened = true;
        EXPECT_TRUE(halvane::test::ReturnsPromptly(file,
                                                   [&]
                                                   {
                                                       CZipPackage package;
                                                       opened = package.Open(file.path.string());
                                                   }));
        EXPECT_FALSE(opened);
    }
}
