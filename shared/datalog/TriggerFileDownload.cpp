#include "datalog/TriggerFileDownload.h"

#include <cerrno>
#include <cstring>

#include "datalog/TriggerCsvFile.h"
#include "model/DateTime.h"
#include "model/DownloadedTriggers.h"

namespace halvane
{
bool PageCountingMonitor::TakeNewPage()
{
    if (!m_reader || !m_reader->newPage())
        return false;
    m_reader->clearNewPage();
    stats.NewPage(m_reader->lastDownloadTime());
    return true;
}

std::string TriggerFileFailureText(const TriggerFilesResult& result)
{
    if (result.writeError == 0)
        return "Failed to download triggers.\n\nInvalid File: \n" + result.failedFile.string();
    return "Failed to download triggers.\n\nThe file could not be written: " +
           std::string(std::strerror(result.writeError)) + "\n" + result.failedFile.string();
}

TriggerFilesResult WriteTriggerFiles(std::uint64_t x, STriggerReadContext& context, const SNodeChannels& channels,
                                     const STriggerDownload& first, const std::filesystem::path& folder,
                                     TriggerFileSink& file, const TriggerFileWriters& writers)
{
    TriggerFilesResult result;
    auto ended = [&](TriggerFilesEnd end)
    {
        result.end = end;
        return result;
    };
    auto fileFailed = [&](const std::filesystem::path& path)
    {
        result.failedFile = path;
        return ended(TriggerFilesEnd::FileFailed);
    };
    ITriggerReadMonitor& monitor = *context.monitor;
    const std::uint64_t end = context.reader->streamBytes();
    for (int number = 1; x < end; ++number)
    {
        STriggerDownload trigger;
        trigger.number = number;
        trigger.node = first.node;
        trigger.row = first.row;
        trigger.firmwareText = first.firmwareText;
        context.trigger = &trigger;
        std::uint64_t pos = x + 2;
        const int header = ReadTriggerHeader(pos, context, channels);
        if (header == kReadCancelled)
            return ended(TriggerFilesEnd::Cancelled);
        if (header == kReadLost)
            return ended(TriggerFilesEnd::Lost);
        if (header != kHeaderNotAHeader)
        {
            if (monitor.Cancelled())
                return ended(TriggerFilesEnd::Cancelled);
            const std::string name = TriggerFileName(number, CurrentUtcTime());
            if (!file.Open(folder / name))
                return fileFailed(folder / name);
            trigger.folderPath = folder.string();
            trigger.fileName = file.Path().filename().string();
            int written = 0;
            if (header == kHeaderUnsupportedVersion)
                written = file.Write(UnsupportedVersionText(trigger.version)) ? -1 : kTriggerFileWriteFailed;
            else
                written = writers.header(trigger, file);
            file.MarkRowsStart();
            // A file cut short keeps the rows that came and says how many, and it gets its row as a whole one
            // does: the trigger browser lists it, and its last line tells it is not whole. A version this program
            // cannot read has no row.
            const auto cut = [&](TriggerFilesEnd end)
            {
                if (end == TriggerFilesEnd::FileFailed)
                {
                    result.writeError = file.Error() != 0 ? file.Error() : EIO;
                    result.failedFile = file.Path();
                }
                file.CloseCutShort(trigger.sweeps);
                if (header != kHeaderUnsupportedVersion)
                    result.rows.push_back(trigger.row);
                return ended(end);
            };
            if (monitor.Cancelled())
                return cut(TriggerFilesEnd::Cancelled);
            // -1 from the header writer is a trigger without channels; only the rows' -1 is a cancel.
            while (written == 0)
            {
                const int r = writers.row(pos, context, file);
                ++trigger.rowCounter;
                if (r == 0)
                {
                    result.wroteData = true;
                    continue;
                }
                if (r == kReadCancelled || monitor.Cancelled())
                    return cut(TriggerFilesEnd::Cancelled);
                if (r == kReadLost)
                    return cut(TriggerFilesEnd::Lost);
                written = r;
            }
            // A full disk is a failure the user sees, not a short file taken for a whole download.
            if (written == kTriggerFileWriteFailed || file.Failed())
                return cut(TriggerFilesEnd::FileFailed);
            if (!file.Close())
            {
                result.writeError = file.Error() != 0 ? file.Error() : EIO;
                return fileFailed(file.Path());
            }
            if (header != kHeaderUnsupportedVersion)
                result.rows.push_back(trigger.row);
        }
        // A trigger whose rows were not read leaves the position inside it: look for the next start from there.
        x = pos;
        if (x < end && !IsTriggerStart(x, context))
        {
            const int found = FindTriggerStart(x, context);
            if (found == kReadLost)
                return ended(TriggerFilesEnd::Lost);
            if (found == kReadCancelled)
                return ended(TriggerFilesEnd::Cancelled);
            if (found != 0)
                break;
        }
    }
    return ended(TriggerFilesEnd::Read);
}
} // namespace halvane
