/*
 * Lets the firmware upgrade logic run without a window or a package on disk. The view stores the
 * latest value passed to each control and also keeps every status text in order, so a test can
 * check steps that were overwritten later. The package has to be opened first, then unlocked if it
 * has a password, before entries can be extracted.
 */
#pragma once
// Stand-ins for the firmware-upgrade dialog's controls and for a package file, and a package description.
#include <map>
#include <string>
#include <vector>

#include "firmware/BaseFirmwareUpgrade.h"
#include "firmware/FirmwarePackage.h"

namespace halvane::test
{
using halvane::station::IFirmwarePackage;
using halvane::station::IFirmwareUpgradeView;

struct RecordingUpgradeView final : IFirmwareUpgradeView
{
    void SetStatus(const std::string& text, bool error) override
    {
        status = text;
        statusIsError = error;
        statuses.push_back(text);
    }
    void SetPackageVersionText(const std::string& text) override { packageVersion = text; }
    void SetDeviceVersionText(const std::string& text) override { deviceVersion = text; }
    void EnableWrite(bool enable) override { writeEnabled = enable; }
    void ShowChangelog(bool show) override { changelogShown = show; }
    QWidget* Window() override { return nullptr; }

    std::string status, packageVersion, deviceVersion;
    std::vector<std::string> statuses;
    bool statusIsError = false, writeEnabled = false, changelogShown = false;
};

// A package held in memory: the entries by name, and the one password that opens it (empty: none).
struct MemoryPackage final : IFirmwarePackage
{
    std::map<std::string, std::string> entries;
    std::string password;
    bool open = false, locked = false;
    bool Open(const std::string& path) override
    {
        open = path == "memory.zhex";
        // Opening again locks a protected package again, even after an earlier unlock.
        locked = !password.empty();
        return open;
    }
    bool IsProtected() const override { return locked; }
    bool OpenWithPassword(const std::string& tried) override
    {
        if (locked && tried == password)
            locked = false;
        // The result tells whether the package is still locked: false means the password fitted or
        // none was needed, true means it was wrong.
        return locked;
    }
    bool ExtractFile(const std::string& name, std::string& out) const override
    {
        auto it = entries.find(name);
        // On failure the caller's buffer keeps its old content.
        if (!open || locked || it == entries.end())
            return false;
        out = it->second;
        return true;
    }
};

inline std::string FirmwareDescription(const std::string& firmware)
{
    return "<FirmwareUpdates ZhexVersion=\"4\">" + firmware + "</FirmwareUpdates>";
}

} // namespace halvane::test
