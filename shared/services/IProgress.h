#pragma once
// What a long operation needs of a progress window. Plug-ins and host code
// hold this interface only, so that tests can script the user's answers.
#include <functional>
#include <memory>
#include <string>

class QWidget;
class QAbstractButton;

namespace halvane
{

struct ProgressOptions
{
    QWidget* parent = nullptr;
    std::string title = "Progress";
    bool smooth = false;
    bool showBar = true;
    bool marquee = false;
    // Empty keeps the default " Cancel ".
    std::string cancelText;
};

class IProgress
{
  public:
    virtual ~IProgress() = default;

    virtual void SetWindowSize(int textLines, int width, int extraOffset = 0) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // False when the window no longer exists.
    virtual bool SetText(const std::string& text) = 0;
    // printf-style; the result is cut at 511 characters.
    bool SetText(const char* format, ...) __attribute__((format(printf, 2, 3)));

    virtual void SetRange(int lower, int upper, int step = 1) = 0;
    virtual int SetStep(int step) = 0;
    virtual int SetPos(int position) = 0;
    virtual int StepIt() = 0;

    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Shows the window and blocks input to every other window until it is destroyed.
    virtual bool GoModal() = 0;
    // Handles what is pending for the user interface; Cancel (button or, when asked,
    // Escape) sets the cancelled flag. Returns false once cancelled.
    virtual bool PeekAndPump(bool cancelOnEscape = true) = 0;

    virtual bool Cancelled() const = 0;
    virtual void ResetCancel() = 0;
    virtual bool RetryRequested() const = 0;
    // Hiding also clears a pending retry request.
    virtual void HideRetry(bool hide) = 0;
    // Steps that must not be interrupted switch Cancel off.
    virtual void EnableCancel(bool enable) = 0;
    virtual void SetMarqueeStyle() = 0;
    virtual void ClearMarqueeStyle() = 0;
    // A caller-owned check box shown in the window; the window toggles it on clicks.
    virtual void SetCheckBox(QAbstractButton* box) = 0;
};

using ProgressFactory = std::function<std::unique_ptr<IProgress>(const ProgressOptions&)>;

// The window is created at once but shown only by Show, GoModal, SetPos or StepIt.
std::unique_ptr<IProgress> CreateProgress(const ProgressOptions& options = {});
// Installs another maker (tests); an empty one restores the real window. Returns the previous.
ProgressFactory SetProgressFactory(ProgressFactory factory);

} // namespace halvane
