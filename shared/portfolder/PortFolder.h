#pragma once
// The port folder: COM<n> links to the pseudo-terminals that the simulator and
// the bridge serve. Kept free of Qt and of the shared library so that both of
// those programs can link it on its own.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvane::portfolder
{

// $HALVANE_PORT_DIR, else $XDG_RUNTIME_DIR/halvane/ports, else
// halvane-<user>/ports in the shared temporary folder. Not created.
std::filesystem::path folder();

// Creates the folder (mode 0700) when missing; throws std::system_error,
// also when the folder in the shared temporary folder is not ours alone.
std::filesystem::path ensureFolder();

struct PortLink
{
    int number = 0;                 // n of COM<n>
    std::filesystem::path link;     // the COM<n> entry
    std::filesystem::path target;   // the device it points to
};

// Every live COM<n> link, in ascending number order. A link is live while
// the process that claimed it holds its lock and the link still leads to the
// device it claimed; any other link is stale: it is removed, never listed.
std::vector<PortLink> list();

// The device behind COM<number>, when its link is live.
std::optional<std::filesystem::path> resolve(int number);

// Claims the lowest free number >= first (numbers in `taken` count as used,
// for ports the caller knows of elsewhere) by creating COM<n> -> target under
// an exclusive lock on the folder; the link stays live until release() or
// the end of this process. A stale link is replaced. Returns the number;
// throws std::system_error when the folder cannot be used.
int claim(const std::filesystem::path& target, int first = 1, const std::vector<int>& taken = {});

// Claims exactly COM<number>; false when a live link holds it.
bool claimNumber(int number, const std::filesystem::path& target);

// Removes COM<number> when it still points to target.
void release(int number, const std::filesystem::path& target);

// Parses "COM<n>" (case-insensitive); nullopt for anything else.
std::optional<int> parseComName(const std::string& name);

} // namespace halvane::portfolder
