#pragma once
// Creating a file that no one else writes: the name is taken only when no file has it yet (O_EXCL), else the next
// "<stem>-<n><extension>" is tried. This stands in for opening with a share mode that denies other writers, so two
// windows or programs never write into one file.
#include <cstdio>
#include <string>

namespace halvane
{

struct ExclusiveFile
{
    std::FILE* file = nullptr; // opened for writing; null on failure
    std::string name;          // the name taken, with its suffix when one was needed
    int error = 0;             // errno of the failure
};

// Tries `name` in `folder`, then the suffixes firstSuffix, firstSuffix + 1, ... up to `lastSuffix`. A failure other
// than an existing name ends the search.
ExclusiveFile CreateExclusive(const std::string& folder, const std::string& name, int firstSuffix, int lastSuffix);

} // namespace halvane
