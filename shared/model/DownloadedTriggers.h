#pragma once
// Where downloads put their files: a session folder per download,
// <base>/Downloaded Triggers/Com_<port>/Node<address>/<UTC stamp>/, and one CSV file per trigger in it. Folders are
// made level by level; the process's current folder is never changed.
#include <filesystem>
#include <string>

#include "model/DateTime.h"

namespace halvane
{

// "%m-%d-%Y T%H_%M_%S", as folder and file names carry it: 03-15-2011 T14_05_09.
std::string DownloadStampText(const SDateTime& utc);
// "Trigger%02i_<stamp>.csv".
std::string TriggerFileName(int sequence, const SDateTime& utc);

// Makes the levels below `baseDir` that are missing (the base folder itself must exist). True with `path` the
// session folder, ending with a separator; false with `path` the level that could not be made. A second download
// in the same second finds its folder there and uses it. The base folder is the user's choice and may be a link;
// a link at any level below it is refused, so that no download writes outside the data folder.
// `why`, where given, says for the user why the level could not be made.
bool CreateDownloadedTriggersFolder(const std::filesystem::path& baseDir, int comPort, int address,
                                    const SDateTime& utc, std::filesystem::path& path, std::string* why = nullptr);

// A link below the data folder that nothing is written through, told for the user: where it stands and leads, and
// why it is not followed.
std::string RefusedLinkText(const std::filesystem::path& link);

} // namespace halvane
