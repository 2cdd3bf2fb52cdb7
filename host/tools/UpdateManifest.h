#pragma once
// The update manifest (version.xml) the update check fetches: the newest version, the installer's address and its
// size text. It comes from the network, so every field is checked before anything of it is shown or handed on.
#include <optional>
#include <string>
#include <string_view>

namespace halvane
{
struct SProductVersion
{
    int major = 0;
    int minor = 0;
    int revision = 0;
};

// Newer by major, then minor, then revision.
bool IsNewerVersion(const SProductVersion& candidate, const SProductVersion& running);
// "v%i.%i.%i".
std::string VersionText(const SProductVersion& version);

struct UpdateManifest
{
    SProductVersion version;
    std::string fileLocation; // an http or https address with a host
    std::string fileSize;     // shown as it is
};

enum class ManifestOutcome
{
    Ok,
    NotXml,
    MissingElement, // or an element whose value cannot be used
};

struct ManifestParse
{
    ManifestOutcome outcome = ManifestOutcome::NotXml;
    UpdateManifest manifest;
};

// The root's children Major, Minor, Revision, FileLocation and FileSize, each looked for after the one before.
ManifestParse ParseUpdateManifest(std::string_view text);

// The leading number of a text: blanks, an optional sign, the digits; 0 without digits (saturated at the int range).
int LeadingInteger(std::string_view text);
} // namespace halvane
