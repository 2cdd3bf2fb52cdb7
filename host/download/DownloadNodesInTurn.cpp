/*
 * Downloads the triggers of several nodes one after another while a progress window stays
 * responsive. Each node gets its own job and thread; the calling thread polls the shared status,
 * redraws the window and turns a cancel there into the job's cancel flag. Once the thread has
 * ended, its result code is stored and logged before the next node starts.
 */
#include "download/DownloadNodesInTurn.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "download/TriggerDownload.h"
#include "model/CNode.h"
#include "plugin/PluginHost.h"
#include "services/IProgress.h"

namespace halvane
{
namespace
{
// The downloads run while the multi-node command keeps the log quiet; their header and outcomes still show.
void log(int level, int kind, const std::string& text)
{
    LogUnsuppressed(ThePluginHost(), level, kind, text);
}
} // namespace

const char* TriggerDownloadResultText(int result)
{
    switch (result)
    {
    case kDownloadComplete:
        return "Data downloaded successfully.";
    case kDownloadNoLink:
        return "Failed to communicate with the node.";
    case kDownloadNoData:
        return "No triggers were found on the node.";
    case kDownloadDatabaseFailed:
        return "Database error!";
    case kDownloadFileFailed:
        return "A trigger file could not be written.";
    case kDownloadCancelled:
        return "Download cancelled.";
    case kDownloadNodeLost:
        return "The node stopped answering.";
    default:
        return "Unknown result.";
    }
}

std::vector<int> DownloadNodesInTurn(const NodeMap& nodes)
{
    std::vector<int> results;
    log(0, 0, "------ Node Download Triggers ------");
    auto* host = ThePluginHost();
    ProgressOptions options;
    options.parent = host ? host->mainWnd : nullptr;
    options.title = "Download Triggers";
    options.smooth = true;
    auto progress = CreateProgress(options);
    progress->SetWindowSize(4, 390);
    progress->SetRange(0, 100, 1);
    progress->GoModal();
    bool cancelled = false;
    for (const auto& [address, node] : nodes)
    {
        if (!node)
            continue;
        // After a cancel the remaining nodes are not started but still get an entry, so the
        // results hold one code for each non-null node.
        if (cancelled)
        {
            results.push_back(kDownloadCancelled);
            continue;
        }
        TriggerDownloadJob job;
        StartTriggerDownload(job, node);
        const std::shared_ptr<DownloadInfo> info = job.info;
        while (!info->ended())
        {
            const DownloadTexts t = info->texts();
            progress->SetText("Node %i\nTrigger %s\nPage %s\t\t\tRate: %s\nElapsed Time: %s\t\tRemaining Time: %s",
                              int{address}, t.trigger.c_str(), t.pages.c_str(), t.rate.c_str(), t.elapsed.c_str(),
                              t.remaining.c_str());
            progress->SetPos(static_cast<int>(info->percent.load()));
            // A cancel only raises the flag. The loop goes on until the thread itself reports its
            // end, because that thread is still working with the node.
            if (!progress->PeekAndPump(true) || progress->Cancelled())
            {
                info->cancel = true;
                cancelled = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Joining here leaves the job's destructor nothing to do; with a joinable thread it would
        // raise cancel first.
        job.thread.join();
        // The code is the one left in the status, so a download that finished just before the
        // cancel still counts as complete.
        const int result = info->result;
        results.push_back(result);
        log(0, result == kDownloadComplete ? 5 : 1,
            "Node " + std::to_string(address) + ": " + TriggerDownloadResultText(result));
    }
    return results;
}
} // namespace halvane
