/*
 * Checks how preferences travel between a CPreferences object, the file prefs.xml and a stored
 * copy of one value in the registry. The fixture gives each test a data folder of its own, and the
 * tests write a file there by hand or through Save, load it and compare a Stored snapshot with the
 * expected one. Bad content is expected to cost only the fields it touches, with Load still
 * returning true. The minimum disk space lives in both places, and the registry's copy wins when
 * the file has a General section.
 */
#include "TestEnv.h"
#include "prefs/CPreferences.h"
#include "settings/RegistryAccess.h"
#include "util/AtomicFile.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace
{

// Saved files must start with exactly this text, line end included; it also heads the files put
// together by hand.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
constexpr char kPrefsKey[] = "Software\\Tessivo\\Pravex\\Preferences";

// A new fixture object is made for each test, so no test sees the prefs.xml of another.
class Preferences : public ::testing::Test
{
  protected:
    halvane::test::IsolatedDirs m_dirs;
    std::filesystem::path file() const { return m_dirs.data() / "prefs.xml"; }

    void writePrefs(const std::string& content) { halvane::writeFileAtomically(file(), content); }

    std::string readPrefs() const
    {
        // A function that returns a value cannot use a fatal assertion, so a failed read is
        // recorded and the test goes on with whatever content holds.
        std::string content;
        EXPECT_TRUE(halvane::readWholeFile(file(), content));
        return content;
    }
};

// The fields prefs.xml carries, for comparing two objects in one go.
struct Stored
{
    std::string baseDir;
    float minDiskSpace;
    std::string database;
    int loggingLevel;
    unsigned msgBox;
    int chartHistory;
    int showDropout;

    // The values are listed in the order of the members above, so a new field has to go into the
    // same place in both lists, and into the output operator.
    static Stored of(const CPreferences& p)
    {
        return {p.m_baseDir, p.m_minDiskSpace, p.m_datalogDatabase, p.m_loggingLevel,
                p.m_msgBox,  p.m_chartHistory, p.m_showDropout};
    }
    // Compares the floats exactly too, so a round trip that loses a digit shows up as a
    // difference.
    bool operator==(const Stored&) const = default;
};

// The test library prints both objects through this operator when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Stored& s)
{
    return os << "{" << s.baseDir << ", " << s.minDiskSpace << ", " << s.database << ", " << s.loggingLevel << ", "
              << s.msgBox << ", " << s.chartHistory << ", " << s.showDropout << "}";
}

// Puts rest after the General section but inside the root. The texts are inserted as they are, so
// callers have to write valid XML themselves, or broken XML on purpose.
std::string prefsXml(const std::string& general, const std::string& rest = "", const char* root = "Preferences")
{
    return std::string(kDeclaration) + "<" + root + "><General>" + general + "</General>" + rest + "</" + root + ">";
}

} // namespace

TEST_F(Preferences, DefaultsFollowTheDataFolder)
{
    // Nothing is loaded, so these are the values of the constructor alone, with the paths derived
    // from the data folder.
    CPreferences prefs;
    const std::string data = m_dirs.data().string();
    EXPECT_EQ(data, prefs.m_dataFolder);
    EXPECT_EQ(data + "/Data", prefs.m_baseDir);
    EXPECT_EQ(prefs.m_baseDir, prefs.m_defaultBaseDir);
    EXPECT_EQ(data + "/datalogging.db", prefs.m_datalogDatabase);
    EXPECT_EQ(InstallFolder(), prefs.m_appFolder);
    EXPECT_EQ(4, prefs.m_loggingLevel);
    EXPECT_EQ(100000, prefs.m_chartHistory);
    EXPECT_EQ(1, prefs.m_showDropout);
    EXPECT_EQ(0, prefs.m_msgBox);
    EXPECT_EQ(1.0f, prefs.m_minDiskSpace);
    EXPECT_EQ(0, prefs.m_suppressActionLog);
    EXPECT_EQ(nullptr, prefs.m_resourceModule);
    // These flags are not among the fields in Stored, so the other comparisons would not notice a
    // change in them.
    for (int flag : {prefs.m_enableStreaming, prefs.m_enableLowDutyCycle, prefs.m_enablePower, prefs.m_enableRF,
                     prefs.m_useModelTimeouts})
        EXPECT_EQ(1, flag);
}

// The first load makes an empty prefs.xml and leaves the defaults in place, and an empty file is
// itself accepted by later loads. Only the save fills it with all fields.
TEST_F(Preferences, FirstStartCreatesAnEmptyFileAndExitWritesAFullOne)
{
    CPreferences prefs;
    ASSERT_TRUE(prefs.Load());
    ASSERT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ("", readPrefs());
    EXPECT_EQ(Stored::of(CPreferences()), Stored::of(prefs));

    ASSERT_TRUE(prefs.Save());
    const std::string written = readPrefs();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(0u, written.rfind(kDeclaration, 0)) << written;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(written.c_str()));
    pugi::xml_node root = doc.document_element();
    EXPECT_STREQ("Preferences", root.name());
    // Flattening to section, field and value lets one comparison check the order of the fields as
    // well. The order matters to the reader, which passes over a field that comes too early.
    std::vector<std::string> layout;
    for (pugi::xml_node section : root.children())
        for (pugi::xml_node field : section.children())
            layout.push_back(std::string(section.name()) + "/" + field.name() + "=" + field.text().get());
    const std::string data = m_dirs.data().string();
    const std::vector<std::string> expected = {
        "General/BaseDir=" + data + "/Data",
        "General/MinDiskSpace=1",
        "General/DatalogDatabase=" + data + "/datalogging.db",
        "General/LoggingLevel=4",
        "General/MsgBox=0",
        "Graphing/ChartHistory=100000",
        "Graphing/ShowDropout=1",
    };
    EXPECT_EQ(expected, layout);
}

TEST_F(Preferences, MissingFolderFailsTheLoadAndTheSave)
{
    // Neither the folder nor its parent exists. The load is expected to fail rather than create
    // them, and the object keeps its defaults. The fresh object compared below is built under the
    // same variable, so its paths agree.
    halvane::test::ScopedEnv moved("HALVANE_DATA_DIR", (m_dirs.data() / "no" / "such").string());
    CPreferences prefs;
    EXPECT_FALSE(prefs.Load());
    EXPECT_FALSE(prefs.Save());
    EXPECT_EQ(Stored::of(CPreferences()), Stored::of(prefs));
}

// Under this locale numbers are written with a decimal comma, so the test shows that saved values
// come back equal and that a second save gives the same bytes.
TEST_F(Preferences, RoundTripUnderACommaLocaleIsExact)
{
    halvane::test::ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed (scripts/setup generates it)";

    // All but 1e-05 have an exact binary form; that one comes back equal only if enough digits are
    // written.
    const float diskSpaces[] = {1.5f, 0.25f, 100.0f, 0.0f, 12.125f, 1e-05f};
    for (float diskSpace : diskSpaces)
    {
        SCOPED_TRACE(diskSpace);
        CPreferences prefs;
        // The paths carry a non-ASCII letter, an ampersand, angle brackets and quotes, which must
        // be escaped in the file and restored on reading.
        prefs.m_baseDir = "/home/jörg/Messdaten & <Tests>";
        prefs.m_datalogDatabase = "/srv/db/log \"eins\".db";
        prefs.m_minDiskSpace = diskSpace;
        prefs.m_loggingLevel = 7;
        prefs.m_msgBox = 255;
        prefs.m_chartHistory = 5000;
        prefs.m_showDropout = 0;
        ASSERT_TRUE(prefs.Save());
        const std::string first = readPrefs();

        CPreferences back;
        ASSERT_TRUE(back.Load());
        EXPECT_EQ(Stored::of(prefs), Stored::of(back));
        ASSERT_TRUE(back.Save());
        EXPECT_EQ(first, readPrefs()) << "a second save changed the file";
    }

    // The file keeps the comma of the locale it was saved under, which is why the reader has to
    // accept both 1,5 and 1.5.
    CPreferences prefs;
    prefs.m_minDiskSpace = 1.5f;
    ASSERT_TRUE(prefs.Save());
    EXPECT_NE(std::string::npos, readPrefs().find("<MinDiskSpace>1,5</MinDiskSpace>")) << readPrefs();
}

TEST_F(Preferences, ReadsWhatItCanAndKeepsDefaultsForTheRest)
{
    const std::string data = m_dirs.data().string();
    const Stored defaults = Stored::of(CPreferences());
    // Copies the defaults and applies one change, so a row names only the fields that should
    // differ from them.
    auto with = [&](auto change)
    {
        Stored s = defaults;
        change(s);
        return s;
    };
    struct Case
    {
        const char* name;
        std::string content;
        Stored expected;
    };
    // Each bad field falls back on its own. The cut at 60 falls inside the opening General tag,
    // since the declaration takes 40 characters and the root tag 13. The binary row passes its
    // length because the text starts with a zero byte. In the row with keys out of order the early
    // MinDiskSpace is passed over and keeps its default, while BaseDir is taken. 2147483648 is one
    // more than a 32-bit int can hold.
    const std::vector<Case> cases = {
        {"empty file", "", defaults},
        {"not xml", "this is not xml <<<", defaults},
        {"binary", std::string("\0\xff\xfe<\x01", 5), defaults},
        {"cut short", prefsXml("<BaseDir>/x</BaseDir>").substr(0, 60), defaults},
        {"no root", kDeclaration, defaults},
        {"all fields",
         prefsXml("<BaseDir>/d</BaseDir><MinDiskSpace>2.5</MinDiskSpace><DatalogDatabase>/db</DatalogDatabase>"
                  "<LoggingLevel>6</LoggingLevel><MsgBox>3</MsgBox>",
                  "<Graphing><ChartHistory>200</ChartHistory><ShowDropout>0</ShowDropout></Graphing>"),
         {"/d", 2.5f, "/db", 6, 3, 200, 0}},
        {"other root name", prefsXml("<LoggingLevel>2</LoggingLevel>", "", "Anything"),
         with([](Stored& s) { s.loggingLevel = 2; })},
        {"comma decimal under any locale", prefsXml("<MinDiskSpace>2,5</MinDiskSpace>"),
         with([](Stored& s) { s.minDiskSpace = 2.5f; })},
        {"keys out of order", prefsXml("<MinDiskSpace>3</MinDiskSpace><BaseDir>/late</BaseDir>"),
         with([](Stored& s) { s.baseDir = "/late"; })},
        {"empty database", prefsXml("<DatalogDatabase></DatalogDatabase>"), defaults},
        {"plugin entries before graphing",
         prefsXml("", "<Plugin>a</Plugin><Plugin>b</Plugin><Graphing><ShowDropout>0</ShowDropout></Graphing>"),
         with([](Stored& s) { s.showDropout = 0; })},
        {"graphing without general",
         std::string(kDeclaration) + "<Preferences><Graphing><ChartHistory>7</ChartHistory></Graphing></Preferences>",
         with([](Stored& s) { s.chartHistory = 7; })},
        {"non-numeric texts",
         prefsXml("<MinDiskSpace>lots</MinDiskSpace><LoggingLevel>x</LoggingLevel><MsgBox>1x</MsgBox>",
                  "<Graphing><ChartHistory></ChartHistory><ShowDropout>yes</ShowDropout></Graphing>"),
         defaults},
        {"out of range",
         prefsXml("<MinDiskSpace>-3</MinDiskSpace><LoggingLevel>99</LoggingLevel><MsgBox>256</MsgBox>",
                  "<Graphing><ChartHistory>-5</ChartHistory><ShowDropout>2</ShowDropout></Graphing>"),
         defaults},
        {"beyond int and float",
         prefsXml("<MinDiskSpace>1e99</MinDiskSpace><LoggingLevel>99999999999</LoggingLevel>",
                  "<Graphing><ChartHistory>2147483648</ChartHistory></Graphing>"),
         defaults},
        {"not a number", prefsXml("<MinDiskSpace>nan</MinDiskSpace>"), defaults},
        {"zero chart history", prefsXml("", "<Graphing><ChartHistory>0</ChartHistory></Graphing>"), defaults},
        {"one point of history", prefsXml("", "<Graphing><ChartHistory>1</ChartHistory></Graphing>"), defaults},
        {"shortest history", prefsXml("", "<Graphing><ChartHistory>2</ChartHistory></Graphing>"),
         with([](Stored& s) { s.chartHistory = 2; })},
        {"lowest and highest levels", prefsXml("<LoggingLevel>0</LoggingLevel><MsgBox>255</MsgBox>"),
         with(
             [](Stored& s)
             {
                 // Both limits are themselves allowed: 0 and 255 are taken, while the out-of-range
                 // row shows 256 refused for MsgBox.
                 s.loggingLevel = 0;
                 s.msgBox = 255;
             })},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePrefs(c.content);
        CPreferences prefs;
        // True for unreadable content as well: a load fails when the file cannot be reached, not
        // for what is in it.
        EXPECT_TRUE(prefs.Load());
        EXPECT_EQ(c.expected, Stored::of(prefs));
    }
}

TEST_F(Preferences, EveryCutOfAGoodFileReadsWithoutHarm)
{
    CPreferences full;
    // These values differ from the defaults, so anything taken from a cut file would show in the
    // comparison.
    full.m_baseDir = "/base";
    full.m_minDiskSpace = 3.5f;
    full.m_loggingLevel = 6;
    full.m_chartHistory = 42;
    ASSERT_TRUE(full.Save());
    const std::string good = readPrefs();
    const Stored defaults = Stored::of(CPreferences());
    for (size_t length = 0; length < good.size(); ++length)
    {
        writePrefs(good.substr(0, length));
        CPreferences prefs;
        ASSERT_TRUE(prefs.Load()) << length;
        // A cut file does not parse: nothing of it is taken.
        if (length + 2 < good.size())
        {
            // The two longest cuts are left out of this check, as they lose only the last
            // character or two; they just have to load. For a file of 300 bytes, lengths 0 to 297
            // are compared.
            EXPECT_EQ(defaults, Stored::of(prefs)) << "cut at " << length;
        }
    }
}

TEST_F(Preferences, TheStoredMinDiskSpaceWinsInsideGeneralOnly)
{
    struct Case
    {
        float value;
        std::uint32_t stored;
    };
    // The stored number is the float's four bytes in reverse order: 1.0 is 0x3F800000 and is
    // stored as 0x0000803F, and 5.0 is 0x40A00000 and is stored as 0x0000A040.
    const Case encodings[] = {{1.0f, 0x0000803Fu}, {5.0f, 0x0000A040u}, {0.5f, 0x0000003Fu}, {2.25f, 0x00001040u}};
    for (const Case& c : encodings)
    {
        EXPECT_EQ(c.stored, MinDiskSpaceToStored(c.value)) << c.value;
        EXPECT_EQ(c.value, MinDiskSpaceFromStored(c.stored)) << c.value;
    }

    // The registry holds 5.0 and the file says 2, so the result shows which of them wins.
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kPrefsKey, "MinDiskSpace", 0x0000A040u));
    writePrefs(prefsXml("<MinDiskSpace>2</MinDiskSpace>"));
    CPreferences prefs;
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(5.0f, prefs.m_minDiskSpace);

    // The registry still holds 5.0, but without a General section it is not consulted and the
    // default of 1.0 stays.
    writePrefs(std::string(kDeclaration) + "<Preferences><Graphing/></Preferences>");
    CPreferences withoutGeneral;
    ASSERT_TRUE(withoutGeneral.Load());
    EXPECT_EQ(1.0f, withoutGeneral.m_minDiskSpace);

    ASSERT_TRUE(WriteStoredMinDiskSpace(0.75f));
    float back = 0;
    ASSERT_TRUE(ReadStoredMinDiskSpace(back));
    EXPECT_EQ(0.75f, back);
    // The registry call gives a signed int, so it is cast back before being compared with the
    // unsigned encoding.
    int raw = 0;
    ASSERT_TRUE(ReadRegistryDword(HKEY_CURRENT_USER, kPrefsKey, "MinDiskSpace", raw));
    EXPECT_EQ(MinDiskSpaceToStored(0.75f), static_cast<std::uint32_t>(raw));

    // A stored copy that is no usable size is ignored.
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kPrefsKey, "MinDiskSpace", MinDiskSpaceToStored(-1.0f)));
    // The stored copy is now -1.0, which is refused as a size, so the 2 from the file stands.
    writePrefs(prefsXml("<MinDiskSpace>2</MinDiskSpace>"));
    CPreferences negative;
    ASSERT_TRUE(negative.Load());
    EXPECT_EQ(2.0f, negative.m_minDiskSpace);
}

// Another program's XML in place of prefs.xml reads without a fault, and the defaults would be saved over it at
// exit: it is moved aside first, as a file that is not XML is. A root of another name that holds the sections is
// still read as preferences.
TEST_F(Preferences, WellFormedXmlThatHoldsNoPreferencesIsKeptAside)
{
    // Well-formed, but with neither of the sections that preferences are made of.
    const std::string foreign =
        std::string(kDeclaration) + "<Server>\n\t<Basestation><Port>7</Port></Basestation>\n</Server>\n";
    struct Case
    {
        const char* what;
        std::string content;
        bool keptAside;
    } cases[] = {
        {"a device profile", foreign, true},
        {"an empty element of another name", "<svg/>", true},
        {"sections under another root", prefsXml("<LoggingLevel>2</LoggingLevel>", "", "Anything"), false},
        {"an empty Preferences element", "<Preferences/>", false},
    };
    const auto aside = m_dirs.data() / "prefs.xml.unreadable";
    for (const Case& c : cases)
    {
        // Removed for each row, so a copy kept by an earlier row cannot pass for this one's.
        std::filesystem::remove(aside);
        writePrefs(c.content);
        CPreferences prefs;
        std::vector<std::string> notes;
        // Moving a file aside does not make the load fail; it is reported through the notes alone.
        EXPECT_TRUE(prefs.Load(&notes)) << c.what;
        if (!c.keptAside)
        {
            EXPECT_TRUE(notes.empty()) << c.what;
            EXPECT_FALSE(std::filesystem::exists(aside)) << c.what;
            continue;
        }
        EXPECT_EQ(Stored::of(CPreferences()), Stored::of(prefs)) << c.what;
        ASSERT_EQ(notes.size(), 1u) << c.what;
        EXPECT_NE(notes[0].find("holds no preferences"), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("kept as " + aside.string()), std::string::npos) << notes[0];
        std::string back;
        // The copy must match the original to the byte, as it is the only one left once prefs.xml
        // is saved anew.
        ASSERT_TRUE(halvane::readWholeFile(aside, back)) << c.what;
        EXPECT_EQ(back, c.content) << c.what;
        // The save writes a new prefs.xml in the place of the file that was moved away.
        ASSERT_TRUE(prefs.Save()) << c.what;
        EXPECT_NE(readPrefs().find("<Preferences>"), std::string::npos) << c.what;
    }
}

// A link in place of prefs.xml is written through where it leads to preferences kept elsewhere; one planted to
// lead to any other file is refused, that file left as it was.
TEST_F(Preferences, ASaveGoesThroughALinkOnlyToPreferences)
{
    halvane::test::TempDir elsewhere;
    const auto kept = elsewhere.path() / "prefs.xml";
    CPreferences prefs;
    prefs.m_loggingLevel = 6;
    // Saving to a given path makes a genuine preferences file for the link to lead to.
    ASSERT_TRUE(prefs.Save(kept));
    const auto foreign = elsewhere.path() / "bashrc";
    halvane::writeFileAtomically(foreign, "export PATH=/usr/bin\n");

    std::filesystem::create_symlink(kept, file());
    prefs.m_loggingLevel = 2;
    ASSERT_TRUE(prefs.Save());
    // symlink_status looks at the link itself. A save that renamed a new file over prefs.xml would
    // have replaced the link with a plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(file())));
    CPreferences back;
    // Reads the target by its own path, which shows that the new level 2 reached it through the
    // link.
    ASSERT_TRUE(back.Load(kept));
    EXPECT_EQ(back.m_loggingLevel, 2);

    // The first link has to go before the second is made, since creating a link over an existing
    // name fails.
    std::filesystem::remove(file());
    std::filesystem::create_symlink(foreign, file());
    std::string why;
    EXPECT_FALSE(prefs.Save(&why));
    EXPECT_NE(why.find(foreign.string() + ", which is not a preferences file"), std::string::npos) << why;
    std::string text;
    ASSERT_TRUE(halvane::readWholeFile(foreign, text));
    EXPECT_EQ(text, "export PATH=/usr/bin\n");
    // Just prefs.xml and bashrc: neither save left a temporary file or a copy beside the targets.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere.path()), {}), 2);
}
