/*
 * Checks a store that keeps keys and typed values as a tree in an XML file, often by writing with
 * one instance and reading with a fresh one. Paths are joined by backslashes, match without regard
 * to case and keep the spelling they were first given. setValue needs an existing key, while
 * setValues makes it. Several instances may share a file, so each has to see the others' changes
 * and overwrite none of them. A file that cannot be understood is refused as a whole and left as
 * it was, with the reason in lastError.
 */
#include "TestEnv.h"
#include "settings/SettingsStore.h"
#include "util/AtomicFile.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using halvane::settings::SettingsStore;
using halvane::settings::Value;
using halvane::test::TempDir;

namespace
{

// Sorted because directory_iterator promises no order. The tests compare the whole list, so a
// stray file shows as well as a missing one.
std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SettingsStore, KeyNamesIgnoreCaseAndKeepIt)
{
    TempDir dir;
    SettingsStore store(dir.path() / "s.xml");
    ASSERT_TRUE(store.createKey("Software\\Tessivo\\Pravex"));
    // Meets the existing keys in another spelling: it adds a subkey below them and must neither
    // respell nor double them, as the subkeys calls further down show.
    ASSERT_TRUE(store.createKey("SOFTWARE\\tessivo\\pravex\\Preferences"));

    struct Case
    {
        const char* path;
        bool exists;
    };
    // An empty path is the root, and doubled or trailing separators are skipped. Each part has to
    // match a whole name, so a mere prefix is not found.
    const Case cases[] = {
        {"", true},
        {"software\\TESSIVO\\pRaVeX", true},
        {"Software\\Tessivo", true},
        {"Software\\\\Tessivo\\", true},
        {"Software\\Tessivo\\Pravex\\Preferences", true},
        {"Software\\Tessivo\\Pravex\\Missing", false},
        {"Soft", false},
        {"Software\\Tessiv", false},
        {"Software\\Tes\x01sivo", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.exists, store.keyExists(c.path)) << c.path;

    EXPECT_EQ(std::vector<std::string>{"Software"}, store.subkeys(""));
    EXPECT_EQ(std::vector<std::string>{"Pravex"}, store.subkeys("software\\tessivo"));
    EXPECT_EQ(std::vector<std::string>{"Preferences"}, store.subkeys("Software\\Tessivo\\Pravex"));
    // A missing key gives no list at all, as opposed to the empty list of a key without subkeys.
    EXPECT_EQ(std::nullopt, store.subkeys("Nowhere"));
}

TEST(SettingsStore, NonAsciiNamesFoldTheirCase)
{
    TempDir dir;
    SettingsStore store(dir.path() / "s.xml");
    ASSERT_TRUE(store.createKey("Größe\\ÄRGER"));
    // Full case folding turns ß into ss, simple folding leaves it alone. Either is accepted here,
    // but ä has to match Ä in both.
    EXPECT_TRUE(store.keyExists("GRÖSSE\\ärger") || store.keyExists("GRÖßE\\ärger"));
    EXPECT_EQ(std::vector<std::string>{"ÄRGER"}, store.subkeys("größe"));
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, and a key name holding them is refused.
    EXPECT_FALSE(store.createKey("Bad\\\xff\xfe"));
}

TEST(SettingsStore, SubkeysComeInNameOrderWhateverTheCreationOrder)
{
    TempDir dir;
    SettingsStore store(dir.path() / "s.xml");
    // The last name differs from an earlier one in case alone. Making it succeeds but adds
    // nothing, so six calls leave five names, with the first spelling kept.
    for (const char* name : {"delta", "Bravo", "alpha", "Charlie", "bravo2", "ALPHA"})
        ASSERT_TRUE(store.createKey(std::string("Apps\\") + name));
    // Case does not count in the order, and a name comes before a longer one that begins with it.
    const std::vector<std::string> expected = {"alpha", "Bravo", "bravo2", "Charlie", "delta"};
    EXPECT_EQ(expected, store.subkeys("Apps"));
    // A new instance has to take the list from the file, so the order cannot hang on what the
    // first one held in memory.
    SettingsStore again(dir.path() / "s.xml");
    EXPECT_EQ(expected, again.subkeys("apps"));
}

TEST(SettingsStore, DeleteRefusesKeysWithSubkeysAndMissingKeys)
{
    TempDir dir;
    SettingsStore store(dir.path() / "s.xml");
    ASSERT_TRUE(store.createKey("A\\B\\C"));
    ASSERT_TRUE(store.setValue("A\\B", "kept", Value::ofDword(7)));

    struct Step
    {
        const char* path;
        bool deleted;
    };
    // The steps share one store, so their order matters. The middle key is refused while it has a
    // subkey and goes once that is deleted, then its parent follows. Deleting the same subkey a
    // second time fails because it is missing.
    const Step steps[] = {
        {"", false},       {"A", false},       {"A\\B", false}, {"A\\X", false},
        {"a\\b\\c", true}, {"A\\B\\C", false}, {"A\\B", true},  {"A", true},
    };
    for (const Step& s : steps)
    {
        EXPECT_EQ(s.deleted, store.deleteKey(s.path)) << s.path;
        if (!s.deleted && std::string(s.path) == "A\\B")
        {
            EXPECT_EQ(Value::ofDword(7), store.value("A\\B", "kept")) << "a refused delete changed the key";
        }
    }
    EXPECT_EQ(std::vector<std::string>{}, store.subkeys(""));
}

TEST(SettingsStore, ValuesSurviveARestartExactly)
{
    TempDir dir;
    const auto file = dir.path() / "s.xml";
    struct Case
    {
        const char* name;
        Value value;
    };
    // Many of these are texts that XML would alter or forbid. A parser turns line ends into a
    // single newline and, inside attributes, newlines and tabs into blanks; most control
    // characters and bytes that are not UTF-8 may not appear at all. The numbers include both ends
    // of the unsigned 32-bit range and its top bit.
    const std::vector<Case> cases = {
        {"zero", Value::ofDword(0)},
        {"max", Value::ofDword(0xFFFFFFFFu)},
        {"high bit", Value::ofDword(0x80000000u)},
        {"reversed float", Value::ofDword(0x0000803Fu)},
        {"empty", Value::ofString("")},
        {"plain", Value::ofString("/usr/local/bin/halvane")},
        {"blanks", Value::ofString("  lead and trail  ")},
        {"only blanks", Value::ofString("   ")},
        {"markup", Value::ofString("<a href=\"x\">&amp;'</a>")},
        {"line ends", Value::ofString("one\ntwo\r\nthree\r")},
        {"tab", Value::ofString("a\tb")},
        {"multibyte", Value::ofString("Messgerät 日本 ✓")},
        {"control bytes", Value::ofString(std::string("\x01\x02\x1f end", 7))},
        {"not utf-8", Value::ofString("\xff\xfe\x80")},
        {"", Value::ofString("the unnamed value")},
    };
    {
        // The scope ends this instance before the file is read again, as a restart would.
        SettingsStore store(file);
        ASSERT_TRUE(store.createKey("K"));
        for (const Case& c : cases)
            ASSERT_TRUE(store.setValue("K", c.name, c.value)) << c.name << ": " << store.lastError();
    }
    SettingsStore restarted(file);
    for (const Case& c : cases)
    {
        auto back = restarted.value("k", c.name);
        ASSERT_TRUE(back.has_value()) << c.name;
        EXPECT_EQ(c.value, *back) << c.name;
    }
    // Another file reader must accept it too.
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0)
    {
        // Runs only where the tool is installed. With --noout it parses without printing the
        // document, and the quotes keep a path with blanks in one piece.
        EXPECT_EQ(0, std::system(("xmllint --noout '" + file.string() + "'").c_str())) << "not well-formed XML";
    }
}

TEST(SettingsStore, ValueNamesIgnoreCaseAndAWriteReplacesTheType)
{
    TempDir dir;
    SettingsStore store(dir.path() / "s.xml");
    ASSERT_TRUE(store.createKey("K"));
    ASSERT_TRUE(store.setValue("K", "MinDiskSpace", Value::ofDword(1)));
    // The name is the same but for case, so the text takes the number's place instead of becoming
    // a second value.
    ASSERT_TRUE(store.setValue("K", "MINDISKSPACE", Value::ofString("two")));
    EXPECT_EQ(Value::ofString("two"), store.value("K", "mindiskspace"));
    EXPECT_FALSE(store.setValue("Missing", "x", Value::ofDword(1))) << "a write created a key";
    EXPECT_FALSE(store.keyExists("Missing"));
    EXPECT_EQ(std::nullopt, store.value("K", "other"));
    // A line break is refused in a value's name, although a value's text may hold one.
    EXPECT_FALSE(store.setValue("K", "bad\nname", Value::ofDword(1)));
}

// Several values of one key in one write of the file, where making the key and setting each value wrote it each
// time; the key and its parents are made, values already held leave the file as it is, and a name that is not
// allowed sets none of them.
TEST(SettingsStore, SetValuesMakesTheKeyAndWritesTheFileOnce)
{
    TempDir dir;
    const auto file = dir.path() / "s.xml";
    // Non-blocking, so that the read loop below ends with an error once no event is waiting;
    // otherwise it would hang.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Each write moves a temporary file of its own into place: with the moves from them watched too, the moves to
    // the file are not merged into one.
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    // The times the file was put in place since the last look.
    const auto writes = [&]
    {
        int count = 0;
        // The events are read in place through a cast pointer, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "s.xml")
                    ++count;
                // Events vary in size: a fixed header, then event->len bytes of name. Leaving out
                // the name would take the next event from the middle of it.
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    };
    {
        SettingsStore store(file);
        // Two levels of keys and two values, yet the file may be put in place just once.
        ASSERT_TRUE(store.setValues("A\\B", {{"X", Value::ofDword(7)}, {"Y", Value::ofString("eight")}}))
            << store.lastError();
        EXPECT_EQ(writes(), 1);
        EXPECT_TRUE(store.keyExists("A"));
        EXPECT_TRUE(store.setValues("a\\b", {{"x", Value::ofDword(7)}}));
        EXPECT_EQ(writes(), 0) << "a value already held wrote the file";
        // The first pair is allowed and the second is not. Nothing of the call may take effect: X
        // still has to be 7 after the restart.
        EXPECT_FALSE(store.setValues("A\\B", {{"X", Value::ofDword(9)}, {"bad\nname", Value::ofDword(1)}}));
        EXPECT_FALSE(store.setValues("C", {{"bad\nname", Value::ofDword(1)}}));
        EXPECT_FALSE(store.keyExists("C"));
        EXPECT_EQ(writes(), 0);
        // Y changes from a text to a number, while X, which is not named, has to stay.
        ASSERT_TRUE(store.setValues("A\\B", {{"Y", Value::ofDword(10)}}));
    }
    ::close(watch);
    SettingsStore restarted(file);
    EXPECT_EQ(restarted.value("A\\B", "X"), Value::ofDword(7));
    EXPECT_EQ(restarted.value("A\\B", "Y"), Value::ofDword(10));
}

TEST(SettingsStore, AFileItCannotReadIsLeftAlone)
{
    TempDir dir;
    const auto file = dir.path() / "s.xml";
    // Each is refused for a reason of its own: no XML, cut off in the middle, a negative number, a
    // number one above the 32-bit maximum of 4294967295, an unknown type, G as a hex digit, an
    // empty key name, a wrong root element.
    const std::string contents[] = {
        "not xml at all",
        "<?xml version=\"1.0\"?>\n<Settings><Key name=\"A\"><Value name=\"v\" type=\"dword\" data=\"1",
        "<Settings><Key name=\"A\"><Value name=\"v\" type=\"dword\" data=\"-1\"/></Key></Settings>",
        "<Settings><Key name=\"A\"><Value name=\"v\" type=\"dword\" data=\"4294967296\"/></Key></Settings>",
        "<Settings><Key name=\"A\"><Value name=\"v\" type=\"blob\" data=\"\"/></Key></Settings>",
        "<Settings><Key name=\"A\"><Value name=\"v\" type=\"string\" hex=\"4G\"/></Key></Settings>",
        "<Settings><Key name=\"\"/></Settings>",
        "<Other/>",
    };
    for (const std::string& content : contents)
    {
        SCOPED_TRACE(content);
        halvane::writeFileAtomically(file, content);
        SettingsStore store(file);
        // Several of these files do hold a key A, but one bad part makes the whole file unusable:
        // nothing is served from it and nothing is written over it.
        EXPECT_FALSE(store.keyExists("A"));
        EXPECT_FALSE(store.createKey("B"));
        EXPECT_FALSE(store.lastError().empty());
        std::string back;
        ASSERT_TRUE(halvane::readWholeFile(file, back));
        EXPECT_EQ(content, back) << "the unreadable file was overwritten";
    }
}

TEST(SettingsStore, SeesChangesMadeThroughAnotherInstance)
{
    TempDir dir;
    const auto file = dir.path() / "s.xml";
    SettingsStore first(file);
    // Both instances exist before the first write, so neither can answer from what it found at
    // construction; each has to notice the other's later writes.
    SettingsStore second(file);
    ASSERT_TRUE(first.createKey("A"));
    EXPECT_TRUE(second.keyExists("A"));
    ASSERT_TRUE(second.setValue("A", "v", Value::ofDword(2)));
    EXPECT_EQ(Value::ofDword(2), first.value("A", "v"));
    ASSERT_TRUE(first.deleteKey("A"));
    EXPECT_FALSE(second.keyExists("A"));
    // The lock file stays beside the settings, but no temporary file may.
    EXPECT_EQ((std::vector<std::string>{"s.xml", "s.xml.lock"}), folderEntries(dir.path()));
}

TEST(SettingsStore, ConcurrentWritersLoseNothing)
{
    TempDir dir;
    const auto file = dir.path() / "s.xml";
    // Two instances stand for two processes sharing the file.
    SettingsStore a(file);
    SettingsStore b(file);
    constexpr int kThreads = 6;
    constexpr int kWrites = 15;
    {
        // A jthread joins in its destructor, so the end of this scope waits for the writers before
        // the file is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    // Threads 0, 2 and 4 share one instance and 1, 3 and 5 the other, which tests
                    // the locking within an instance and between two. Each thread has a key of its
                    // own, so an entry missing afterwards was lost to another's write.
                    SettingsStore& store = (t % 2 == 0) ? a : b;
                    const std::string key = "Thread" + std::to_string(t);
                    for (int i = 0; i < kWrites; ++i)
                    {
                        // Making the subkey also makes its parent, which the setValue after it
                        // needs.
                        EXPECT_TRUE(store.createKey(key + "\\Sub" + std::to_string(i)));
                        EXPECT_TRUE(store.setValue(key, "n" + std::to_string(i), Value::ofDword(i)));
                    }
                });
    }
    SettingsStore fresh(file);
    for (int t = 0; t < kThreads; ++t)
    {
        const std::string key = "Thread" + std::to_string(t);
        auto subs = fresh.subkeys(key);
        ASSERT_TRUE(subs.has_value()) << key;
        EXPECT_EQ(static_cast<size_t>(kWrites), subs->size()) << key;
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(Value::ofDword(i), fresh.value(key, "n" + std::to_string(i))) << key << " " << i;
    }
    EXPECT_EQ((std::vector<std::string>{"s.xml", "s.xml.lock"}), folderEntries(dir.path()))
        << "a temporary file was left behind";
}

TEST(SettingsStore, RootsLiveInTheConfigFolderAsSeparateFiles)
{
    // Comes before the first use of forRoot here, because the files of the roots are expected in
    // its config folder.
    halvane::test::IsolatedDirs dirs;
    using halvane::settings::Root;
    SettingsStore& user = SettingsStore::forRoot(Root::CurrentUser);
    SettingsStore& machine = SettingsStore::forRoot(Root::LocalMachine);
    // The same root gives the same instance each time, not a copy.
    EXPECT_EQ(&user, &SettingsStore::forRoot(Root::CurrentUser));
    EXPECT_NE(user.file(), machine.file());
    EXPECT_EQ(dirs.config(), user.file().parent_path());
    EXPECT_EQ(dirs.config(), machine.file().parent_path());
    ASSERT_TRUE(user.createKey("OnlyUser"));
    EXPECT_FALSE(machine.keyExists("OnlyUser"));
}

TEST(SettingsStore, KeysNestAsDeepAsTheLimitAndAFileNestedDeeperIsRefused)
{
    TempDir dir;
    const auto file = dir.path() / "s.xml";
    // Joins as many parts named k as asked for: a depth of 3 gives k\k\k.
    auto path = [](int depth)
    {
        std::string p;
        for (int i = 0; i < depth; ++i)
            p += (i ? "\\k" : "k");
        return p;
    };
    {
        SettingsStore store(file);
        // The limit must be the same for making and for reading: a file written at 512 levels has
        // to open again below, or the store would shut itself out of its own file.
        ASSERT_TRUE(store.createKey(path(512))) << store.lastError();
        EXPECT_FALSE(store.createKey(path(513)));
        EXPECT_NE(store.lastError().find("nested deeper than 512"), std::string::npos) << store.lastError();
    }
    SettingsStore reread(file);
    EXPECT_TRUE(reread.keyExists(path(512))) << reread.lastError();

    // What crashed the program at every start: tens of thousands of nested keys.
    std::string deep = "<Settings>";
    for (int i = 0; i < 30000; ++i)
        deep += "<Key name=\"k\">";
    for (int i = 0; i < 30000; ++i)
        deep += "</Key>";
    deep += "</Settings>";
    // Written without the store, which would refuse to make keys this deep.
    halvane::writeFileAtomically(file, deep);
    SettingsStore store(file);
    EXPECT_FALSE(store.keyExists("k"));
    EXPECT_NE(store.lastError().find("keys nested deeper than 512"), std::string::npos) << store.lastError();
    // An empty path is the root, which needs no key to exist, so this can fail only because the
    // file was refused.
    EXPECT_FALSE(store.setValue("", "v", halvane::settings::Value::ofDword(1)));
    std::string back;
    ASSERT_TRUE(halvane::readWholeFile(file, back));
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of some 600,000
    // characters each.
    EXPECT_TRUE(back == deep) << "the refused file is left as it was";
}

TEST(SettingsStore, WrittenForItsOwnerAloneWhateverTheUmask)
{
    TempDir dir;
    const auto file = dir.path() / "s.xml";
    // A mask of 0 takes nothing away from the mode a file is made with, so the 0600 checked below
    // has to come from the store. The mask belongs to the whole process and is put back before the
    // first assertion that could leave the test.
    const mode_t old = ::umask(0);
    SettingsStore store(file);
    const bool created = store.createKey("Software\\Secrets");
    ::umask(old);
    ASSERT_TRUE(created) << store.lastError();
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
