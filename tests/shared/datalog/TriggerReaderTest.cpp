// The datalog reader over memory laid out by the simulator's builder: trigger starts, both header formats, the
// sweeps up to the next trigger, the page cache, and retries, cancellation and loss while a page fails.
#include <gtest/gtest.h>

#include <map>

#include "DatalogTestStream.h"
#include "SimDatalog.h"
#include "datalog/CDatalogPageReader.h"
#include "datalog/TriggerReader.h"
#include "model/CNode.h"

using namespace halvane;
using namespace halvane::test;
namespace sim = halvane::sim;

namespace
{
// The value in row r, channel c is 100 * r + c, so a shifted row or channel shows in the number
// read. The largest one used here is 100 * 249 + 2 = 24902, so no data word wraps or equals
// 0xFFFF, the word that opens a trigger start.
sim::SimTrigger classic(std::uint8_t mask, int rows, std::uint16_t index = 1)
{
    sim::SimTrigger t;
    t.idOrType = 7;
    t.sweepsField = static_cast<std::uint16_t>(rows);
    t.index = index;
    t.mask = mask;
    t.rateCode = 3;
    // A row holds one word for each set bit of the mask, as the reader works out the row width
    // from the mask: 0b0111 gives three words, 6 bytes.
    const int channels = __builtin_popcount(mask);
    for (int r = 0; r < rows; ++r)
    {
        std::vector<std::uint16_t> row;
        for (int c = 0; c < channels; ++c)
            row.push_back(static_cast<std::uint16_t>(100 * r + c));
        t.words.push_back(row);
    }
    return t;
}

// Gives a header without rows; a test that needs data adds words or floats itself. The slopes
// differ by channel (0.5, 1.5, ...), so blocks read in the wrong order are noticed, and the sweeps
// field of 50 reads as 50 or 5000 depending on the version.
sim::SimTrigger extended(std::uint8_t major, std::uint8_t minor, std::uint8_t mask)
{
    sim::SimTrigger t;
    t.extended = true;
    t.idOrType = 1;
    t.major = major;
    t.minor = minor;
    t.sweepsField = 50;
    t.index = 9;
    t.mask = mask;
    t.rateCode = 2;
    for (int i = 0; i < __builtin_popcount(mask); ++i)
        t.blocks.push_back({1, 4, 0.5f + static_cast<float>(i), -2.25f, {}});
    return t;
}

// Joins the parts in order without padding, so a following trigger starts on the very next byte.
sim::Bytes concat(std::initializer_list<sim::Bytes> parts)
{
    sim::Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What one start gave. rows stays empty and endedBy stays 0 when header is not 0, because sweeps
// are read only behind a good header; otherwise endedBy is the non-zero result that stopped them.
struct ReadTrigger
{
    int header = 0;
    STriggerDownload trigger;
    std::vector<std::vector<SweepValue>> rows;
    int endedBy = 0;
};

// Walks the stream as a download does: find a start, read the header, read sweeps until something stops them.
std::vector<ReadTrigger> readAll(CDatalogPageReader& reader, Monitor& monitor, const SNodeChannels& channels,
                                 TriggerStartRule rule = TriggerStartRule::Checked)
{
    std::vector<ReadTrigger> out;
    std::uint64_t x = 0;
    for (;;)
    {
        // A fresh record for each trigger, so channels or a comment from the one before cannot
        // carry over. The context points at it and must not outlive this pass.
        STriggerDownload t;
        STriggerReadContext c{&t, &reader, &monitor, rule};
        if (FindTriggerStart(x, c) != 0)
            return out;
        ReadTrigger r;
        // The header read begins behind the two 0xFF bytes of the marker, at the byte that tells
        // the kind.
        std::uint64_t pos = x + 2;
        r.header = ReadTriggerHeader(pos, c, channels);
        if (r.header == 0)
            for (;;)
            {
                std::vector<SweepValue> values;
                const int got = ReadTriggerSweep(pos, c, values);
                if (got != 0)
                {
                    r.endedBy = got;
                    break;
                }
                r.rows.push_back(values);
            }
        // Copied only after the sweeps, because the read functions work on t through the context
        // and not on r.
        r.trigger = t;
        out.push_back(r);
        // A negative end stops the walk. After any other end, or a refused header, the search goes
        // on from pos, so the sweep read must leave pos no later than the next start, or that
        // trigger would be missed.
        if (r.endedBy < 0)
            return out;
        x = pos;
    }
}
} // namespace

TEST(DatalogExtent, LengthFromTheLogPosition)
{
    // Each step of j past 1 adds two pages of 132 words, and b adds bytes. With j = 3 and b = 300
    // that is 2 * 2 * 132 = 528 words plus 300 / 2 = 150, so 678, or 5 * 132 + 18. As the log
    // begins at page 2, pagesToRead is 2 + 4 + 300 / 264 = 7.
    struct Case
    {
        std::uint16_t j, b, memoryPages;
        bool skipExtra;
        // Empty does not fix pagesToRead: j = 1 with b = 0 still gives 2, while j = 0 gives 0
        // whatever b holds.
        bool empty;
        std::uint32_t words;
        int pagesToRead;
    } cases[] = {
        {0, 100, 0, false, true, 0, 0},
        {1, 0, 0, false, true, 0, 2},
        {1, 100, 0, false, false, 50, 2},
        {1, 264, 0, false, false, 132, 3},
        {3, 300, 0, false, false, 5 * 132 + 18, 7},
        // The top bit is no part of the count.
        {0x8000, 10, 0, false, true, 0, 0},
        {0x8002, 10, 0, false, false, 2 * 132 + 5, 4},
        // A position past the memory is cut to it.
        {100, 0, 20, false, false, 18 * 132, 20},
        // The temperature nodes' complete pages before the one being logged.
        {3, 0, 0, true, false, 3 * 132, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.j << " " << c.b << " " << c.memoryPages);
        const DatalogExtent e = ComputeDatalogExtent(c.j, c.b, c.memoryPages, c.skipExtra);
        EXPECT_EQ(e.empty, c.empty);
        EXPECT_EQ(e.lengthWords, c.words);
        EXPECT_EQ(e.pagesToRead, c.pagesToRead);
    }
}

TEST(TriggerReader, ClassicRowsEndAtTheNextTriggerStart)
{
    SNodeChannels channels;
    channels.m_labels[0] = "Load";
    channels.m_labels[2] = "Temp";
    channels.m_calibrations[2] = SChannelCalibration(1, 4);
    // One trigger of three channels and ten rows, then the same with a second trigger after its fifth row.
    const sim::Bytes one = sim::EncodeTrigger(classic(0b0111, 10));
    sim::Bytes cut = sim::EncodeTrigger(classic(0b0111, 5));
    // The second trigger has another mask and so another row width, which shows that its own
    // header is used for its two rows.
    cut = concat({cut, sim::EncodeTrigger(classic(0b0001, 2, 2))});
    struct Case
    {
        sim::Bytes stream;
        std::vector<std::size_t> rows;
    } cases[] = {{one, {10}}, {cut, {5, 2}}};
    for (const Case& c : cases)
    {
        // Three stray bytes put the first start at the odd offset 3, so a search in steps of whole
        // words would miss it. They also make the stream odd, 3 + 12 + 60 = 75 bytes for the first
        // case, and the filler byte StreamPages adds must not count as a row.
        StreamPages pages(concat({{0x12, 0x34, 0x00}, c.stream}));
        // The reader's download function captures the address of pages, so pages has to outlive
        // the reader.
        CDatalogPageReader reader = pages.reader();
        Monitor monitor;
        const auto triggers = readAll(reader, monitor, channels);
        ASSERT_EQ(triggers.size(), c.rows.size());
        for (std::size_t i = 0; i < triggers.size(); ++i)
            EXPECT_EQ(triggers[i].rows.size(), c.rows[i]) << i;
        const STriggerDownload& t = triggers[0].trigger;
        EXPECT_FALSE(t.extended);
        EXPECT_EQ(t.idOrType, 7);
        EXPECT_EQ(t.channelMask, 0b0111);
        EXPECT_EQ(t.activeChannels, 3);
        EXPECT_EQ(t.sampleRateCode, 3);
        ASSERT_EQ(t.channels.size(), 3u);
        EXPECT_EQ(t.channels[0].name, "Load");
        EXPECT_EQ(t.channels[2].name, "Temp");
        EXPECT_EQ(t.channels[2].conversion.equation, 1);
        // Row 4, channel 2 was built as 100 * 4 + 2. In the cut stream this is the last value
        // before the next start.
        EXPECT_EQ(triggers[0].rows[4][2].word, 402);
        EXPECT_EQ(triggers.back().endedBy, kDatalogEnd);
    }
}

TEST(TriggerReader, WhichHeadersStartATrigger)
{
    sim::SimTrigger wideMask = classic(0b0001, 1);
    sim::Bytes badClassic = sim::EncodeTrigger(wideMask);
    badClassic[9] = 8; // mask of 8 channels or more
    struct Case
    {
        sim::Bytes header;
        bool checked;
        bool markerOnly;
    } cases[] = {
        {sim::EncodeTrigger(classic(0b0001, 1)), true, true},
        {badClassic, false, true},
        {sim::EncodeTrigger(extended(1, 0, 1)), true, true},
        {sim::EncodeTrigger(extended(2, 1, 1)), true, true},
        {sim::EncodeTrigger(extended(2, 2, 1)), false, true},
        {sim::EncodeTrigger(extended(0, 9, 1)), false, true},
        {{0xFF, 0xFF, 0xFC, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
    };
    // The two rules part only behind a known kind byte: the marker alone lets through a classic
    // mask of 8 and the extended versions 2.2 and 0.9, which the checked rule refuses. The kind
    // 0xFC fails under both.
    for (const Case& c : cases)
    {
        for (auto [rule, expected] :
             {std::pair{TriggerStartRule::Checked, c.checked}, std::pair{TriggerStartRule::MarkerOnly, c.markerOnly}})
        {
            StreamPages pages(c.header);
            CDatalogPageReader reader = pages.reader();
            Monitor monitor;
            STriggerDownload t;
            STriggerReadContext context{&t, &reader, &monitor, rule};
            // On a failure the message shows the kind byte and byte 4, which in an extended header
            // is the major version.
            EXPECT_EQ(IsTriggerStart(0, context), expected) << int(c.header[2]) << " " << int(c.header[4]);
        }
    }
}

TEST(TriggerReader, ExtendedHeaderFields)
{
    SNodeChannels channels;
    channels.m_labels[1] = "Strain";
    struct Case
    {
        std::uint8_t major, minor;
        std::string comment;
        std::uint32_t sweeps;
    } cases[] = {
        {2, 1, "odd", 5000}, // 2.1 stores hundreds; one pad byte after an odd comment
        {2, 0, "even", 50},  // 2.0 does not
        {1, 3, "x", 50},     // before 2.0 no data-type word
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.comment);
        // Mask 0b0110 leaves out the first channel, so the results are packed by active channel:
        // entry 0 is the node's second channel, labelled "Strain", and entry 1 has the slope 0.5 +
        // 1 = 1.5.
        sim::SimTrigger s = extended(c.major, c.minor, 0b0110);
        s.comment = c.comment;
        // Every block must carry exactly this many extra bytes, or the fields behind them would be
        // read from the wrong place.
        s.extraPerChannel = 2;
        s.blocks[0].extra = {0xAB, 0x01};
        s.blocks[1].extra = {0x02, 0x03};
        s.endExtra = {0x0C, 0xD0, 0x0E};
        s.startSeconds = 1300000000;
        s.startNanoseconds = 250;
        s.words = {{1, 2}, {3, 4}};
        if (c.major >= 2)
        {
            // Data type 2 makes the rows floats, checked through number; for version 1.3 the words
            // set above are the data and are checked through word.
            s.dataType = 2;
            s.floats = {{1.5f, -0.25f}, {2.0f, 3.0f}};
        }
        StreamPages pages(sim::EncodeTrigger(s));
        CDatalogPageReader reader = pages.reader();
        Monitor monitor;
        const auto triggers = readAll(reader, monitor, channels);
        ASSERT_EQ(triggers.size(), 1u);
        const ReadTrigger& r = triggers[0];
        ASSERT_EQ(r.header, 0);
        const STriggerDownload& t = r.trigger;
        EXPECT_TRUE(t.extended);
        EXPECT_EQ(t.version, SVersionNumber(c.major, c.minor));
        EXPECT_EQ(t.sweeps, c.sweeps);
        EXPECT_EQ(t.triggerIndex, 9);
        EXPECT_EQ(t.comment, c.comment);
        ASSERT_EQ(t.channels.size(), 2u);
        EXPECT_EQ(t.channels[0].name, "Strain");
        EXPECT_FLOAT_EQ(t.channels[1].slope, 1.5f);
        EXPECT_FLOAT_EQ(t.channels[1].offset, -2.25f);
        EXPECT_EQ(t.channels[1].conversion.unit, 4);
        EXPECT_EQ(t.channelExtraBytes.at(0), (std::vector<std::uint8_t>{0xAB, 0x01}));
        EXPECT_EQ(t.endExtraBytes, (std::vector<std::uint8_t>{0x0C, 0xD0, 0x0E}));
        // The record was copied after both sweeps, so this also shows that reading sweeps does not
        // advance the timestamp.
        EXPECT_EQ(t.nextTimestampNs, 1300000000ull * 1000000000ull + 250);
        ASSERT_EQ(r.rows.size(), 2u);
        if (c.major >= 2)
        {
            EXPECT_FLOAT_EQ(r.rows[0][1].number, -0.25f);
            EXPECT_FLOAT_EQ(r.rows[1][0].number, 2.0f);
        }
        else
            EXPECT_EQ(r.rows[1][1].word, 4);
        // The index is reported once for the trigger, not once for each sweep.
        EXPECT_EQ(monitor.indexes, std::vector<std::uint16_t>{9});
    }
}

TEST(TriggerReader, NewerVersionGivesItsResultWhenTheMarkerAloneCounts)
{
    StreamPages pages(sim::EncodeTrigger(extended(2, 2, 1)));
    CDatalogPageReader reader = pages.reader();
    Monitor monitor;
    const auto triggers = readAll(reader, monitor, SNodeChannels{}, TriggerStartRule::MarkerOnly);
    // The walk goes on after a refused header and may find more, so just the first entry is
    // examined. Its version is filled in although the header was refused.
    ASSERT_FALSE(triggers.empty());
    EXPECT_EQ(triggers[0].header, kHeaderUnsupportedVersion);
    EXPECT_EQ(triggers[0].trigger.version, SVersionNumber(2, 2));
}

TEST(TriggerReader, EveryPageIsDownloadedOnceAndAStepBackCostsNothing)
{
    // A trigger whose rows run over pages 2..7; one value straddles the boundary of pages 5 and 6.
    StreamPages pages(sim::EncodeTrigger(classic(0b0111, 250)));
    CDatalogPageReader reader = pages.reader();
    Monitor monitor;
    const auto triggers = readAll(reader, monitor, SNodeChannels{});
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].rows.size(), 250u);
    // The rows take 12 + 250 * 6 = 1512 bytes, which reach into the sixth page of 264 bytes, page
    // 7. Looking ahead for a start must not fetch a page again.
    for (std::uint16_t page = 2; page <= 7; ++page)
        EXPECT_EQ(pages.requests(page), 1) << page;

    std::uint8_t byte = 0;
    ASSERT_EQ(reader.ReadByte(4 * 264 - 1, byte), 0); // last byte of page 5
    ASSERT_EQ(reader.ReadByte(4 * 264, byte), 0);     // first of page 6
    ASSERT_EQ(reader.ReadByte(4 * 264 - 1, byte), 0); // back to page 5
    // The count of 2 is the walk's download plus one more, as neither page was still cached when
    // asked for. The step back to page 5 adds none, so the cache has to keep at least two pages.
    EXPECT_EQ(pages.requests(5), 2);
    EXPECT_EQ(pages.requests(6), 2);
    const std::uint64_t downloads = reader.downloads();
    ASSERT_EQ(reader.ReadByte(4 * 264 - 2, byte), 0);
    EXPECT_EQ(reader.downloads(), downloads);
    // The length is exclusive: the first offset past the last byte already gives the end.
    EXPECT_EQ(reader.ReadByte(reader.streamBytes(), byte), kDatalogEnd);
}

TEST(TriggerReader, AFailingPageIsRetriedUntilItComesTheNodeIsLostOrTheUserCancels)
{
    const sim::Bytes stream = sim::EncodeTrigger(classic(0b0011, 200));
    struct Case
    {
        const char* what;
        int failures; // -1: always
        int loseAfterWaits;
        int cancelAfterUpdates;
        int endedBy;
    } cases[] = {
        {"comes after three tries", 3, 1 << 30, -1, kDatalogEnd},
        {"lost", -1, 5, -1, kReadLost},
        {"cancelled", -1, 1 << 30, 700, kReadCancelled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StreamPages pages(stream);
        pages.fail(3, c.failures);
        CDatalogPageReader reader = pages.reader();
        Monitor monitor;
        // The monitor sets lost and cancelled only inside UpdateProgress, so the retry loop has to
        // keep calling it while it waits; otherwise the two cases that fail forever would never
        // return.
        monitor.loseAfterWaits = c.loseAfterWaits;
        monitor.cancelAfterUpdates = c.cancelAfterUpdates;
        const auto triggers = readAll(reader, monitor, SNodeChannels{});
        ASSERT_EQ(triggers.size(), 1u);
        EXPECT_EQ(triggers[0].endedBy, c.endedBy);
        if (c.endedBy == kDatalogEnd)
        {
            EXPECT_EQ(triggers[0].rows.size(), 200u);
            EXPECT_FALSE(monitor.waiting);
            // Each failed try announces one wait, and the page that comes at last clears the
            // waiting state.
            EXPECT_EQ(monitor.waits, 3);
        }
        else
        {
            // The rows on page 2 were read before the page that fails.
            EXPECT_LT(triggers[0].rows.size(), 200u);
            // Page 2 holds 264 bytes: the 12-byte header and (264 - 12) / 4 = 63 rows of two
            // channels.
            EXPECT_GE(triggers[0].rows.size(), 60u);
        }
    }
}

// What a header read gives for what stands where a header should: a kind the reader does not know, a header cut by
// the start of another trigger, and one cut by the end of the memory.
TEST(TriggerReader, AHeaderThatIsNoneOrIsCutSaysWhy)
{
    // Placed behind a cut header, its 0xFF 0xFF stands where the next field should be. The header
    // read has to notice the start there instead of taking those bytes as, say, a channel mask.
    const sim::Bytes next = sim::EncodeTrigger(classic(0b0001, 2));
    struct Case
    {
        const char* what;
        sim::Bytes stream;
        int result;
    } cases[] = {
        {"unknown kind", {0xFF, 0xFF, 0xFC, 0x07, 0, 3, 0, 1, 0, 1, 0, 3, 0, 0}, kHeaderNotAHeader},
        {"classic cut after its index", concat({{0xFF, 0xFF, 0xFE, 0x07, 0, 3, 0, 1}, next}), kReadTriggerStart},
        {"extended cut after its version", concat({{0xFF, 0xFF, 0xFD, 0x01, 2, 0}, next}), kReadTriggerStart},
        {"classic cut by the end", {0xFF, 0xFF, 0xFE, 0x07, 0, 3}, kDatalogEnd},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StreamPages pages(c.stream);
        CDatalogPageReader reader = pages.reader();
        Monitor monitor;
        STriggerDownload t;
        STriggerReadContext context{&t, &reader, &monitor, TriggerStartRule::Checked};
        std::uint64_t pos = 2;
        // Called directly, without the search, because both start rules refuse the unknown kind
        // and a walk would never bring it here.
        EXPECT_EQ(ReadTriggerHeader(pos, context, SNodeChannels{}), c.result);
    }
}
