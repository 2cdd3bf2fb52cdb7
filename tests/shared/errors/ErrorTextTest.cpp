/*
 * Checks how numeric error codes become text, with the words looked up in the string table a
 * CPreferences object points to. GetErrorText sends codes 512 to 767, 768 to 1023 and 1024 to 1279
 * to three families, each with a function of its own, and gives other small or negative codes a
 * common text. The fixture supplies fresh preferences with the host's table, and the tests vary
 * the code, the table or the preferences. Calls without a preferences argument read the pointer in
 * the shared host record, so a test that changes it must put it back.
 */
#include "TestEnv.h"
#include "errors/ErrorText.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace
{

struct TextCase
{
    int code;
    // The first test puts the whole text here, number included. The second puts only the words,
    // and its helper adds the number.
    const char* text;
};

class ErrorText : public ::testing::Test
{
  protected:
    // Declared ahead of the preferences, so it is set up before them and torn down after them.
    halvane::test::IsolatedDirs m_dirs;
    CPreferences m_prefs;
    void SetUp() override { m_prefs.m_resourceModule = &halvane::HostStringTable(); }
};

} // namespace

TEST_F(ErrorText, CodesGiveTheirFamilyText)
{
    // Family texts give the code in lowercase hex, so 513 reads "Error 201 : " and 522 "Error 20a
    // : ". Codes outside the families are given in decimal with no space before the colon. For
    // 0x10201 the low 16 bits are 0x0201, which picks the family of 513, but the whole number is
    // not 513, so the words are the common ones. For -1 the same byte is 0xFF, which is no family.
    const TextCase cases[] = {
        {513, "Error 201 : Failed to open com port."},
        {518, "Error 206 : Failed to set attributes on com port."},
        {521, "Error 209 : Invalid number of bytes read from the com port."},
        {522, "Error 20a : Unknown error on com."},
        {528, "Error 210 : Failed to close com port."},
        {530, "Error 212 : Com Port timed out while attempting to read."},
        {532, "Error 214 : Invalid handle desired com port."},
        {533, "Error 215 : Unknown error on com."},
        {512, "Error 200 : Unknown error on com."},
        {767, "Error 2ff : Unknown error on com."},
        {769, "Error 301 : Invalid response from base station."},
        {770, "Error 302 : Invalid ping response from node."},
        {774, "Error 306 : Unknown error on com."},
        {777, "Error 309 : Streaming completed on the node."},
        {778, "Error 30a : Unknown error on com."},
        {779, "Error 30b : Invalid value found in stream."},
        {788, "Error 314 : Bad read response."},
        {789, "Error 315 : Unknown error on com."},
        {793, "Error 319 : Failed to open com port."},
        {801, "Error 321 : Invalid number of bytes read from the com port."},
        {802, "Error 322 : Failed to close com port."},
        {804, "Error 324 : Com Port timed out while attempting to read."},
        {806, "Error 326 : Invalid handle desired com port."},
        {807, "Error 327 : Unknown error on com."},
        {808, "Error 328 : Invalid read checksum received."},
        {809, "Error 329 : Invalid download checksum received."},
        {817, "Error 331 : User prematurely aborted trigger download."},
        {818, "Error 332 : Unknown error on com."},
        {820, "Error 334 : Stop Node Failed"},
        {821, "Error 335 : Arming of node failed."},
        {822, "Error 336 : Reading of device time failed."},
        {823, "Error 337 : Unknown error on com."},
        {1025, "Error 401 : No communication plugin associated with the object."},
        {1026, "Error 402 : No base station plugin associated with the object."},
        {1027, "Error 403 : No node plugin associated with the object."},
        {1028, "Error 404 : Unknown error on com."},
        {1030, "Error 406 : Unknown error on com."},
        {1279, "Error 4ff : Unknown error on com."},
        // Only the high byte of the low 16 bits picks the family.
        {0x10201, "Error 10201 : Unknown error on com."},
        {0, "Error 0: Unknown Error"},
        {-1, "Error -1: Unknown Error"},
        {-2, "Error -2: Unknown Error"},
        {511, "Error 511: Unknown Error"},
        {1280, "Error 1280: Unknown Error"},
        {2000, "Error 2000: Unknown Error"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(c.text, GetErrorText(c.code, &m_prefs)) << c.code;
}

// The whole text of every code that has one; the radio family repeats the transport texts for its
// pass-through range, and the codes between the named ones fall back to the common text.
TEST_F(ErrorText, EveryNamedCodeReadsItsOwnWords)
{
    // The order of these rows matters, because the loop below derives the repeated radio code from
    // a row's position. A row added, removed or moved shifts the codes after it. Fallback codes
    // such as 522 therefore stand in the other table.
    const TextCase transport[] = {
        {513, "Failed to open com port."},
        {514, "Failed attribute acquisition on com port."},
        {515, "Failed to flush buffers on com port."},
        {516, "Failed to set output speed on com port."},
        {517, "Failed to set input speed on com port."},
        {518, "Failed to set attributes on com port."},
        {519, "Failed to write data to com port."},
        {520, "Com Port has an invalid file descriptor."},
        {521, "Invalid number of bytes read from the com port."},
        {528, "Failed to close com port."},
        {529, "Com Port is currently in open."},
        {530, "Com Port timed out while attempting to read."},
        {531, "Failed to set timeout parameters on com port."},
        {532, "Invalid handle desired com port."},
    };
    const TextCase others[] = {
        {769, "Invalid response from base station."},
        {770, "Invalid ping response from node."},
        {771, "Auto-balance value out of range."},
        {772, "Channel value out of range."},
        {773, "Failed to wake up node."},
        {775, "Failed to trigger the node."},
        {776, "Invalid checksum type provided."},
        {777, "Streaming completed on the node."},
        {779, "Invalid value found in stream."},
        {780, "Requested page out of range."},
        {781, "Invalid response from node."},
        {782, "Hardware gain out of range."},
        {783, "Write confirmation failed."},
        {784, "Samples per data set out of range."},
        {785, "Datalogging sweep rate out of range."},
        {786, "Invalid channel activation value."},
        {787, "Channel offset out of range."},
        {788, "Bad read response."},
        {808, "Invalid read checksum received."},
        {809, "Invalid download checksum received."},
        {817, "User prematurely aborted trigger download."},
        {820, "Stop Node Failed"},
        {821, "Arming of node failed."},
        {822, "Reading of device time failed."},
        {1025, "No communication plugin associated with the object."},
        {1026, "No base station plugin associated with the object."},
        {1027, "No node plugin associated with the object."},
        {522, "Unknown error on com."},
        {527, "Unknown error on com."},
        {533, "Unknown error on com."},
        {774, "Unknown error on com."},
        {778, "Unknown error on com."},
        {790, "Unknown error on com."},
        {792, "Unknown error on com."},
        {810, "Unknown error on com."},
        {813, "Unknown error on com."},
        {816, "Unknown error on com."},
        {819, "Unknown error on com."},
        {1029, "Unknown error on com."},
        {1032, "Unknown error on com."},
    };
    // Builds the number from the code itself, so 820 with "Stop Node Failed" becomes "Error 334 :
    // Stop Node Failed". The longest prefix, with eight hex digits, takes 18 characters with its
    // ending null and fits the buffer.
    auto expected = [](int code, const char* words) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "Error %x : ", static_cast<unsigned>(code));
        return std::string(prefix) + words;
    };
    for (std::size_t i = 0; i < std::size(transport); ++i)
    {
        const TextCase& c = transport[i];
        EXPECT_EQ(expected(c.code, c.text), GetErrorText(c.code, &m_prefs)) << c.code;
        // The repeated range has no gaps although the transport codes do: 521 is row 8 and maps to
        // 801, while 528 is row 9 and maps to 802. The last row, 13, maps 532 to 806.
        const int mirrored = 793 + static_cast<int>(i);
        EXPECT_EQ(expected(mirrored, c.text), GetErrorText(mirrored, &m_prefs)) << mirrored;
    }
    for (const TextCase& c : others)
        EXPECT_EQ(expected(c.code, c.text), GetErrorText(c.code, &m_prefs)) << c.code;
}

// Every code a deliverable returns: the transport and binding families, the radio protocol's with the node's
// Modbus replies and its cancelled stop or wake, and the wrappers' -1 and -2. Each reads as a text of its own.
TEST_F(ErrorText, EveryCodeTheProgramReturnsHasAText)
{
    struct Range
    {
        int first, last;
    };
    // Both ends are included. In the hex of the texts these are 201 to 215, 301 to 351 and 401 to
    // 408.
    const Range families[] = {{513, 533}, {769, 849}, {1025, 1032}};
    for (const Range& r : families)
        for (int code = r.first; code <= r.last; ++code)
        {
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "Error %x : ", static_cast<unsigned>(code));
            const std::string text = GetErrorText(code, &m_prefs);
            // A search for the last match at or before position 0 can succeed only at the very
            // start, so this tests that the text begins with the prefix.
            ASSERT_EQ(text.rfind(prefix, 0), 0u) << code << ": " << text;
            // Any words after the number pass, the common "Unknown error on com." among them. An
            // entry missing from the table would leave the bare prefix, as the empty-table test
            // shows for 513.
            EXPECT_GT(text.size(), std::strlen(prefix)) << code << " has only its number";
        }
    EXPECT_EQ("Error -1: Unknown Error", GetErrorText(-1, &m_prefs));
    EXPECT_EQ("Error -2: Unknown Error", GetErrorText(-2, &m_prefs));
}

// Goes through all 256 codes of each family, so codes without words of their own must agree too.
// ASSERT stops at the first mismatch instead of reporting hundreds.
TEST_F(ErrorText, FamilyFunctionsAgreeWithTheDispatcher)
{
    for (int code = 512; code < 768; ++code)
        ASSERT_EQ(GetErrorText(code, &m_prefs), GetSerialErrorText(code, &m_prefs)) << code;
    for (int code = 768; code < 1024; ++code)
        ASSERT_EQ(GetErrorText(code, &m_prefs), GetProtocolErrorText(code, &m_prefs)) << code;
    for (int code = 1024; code < 1280; ++code)
        ASSERT_EQ(GetErrorText(code, &m_prefs), GetPluginErrorText(code, &m_prefs)) << code;
}

// Tells apart no preferences, preferences without a table, and a table with no entries. Without a
// table, a family code gives "Language file error", even 820. With an empty table, 513 keeps its
// number but has no words, while 820 still has its words, so those do not come from the table.
// Codes outside the families, such as 2000 and -1, need no table at all.
TEST_F(ErrorText, WithoutTheStringTable)
{
    CPreferences noTable;
    const halvane::StringTable empty;
    CPreferences emptyTable;
    // The preferences hold only the table's address. The table is declared first, so it is
    // destroyed after them.
    emptyTable.m_resourceModule = &empty;
    struct Case
    {
        const CPreferences* prefs;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, 513, "Language file error"},
        {&noTable, 513, "Language file error"},
        {&noTable, 820, "Language file error"},
        {&noTable, 1027, "Language file error"},
        {&noTable, 2000, "Error 2000: Unknown Error"},
        {nullptr, -1, "Error -1: Unknown Error"},
        {&emptyTable, 513, "Error 201 : "},
        {&emptyTable, 820, "Error 334 : Stop Node Failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, GetErrorText(c.code, c.prefs)) << c.code;
}

TEST_F(ErrorText, PlainCallsUseTheHostRecordsPreferences)
{
    SPluginHost* host = ThePluginHost();
    CPreferences* before = host->prefs;
    // With no preferences in the host record, the plain call gives the same text as an explicit
    // null. The checks here are EXPECT, because an ASSERT would return before the pointer is put
    // back and leave the host record pointing at the fixture's destroyed member.
    host->prefs = nullptr;
    EXPECT_EQ("Language file error", GetErrorText(513));
    host->prefs = &m_prefs;
    EXPECT_EQ("Error 201 : Failed to open com port.", GetErrorText(513));
    EXPECT_EQ("Error 403 : No node plugin associated with the object.", GetPluginErrorText(1027));
    EXPECT_EQ("Error 302 : Invalid ping response from node.", GetProtocolErrorText(770));
    EXPECT_EQ("Error 212 : Com Port timed out while attempting to read.", GetSerialErrorText(530));
    // The same preferences object gave words a moment ago, so the table pointer must be read on
    // each call and not remembered. This member belongs to the fixture and needs no restoring.
    m_prefs.m_resourceModule = nullptr;
    EXPECT_EQ("Language file error", GetErrorText(513));
    host->prefs = before;
}
