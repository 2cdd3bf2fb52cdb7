/*
 * Works out where a node's logged data ends and serves that data by word or by byte through a
 * two-page cache. ReadByte turns a stream position into a page and word index and goes through
 * ReadWord, which calls the download function when neither cached page fits. The extent is
 * computed once, in the constructor, and sets the end of the stream unless the wrap option is on.
 */
#include "datalog/CDatalogPageReader.h"

#include <algorithm>

#include "model/CNode.h"
#include "model/Pause.h"

namespace halvane
{

DatalogExtent ComputeDatalogExtent(std::uint16_t logPage, std::uint16_t pageOffset, std::uint16_t memoryPages,
                                   bool skipExtraPage)
{
    DatalogExtent e;
    // The top bit of J is no part of the page count: the node judges emptiness on the low 15 bits, and so must the
    // length, or a set top bit would read 32768 units of pages that do not exist.
    const int j = logPage & 0x7FFF;
    e.pagesToRead = 2 * j + (pageOffset >= kDatalogPageBytes ? 1 : 0);
    if (j == 0)
        return e;
    int h = 2 * j;
    int o = pageOffset;
    if (o >= kDatalogPageBytes)
    {
        ++h;
        o -= kDatalogPageBytes;
    }
    // h counts memory pages and lastPage counts from data page 2, hence the 2. With J = 3 and b =
    // 300, h becomes 7 and o 36, so lastPage is 5 and the length 5 * 132 + 18 = 678 words.
    e.lastPage = h - (skipExtraPage ? 3 : 2);
    e.bytesUsed = std::min(o, kDatalogPageBytes);
    if (e.lastPage < 0)
    {
        // Reached with J = 1 when the page being logged is skipped: no complete page is left, and
        // the extent comes out empty.
        e.lastPage = 0;
        e.bytesUsed = 0;
    }
    std::int64_t words = std::int64_t{e.lastPage} * kDatalogPageWords + e.bytesUsed / 2;
    if (memoryPages > kFirstDataPage)
    {
        const std::int64_t most = std::int64_t{memoryPages - kFirstDataPage} * kDatalogPageWords;
        if (words > most)
        {
            words = most;
            // The cut always ends on a full page: 10 memory pages hold 8 * 132 = 1056 words, so
            // lastPage is 7 with all 264 bytes used.
            e.lastPage = static_cast<int>(most / kDatalogPageWords) - 1;
            e.bytesUsed = kDatalogPageBytes;
            e.pagesToRead = std::min(e.pagesToRead, static_cast<int>(memoryPages));
        }
    }
    e.lengthWords = static_cast<std::uint32_t>(words);
    e.empty = words == 0;
    return e;
}

CDatalogPageReader::CDatalogPageReader(PageDownload download, std::uint16_t logPage, std::uint16_t pageOffset,
                                       Options options)
    : m_download(std::move(download)), m_options(options),
      m_extent(ComputeDatalogExtent(logPage, pageOffset, options.memoryPages, options.skipExtraPage))
{
}

CDatalogPageReader::CDatalogPageReader(PageDownload download, std::uint16_t logPage, std::uint16_t pageOffset)
    : CDatalogPageReader(std::move(download), logPage, pageOffset, Options{})
{
}

CDatalogPageReader::CDatalogPageReader(CNode* node, std::uint16_t logPage, std::uint16_t pageOffset, Options options)
    : CDatalogPageReader([node](std::uint16_t page, std::uint16_t* words) { return node->DownloadPage(page, words); },
                         logPage, pageOffset, options)
{
}

int CDatalogPageReader::ReadWord(int page, int index, std::uint16_t& word)
{
    // The test for page >= 0 is needed because -1 marks an empty slot and would otherwise match
    // it.
    if (page >= 0 && page == m_previousPage && page + 1 == m_currentPage)
    {
        if (index < 0 || index >= kDatalogPageWords)
            return kDatalogEnd;
        word = m_previous[static_cast<std::size_t>(index)];
        return 0;
    }
    if (page != m_currentPage)
    {
        // Fetched into a local buffer, so a failed download leaves both cached pages as they were.
        std::array<std::uint16_t, kDatalogPageWords> fetched{};
        const auto before = ModelNow();
        if (page < 0 || page > 0xFFFF)
            return kDatalogPageFailed;
        if (const int r = m_download(static_cast<std::uint16_t>(page), fetched.data()); r != 0)
        {
            m_lastError = r;
            return kDatalogPageFailed;
        }
        m_before = before;
        m_after = ModelNow();
        ++m_downloads;
        // Moving forward keeps the old page as the previous one; moving back drops it, as it no
        // longer precedes the current page.
        if (page > m_currentPage)
        {
            m_previous = m_current;
            m_previousPage = m_currentPage;
        }
        else
            m_previousPage = -1;
        m_current = fetched;
        m_currentPage = page;
        // With wrap a lower page also becomes the new mark, so the pages that follow it count as
        // new again.
        if (page > m_highestPage || (m_options.wrap && page < m_highestPage))
        {
            m_highestPage = page;
            m_newPage = true;
        }
    }
    if (index < 0 || index >= kDatalogPageWords)
        return kDatalogEnd;
    word = m_current[static_cast<std::size_t>(index)];
    return 0;
}

int CDatalogPageReader::ReadByte(std::uint64_t x, std::uint8_t& byte)
{
    if (!m_options.wrap && x >= streamBytes())
        return kDatalogEnd;
    // Byte 530 lies on page 530 / 264 + 2 = 4, in word 265 % 132 = 1; being even, it is that
    // word's high byte.
    const std::uint64_t page = x / kDatalogPageBytes + kFirstDataPage;
    const int index = static_cast<int>((x / 2) % kDatalogPageWords);
    std::uint16_t word = 0;
    if (page > 0xFFFF)
        return kDatalogEnd;
    if (int r = ReadWord(static_cast<int>(page), index, word))
        return r;
    byte = (x % 2 == 0) ? static_cast<std::uint8_t>(word >> 8) : static_cast<std::uint8_t>(word & 0xFF);
    return 0;
}

// The highest page stays, so without wrap, pages read again after this are not reported as new.
void CDatalogPageReader::Clear()
{
    m_currentPage = -1;
    m_previousPage = -1;
    m_current.fill(0);
    m_previous.fill(0);
}

} // namespace halvane
