#pragma once
// A node's datalog memory as the downloads read it: 264-byte pages delivered as 132 big-endian words, page 0 the
// EEPROM image, the data stream from page 2 on. The cache keeps the page last downloaded and the one before it, so
// that a stream read forward downloads every page once and a read that steps back one page costs nothing.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

class CNode;

namespace halvane
{
inline constexpr int kDatalogPageWords = 132;
inline constexpr int kDatalogPageBytes = 264;
inline constexpr int kFirstDataPage = 2;
// Results of the page cache.
inline constexpr int kDatalogEnd = 833;
inline constexpr int kDatalogPageFailed = 834;

// The page-0 locations a download takes its facts from.
namespace datalog_location
{
inline constexpr int kCurrentLogPage = 0;
inline constexpr int kCurrentPageOffset = 2;
inline constexpr int kDataSetsStored = 4;
inline constexpr int kNodeAddress = 50;
inline constexpr int kFirmwareVersion = 108;
inline constexpr int kMemoryPages = 116;
inline constexpr int kRadioBand = 118;
inline constexpr int kMicrocontroller = 120;
inline constexpr int kLogWrapped = 122;
} // namespace datalog_location

// Where the logged data ends, from the current log page J (in units of two pages) and the offset b within it.
struct DatalogExtent
{
    bool empty = true;
    int lastPage = 0;  // counted from the first data page
    int bytesUsed = 0; // in the last page
    std::uint32_t lengthWords = 0;
    int pagesToRead = 0; // for progress: 2 J, one more when b reaches into the second page
};

// Emptiness and length both come from the low 15 bits of J. A length past `memoryPages` (the node's memory size in
// pages, 0 when unknown) is cut to what the memory holds. `skipExtraPage` leaves out the page being logged (the
// temperature nodes' records end on complete pages).
DatalogExtent ComputeDatalogExtent(std::uint16_t logPage, std::uint16_t pageOffset, std::uint16_t memoryPages = 0,
                                   bool skipExtraPage = false);

struct DatalogReaderOptions
{
    // The memory has been filled and logging went on from its start: no end limit, pages below the highest
    // one count as new ones.
    bool wrap = false;
    bool skipExtraPage = false;
    std::uint16_t memoryPages = 0;
};

class CDatalogPageReader
{
  public:
    using PageDownload = std::function<int(std::uint16_t page, std::uint16_t* words)>;
    using Options = DatalogReaderOptions;

    CDatalogPageReader(PageDownload download, std::uint16_t logPage, std::uint16_t pageOffset, Options options);
    CDatalogPageReader(PageDownload download, std::uint16_t logPage, std::uint16_t pageOffset);
    // Downloads through the node's plug-in (table slot 28).
    CDatalogPageReader(CNode* node, std::uint16_t logPage, std::uint16_t pageOffset, Options options);

    // 0; kDatalogEnd past the page's words; kDatalogPageFailed when the page could not be downloaded (nothing
    // changes then).
    int ReadWord(int page, int index, std::uint16_t& word);
    // Byte x of the data stream: 0; kDatalogEnd at or past the end of the stream (never with wrap);
    // kDatalogPageFailed.
    int ReadByte(std::uint64_t x, std::uint8_t& byte);
    // Releases both page buffers; the next read downloads again.
    void Clear();

    const DatalogExtent& extent() const { return m_extent; }
    std::uint64_t streamBytes() const { return 2ull * m_extent.lengthWords; }
    bool newPage() const { return m_newPage; }
    void clearNewPage() { m_newPage = false; }
    // How long the last page download took.
    std::chrono::steady_clock::duration lastDownloadTime() const { return m_after - m_before; }
    std::uint64_t downloads() const { return m_downloads; }
    // What the last page download that failed answered.
    int lastError() const { return m_lastError; }

  private:
    PageDownload m_download;
    Options m_options;
    DatalogExtent m_extent;
    int m_currentPage = -1;
    std::array<std::uint16_t, kDatalogPageWords> m_current{};
    int m_previousPage = -1;
    std::array<std::uint16_t, kDatalogPageWords> m_previous{};
    int m_highestPage = -1;
    bool m_newPage = false;
    std::chrono::steady_clock::time_point m_before{};
    std::chrono::steady_clock::time_point m_after{};
    std::uint64_t m_downloads = 0;
    int m_lastError = 0;
};

} // namespace halvane
