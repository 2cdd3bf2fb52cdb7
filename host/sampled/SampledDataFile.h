#pragma once
// One file of a sampled-data session: the Master, SensorInfo or SyncNetworkInfo file of the session, or a node's file
// for one channel mask. All files of a session lie in "<folder>/Sampled Data/session <stamp>", the stamp taken from
// the session's UTC start. Text is gathered in a buffer and written in blocks; a block that cannot be written after
// five attempts marks the file failed, and the session stops taking data instead of losing it silently. What is
// gathered is on disk within a second whatever comes next: a slow node may send nothing more for minutes, so a
// flush is due at a deadline that a worker of its own keeps when no later write comes first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "model/DateTime.h"

namespace halvane
{

enum : int
{
    SAMPLED_FILE_MASTER = -1,
    SAMPLED_FILE_SENSOR_INFO = -2,
    SAMPLED_FILE_SYNC_NETWORK_INFO = -3,
};

class SampledDataFile
{
  public:
    // kind: a SAMPLED_FILE_ value or the node address of a node file.
    SampledDataFile(int kind, int comPort, const SDateTime& sessionTime, std::string folder);
    SampledDataFile(const SampledDataFile&) = delete;
    SampledDataFile& operator=(const SampledDataFile&) = delete;
    ~SampledDataFile();

    // Fills stamp, sessionFolder and path; `baseDir` stands in for an empty folder, `now` for an unset session time.
    bool BuildPath(const std::string& baseDir, const SDateTime& now);
    // Creates the session folder when it is missing and the file exclusively ("-2.csv", "-3.csv" ... when the name
    // is taken). `error` gets the system's text of a failure other than the folder's.
    bool Open(const std::string& baseDir, const SDateTime& now, std::string* error);
    // Appends to the buffer, written out once it is large or held for kLongestHold; false once the file has failed.
    bool Write(std::string_view text);
    bool Flush();
    void Close();
    // The longest that text waits in the buffer.
    static constexpr std::chrono::milliseconds kLongestHold{500};
    // Bytes in the file, buffered text included after a flush.
    std::uint64_t Size();

    std::string folder;
    std::string stamp;
    std::string sessionFolder;
    std::string path;
    bool isOpen = false;
    bool headerWritten = false;
    bool saved = false;
    std::atomic<bool> failed{false}; // a block could not be written, by the writer or at a deadline
    bool fellBack = false;           // moved to the default data folder once
    int kind;
    int comPort;
    SDateTime sessionTime;
    std::map<int, int> firstColumn; // Master only: node address -> 1-based column of its first channel, -1 none

    // The deadline's flush, from the worker that keeps it.
    void FlushDue();

  private:
    bool writeBlock(const char* data, std::size_t size);
    bool flushLocked();

    // Held by every use of the file and its buffer: the deadline's worker flushes between the writer's calls.
    std::mutex m_lock;
    std::FILE* m_file = nullptr;
    std::string m_buffer;
    std::chrono::steady_clock::time_point m_heldSince; // when the buffer took its first byte
};

} // namespace halvane
