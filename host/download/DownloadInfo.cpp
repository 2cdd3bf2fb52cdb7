/*
 * Ends a job's thread by raising cancel before joining it, and gives jobs their fresh status.
 */
#include "download/DownloadInfo.h"

namespace halvane
{
TriggerDownloadJob::~TriggerDownloadJob()
{
    if (thread.joinable())
    {
        if (info)
            info->cancel = true;
        thread.join();
    }
}

void MakeDownloadInfo(TriggerDownloadJob& job)
{
    job.info = std::make_shared<DownloadInfo>();
}
} // namespace halvane
