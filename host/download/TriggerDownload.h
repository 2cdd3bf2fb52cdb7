#pragma once
// The program's download of one node's datalog memory, on a thread of its own: page 0 for the node's facts, the
// node and session rows of the datalog database, a new folder of the downloaded-triggers tree, then the stream read
// page by page, one file per trigger and a database row for each. Progress, cancellation and loss of the node go
// through the job's DownloadInfo.
#include <filesystem>
#include <string>

#include "download/DownloadInfo.h"
#include "model/DateTime.h"

class CNode;

namespace halvane
{
// Starts the download of `node` on a new thread; the job's info reports it.
TriggerDownloadJob& StartTriggerDownload(TriggerDownloadJob& job, CNode* node);

// The download itself, on the calling thread: 0..6.
int RunTriggerDownload(CNode* node, const std::shared_ptr<DownloadInfo>& info);

// 0, or the error of the step that failed (the ports are closed again then).
int OpenAndVerifyNodePorts(CNode* node);

// The folder of the download session dated `downloadDate`, made level by level below the data folder; false when a
// level cannot be made.
// `why`, where given, says for the user why the folder could not be made.
bool CreateTriggerFolder(CNode* node, const SDateTime& downloadDate, std::filesystem::path& folder,
                         std::string* why = nullptr);

// Seconds the download waits on a page before it takes the node for lost.
inline constexpr int kLostAfterSeconds = 60;
} // namespace halvane
