#pragma once
// The firmware upgrade of one node, without its window: the start-up checks (link, boot loader, firmware, model),
// the choice of the image (a firmware package or a raw Intel HEX file) and the write procedure that prepares the
// node's boot loader, writes the image page by page, restarts the node and reports the version it comes back with.
#include <cstdint>
#include <chrono>
#include <string>

#include "firmware/NodeFirmwarePackage.h"
#include "version/SVersionNumber.h"

class CNode;
namespace halvane
{
class IProgress;
class CZipPackage;
} // namespace halvane

namespace pellum::firmware
{
// What the dialog shows; the logic tells it.
class INodeFirmwareView
{
  public:
    virtual ~INodeFirmwareView() = default;
    virtual void ShowBootloaderVersion(const std::string& text) = 0;
    virtual void ShowFirmwareVersion(const std::string& text) = 0;
    virtual void ShowNodeType(const std::string& text) = 0;
    virtual void ShowPath(const std::string& path) = 0;
    // The status line in place of the package version label; red for a fault.
    virtual void ShowStatus(const std::string& text, bool red) = 0;
    // The package version label, the status line hidden.
    virtual void ShowPackageVersion(const std::string& text) = 0;
    virtual void EnableWrite(bool enable) = 0;
    virtual void ShowChangeLogButton(bool show) = 0;
    // The start-page edit's text.
    virtual std::string StartPageText() const = 0;
};

inline constexpr int kDefaultStartPage = 0x1CDE;
inline constexpr int kQueriedStartPage = 0x3F00;

// The verdict the boot loader leaves in the low byte of the boot flag after the restart; empty for none.
std::string BootVerdictText(std::uint16_t bootFlag);

class NodeFirmwareUpgrade
{
  public:
    NodeFirmwareUpgrade(CNode* node, bool fullMode, INodeFirmwareView& view);

    // The start-up checks; false ends the dialog (the link closed, any box already shown).
    bool StartUp();
    // The remembered path (full mode) is shown and loaded.
    void LoadRememberedPath();
    // Loads the file: a raw hex file by its ".hex" ending, else a firmware package.
    void LoadFile(const std::string& path);
    // The chosen path, remembered for next time and loaded.
    void FileChosen(const std::string& path);
    // The write procedure; "Write".
    void Write();

    bool FullMode() const { return m_fullMode; }
    const std::string& Path() const { return m_path; }
    const std::string& ChangeLog() const { return m_changeLog; }
    const std::string& HexImage() const { return m_hexImage; }
    SVersionNumber BootloaderVersion() const { return m_bootloaderVersion; }
    SVersionNumber FirmwareVersion() const { return m_firmwareVersion; }
    int ModelNumber() const { return m_modelNumber; }
    // The text of the last result box (tests and the log).
    const std::string& LastResult() const { return m_lastResult; }
    bool WriteEnabled() const { return m_writeEnabled; }

  private:
    // The write procedure's phases, in their order; each that returns false has ended the run and shown why.
    struct WriteRun;
    bool writableStartPage(int* startPage);
    bool openLink(WriteRun& run);
    bool eraseNode(WriteRun& run);
    bool writeImage(WriteRun& run);
    bool writeBootOptions(WriteRun& run);
    bool restartNode(WriteRun& run);
    bool awaitVerdict(WriteRun& run, std::string* verdict);
    void reportVersion(WriteRun& run, const std::string& verdict);

    bool checkBootloader(halvane::IProgress& progress);
    void chooseEntry(const std::string& description, halvane::CZipPackage& package);
    void enableWrite(bool enable);
    void status(const std::string& text, bool red = true);

    CNode* m_node;
    bool m_fullMode;
    INodeFirmwareView& m_view;
    std::string m_path;
    int m_modelNumber = 0;
    SVersionNumber m_bootloaderVersion;
    SVersionNumber m_firmwareVersion;
    std::string m_changeLog;
    std::string m_hexImage;
    std::chrono::steady_clock::time_point m_writeStart{};
    bool m_writeEnabled = false;
    std::string m_lastResult;
};
} // namespace pellum::firmware
