#include "DescriptorRoom.h"

#include <cerrno>
#include <dirent.h>
#include <sys/resource.h>

namespace halvane::portfolder
{
namespace
{
// The descriptors open now; -1 when even the count cannot be had (which itself needs one).
int openDescriptors()
{
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n - 1; // the listing's own
}
} // namespace

std::string descriptorShortage(int needed)
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return {};
    const long limit = static_cast<long>(r.rlim_cur);
    const int open = openDescriptors();
    if (open >= 0 && open + needed + kDescriptorsKeptBack <= limit)
        return {};
    return "this program's limit of " + std::to_string(limit) + " open files (ulimit -n) leaves no room: " +
           (open >= 0 ? std::to_string(open) : std::string("all")) + " are open and " +
           std::to_string(kDescriptorsKeptBack) + " are kept for the program itself";
}
} // namespace halvane::portfolder
