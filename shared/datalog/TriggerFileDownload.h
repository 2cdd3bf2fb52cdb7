#pragma once
// The body that both downloads of a node's datalog memory run once the stream is open and its first trigger found:
// a file per trigger, its header and its rows, until the stream ends, the user cancels or the node is lost. Each
// download brings its own writers and its own way of reporting the outcome.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datalog/DownloadProgress.h"
#include "datalog/TriggerFileSink.h"
#include "datalog/TriggerReader.h"

struct SNodeChannels;

namespace halvane
{
// A download's monitor with the page statistics its progress texts are made of.
class PageCountingMonitor : public ITriggerReadMonitor
{
  public:
    SDownloadProgress stats;

    void attach(CDatalogPageReader* reader) { m_reader = reader; }
    void TriggerIndexRead(std::uint16_t index) override { stats.triggerIndex = index; }

  protected:
    // True once for every page the reader has newly downloaded; the page is counted into stats then.
    bool TakeNewPage();

  private:
    CDatalogPageReader* m_reader = nullptr;
};

struct TriggerFileWriters
{
    // Fills the trigger's row and writes its header: 0, -1 (a trigger without channels) or kTriggerFileWriteFailed.
    std::function<int(STriggerDownload&, TriggerFileSink&)> header;
    // One sweep line: 0, the read result that stopped it, or kTriggerFileWriteFailed.
    std::function<int(std::uint64_t&, STriggerReadContext&, TriggerFileSink&)> row;
};

enum class TriggerFilesEnd
{
    Read,       // the stream ended, or no further trigger start was found in it
    Cancelled,
    Lost,
    FileFailed, // a file could not be made or written: TriggerFilesResult::failedFile
};

struct TriggerFilesResult
{
    TriggerFilesEnd end = TriggerFilesEnd::Read;
    bool wroteData = false; // at least one sweep line was written
    std::filesystem::path failedFile;
    int writeError = 0; // the system's error when the file was made but could not be written whole
    // The database rows of the files written, in order, the one a failure, a cancel or a lost node cut short too.
    std::vector<SDatalogTrigger> rows;
};

// The failure box's text of a FileFailed end: the file that could not be made, or why it could not be written.
std::string TriggerFileFailureText(const TriggerFilesResult& result);

// Reads the triggers from `x`, where one starts, to the end of the stream, each into a new file of `folder`.
// `first` holds what every trigger takes from the download (node and session rows, firmware). The file that failed
// to be made is left to `file`'s owner to close; one cut short is closed with its note.
TriggerFilesResult WriteTriggerFiles(std::uint64_t x, STriggerReadContext& context, const SNodeChannels& channels,
                                     const STriggerDownload& first, const std::filesystem::path& folder,
                                     TriggerFileSink& file, const TriggerFileWriters& writers);
} // namespace halvane
