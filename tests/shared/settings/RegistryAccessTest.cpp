/*
 * Exercises the key handle class and the free read, write, delete and enumerate functions against
 * settings files in a private folder. Values written through one route are often read back through
 * another, or with different letter case, so both have to reach the same stored entry. The fixture
 * puts the folder in place before a test body runs, because the files behind the roots are looked
 * for there. Missing keys, missing values, wrong types and null handles are tested next to the
 * successes.
 */
#include "TestEnv.h"
#include "settings/CRegistryKey.h"
#include "settings/RegistryAccess.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace halvane::settings;

namespace
{

class RegistryAccess : public ::testing::Test
{
  protected:
    // GoogleTest builds a new fixture object for each test, so no test depends on keys left by
    // another; the first test needs this when it expects the root's file not to exist.
    halvane::test::IsolatedDirs m_dirs;
};

} // namespace

TEST_F(RegistryAccess, OpenNeverCreatesAndAFailedOpenHoldsNothing)
{
    CRegistryKey key;
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex"));
    EXPECT_EQ(nullptr, key.Handle());
    // With no handle held, writes are refused and Close reports an invalid handle instead of
    // success.
    EXPECT_FALSE(key.WriteDword("x", 1));
    EXPECT_FALSE(key.WriteString("x", "y"));
    EXPECT_EQ(kResultInvalidHandle, key.Close());
    // Even the first part of the path must be absent: a failed open leaves neither a key nor the
    // file behind.
    EXPECT_FALSE(SettingsStore::forRoot(Root::CurrentUser).keyExists("Software"));
    EXPECT_FALSE(std::filesystem::exists(SettingsStore::fileForRoot(Root::CurrentUser)));

    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex"));
    EXPECT_TRUE(key.WriteString("AppLocation", "/opt/halvane"));
    EXPECT_EQ(kResultSuccess, key.Close());
    CRegistryKey reopened;
    ASSERT_TRUE(reopened.Open(HKEY_CURRENT_USER, "software\\tessivo\\PRAVEX"));
    // Starts non-empty, so a read that returned true without setting the text would show.
    std::string text = "stale";
    EXPECT_TRUE(reopened.ReadString("applocation", text));
    EXPECT_EQ("/opt/halvane", text);
}

TEST_F(RegistryAccess, ReadsOfMissingValuesAndKeys)
{
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "Empty", ""));
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "Number", 0xFFFFFFFEu));
    // Two numbers at once, under a key that did not exist.
    ASSERT_TRUE(WriteRegistryDwords(HKEY_CURRENT_USER, "Software\\Tessivo\\Pair", {{"X", 3}, {"Y", 0xFFFFFFFFu}}));

    struct DwordCase
    {
        const char* key;
        const char* name;
        bool ok;
        int expected; // the out value, which starts as 1234
    };
    // A missing key leaves the out value at 1234, while a key that opens but has no usable number
    // sets it to 0. Numbers are stored as unsigned 32-bit and come back as int: 0xFFFFFFFE reads
    // as -2 and 0xFFFFFFFF as -1.
    const DwordCase dwords[] = {
        {"Software\\Tessivo\\Pravex", "Number", true, -2},
        {"Software\\Tessivo\\Pravex", "Missing", false, 0},
        {"Software\\Tessivo\\Pravex", "Empty", false, 0}, // a text is not a number
        {"Software\\Tessivo\\Nowhere", "Number", false, 1234},
        {"Software\\Tessivo\\Pair", "X", true, 3},
        {"Software\\Tessivo\\Pair", "Y", true, -1},
    };
    for (const DwordCase& c : dwords)
    {
        int out = 1234;
        EXPECT_EQ(c.ok, ReadRegistryDword(HKEY_CURRENT_USER, c.key, c.name, out)) << c.key << " " << c.name;
        EXPECT_EQ(c.expected, out) << c.key << " " << c.name;
    }

    struct StringCase
    {
        const char* key;
        const char* name;
        bool ok;
    };
    // An empty text that exists is a success, so only the return value tells it from a missing
    // one; a stored number cannot be read as text.
    const StringCase strings[] = {
        {"Software\\Tessivo\\Pravex", "Empty", true},
        {"Software\\Tessivo\\Pravex", "Missing", false},
        {"Software\\Tessivo\\Pravex", "Number", false},
        {"Software\\Tessivo\\Nowhere", "Empty", false},
    };
    for (const StringCase& c : strings)
    {
        CRegistryKey key;
        std::string out = "stale";
        if (key.Open(HKEY_CURRENT_USER, c.key))
        {
            EXPECT_EQ(c.ok, key.ReadString(c.name, out)) << c.name;
            EXPECT_EQ("", out) << "the out text was not emptied";
        }
        else
            EXPECT_FALSE(c.ok);
        // The free function must agree with the open-then-read route above, also for the key that
        // does not open.
        EXPECT_EQ(c.ok, ReadRegistryString(HKEY_CURRENT_USER, c.key, c.name, out)) << c.key << " " << c.name;
    }
}

TEST_F(RegistryAccess, WritersCreateKeysAndRootsStayApart)
{
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\VI\\Editor", "Location", "/usr/bin/ed"));
    std::string text;
    EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessivo\\VI\\editor", "location", text));
    EXPECT_EQ("/usr/bin/ed", text);
    // Same path under the other root: a key made in one must not show in the other.
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\VI\\Editor", "Location", text));

    // A multi-byte text written and read back unchanged.
    const std::string utf8 = "C:/Programme/Übersicht/日本";
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Firmware", "Morva_24", utf8));
    EXPECT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Firmware", "Morva_24", text));
    EXPECT_EQ(utf8, text);
}

TEST_F(RegistryAccess, DeleteKeyRules)
{
    // One write makes each key on the path, which gives the parent key a subkey.
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Plugins\\Tensora", "Bridge", 1));
    EXPECT_FALSE(DeleteRegistryKey(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Missing"));
    // Refused while the subkey exists; the same call succeeds below once the subkey is gone.
    // Deletion therefore goes from the bottom up.
    EXPECT_FALSE(DeleteRegistryKey(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Plugins"));
    // An empty path names the root itself, which cannot be deleted.
    EXPECT_FALSE(DeleteRegistryKey(HKEY_CURRENT_USER, ""));
    EXPECT_TRUE(DeleteRegistryKey(HKEY_CURRENT_USER, "software\\tessivo\\pravex\\plugins\\TENSORA"));
    EXPECT_TRUE(DeleteRegistryKey(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Plugins"));
    int out = 0;
    EXPECT_FALSE(ReadRegistryDword(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Plugins\\Tensora", "Bridge", out));
}

TEST_F(RegistryAccess, KeysOpenUnderAnOpenKey)
{
    CRegistryKey parent;
    ASSERT_TRUE(parent.Create(HKEY_CURRENT_USER, "Software\\Tessivo"));
    CRegistryKey child;
    // The path is relative to the open parent, and both missing levels are made; the read from the
    // root shows where they went.
    ASSERT_TRUE(child.Create(parent.Handle(), "Pravex\\Backup"));
    EXPECT_TRUE(child.WriteDword("Count", 3));
    int count = 0;
    EXPECT_TRUE(ReadRegistryDword(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Backup", "Count", count));
    EXPECT_EQ(3, count);
    // The child is still open here, and its next write must fail rather than make the key anew.
    EXPECT_TRUE(parent.DeleteKey(parent.Handle(), "Pravex\\Backup"));
    EXPECT_FALSE(child.WriteDword("Count", 4)) << "a write to a deleted key succeeded";
}

TEST_F(RegistryAccess, MachineKeyEnumeration)
{
    HKEY key = nullptr;
    EXPECT_EQ(kResultNotFound, OpenMachineRegistryKey("Software\\Tessivo\\VI", &key));
    EXPECT_EQ(nullptr, key);

    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\VI\\Zed", "Location", "/z"));
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\VI\\alpha", "Location", "/a"));
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\VI\\Mid Name", "Location", "/m"));
    // Making and deleting a subkey leaves its parent in place with nothing to enumerate.
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\Empty\\x", "v", "1"));
    ASSERT_TRUE(DeleteRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\Empty\\x"));
    // The per-user root is not looked at.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\VI\\UserOnly", "Location", "/u"));

    ASSERT_EQ(kResultSuccess, OpenMachineRegistryKey("software\\tessivo\\vi", &key));
    std::vector<std::string> names;
    // The number of subkeys is not known beforehand: the index rises until a call does not
    // succeed, and that result must be the no-more-items code, not another error.
    for (unsigned index = 0;; ++index)
    {
        char name[1024];
        // Used both ways: the buffer's capacity going in, the name's length without its terminator
        // coming out. It has to be set again on each pass.
        unsigned long size = sizeof name;
        long result = EnumMachineRegistryKey(key, index, name, &size);
        if (result != kResultSuccess)
        {
            EXPECT_EQ(kResultNoMoreItems, result);
            break;
        }
        EXPECT_EQ(std::strlen(name), size);
        names.emplace_back(name);
    }
    // Name order ignoring case, not creation order; sorted by bytes, the capitals would come
    // before the lower-case name.
    EXPECT_EQ((std::vector<std::string>{"alpha", "Mid Name", "Zed"}), names);

    // Index 1 is a name of 8 characters, which needs 9 bytes with its terminator and cannot fit in
    // 4.
    char small[4];
    unsigned long size = sizeof small;
    EXPECT_EQ(kResultMoreData, EnumMachineRegistryKey(key, 1, small, &size));
    EXPECT_EQ(kResultSuccess, CloseMachineRegistryKey(key));

    HKEY empty = nullptr;
    ASSERT_EQ(kResultSuccess, OpenMachineRegistryKey("Software\\Tessivo\\Empty", &empty));
    char name[1024];
    size = sizeof name;
    EXPECT_NE(kResultSuccess, EnumMachineRegistryKey(empty, 0, name, &size));
    EXPECT_EQ(kResultSuccess, CloseMachineRegistryKey(empty));
    EXPECT_EQ(kResultInvalidHandle, EnumMachineRegistryKey(nullptr, 0, name, &size));
}
