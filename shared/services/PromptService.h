#pragma once
// Message boxes go through one service, so that tests answer them from a
// script instead of a user.
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace halvane
{

enum class PromptButtons
{
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel,
    RetryCancel,
    AbortRetryIgnore,
    None, // only the request's own buttons; closing the box answers Cancel
};

enum class PromptIcon
{
    None,
    Information,
    Question,
    Warning,
    Error,
};

enum class PromptAnswer
{
    Ok,
    Cancel,
    Yes,
    No,
    Retry,
    Abort,
    Ignore,
    Custom, // one of the request's own buttons; see PromptReply::customIndex
};

struct PromptRequest
{
    QWidget* parent = nullptr;
    std::string title; // empty: the program's name
    std::string text;
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
    // Buttons of the caller's own, shown after the standard ones.
    std::vector<std::string> customButtons;
    // A check box under the text ("Don't ask again"); empty: none.
    std::string checkBoxText;
    bool checkBoxChecked = false;
    // The button Enter presses; none: the box's own choice (the first of Ok, Yes, Retry).
    std::optional<PromptAnswer> defaultAnswer;
};

struct PromptReply
{
    PromptAnswer answer = PromptAnswer::Cancel;
    int customIndex = -1;
    bool checked = false;
};

class IPromptService
{
  public:
    virtual ~IPromptService() = default;
    virtual PromptReply ask(const PromptRequest& request) = 0;
};

PromptReply Prompt(const PromptRequest& request);
PromptAnswer Prompt(QWidget* parent, const std::string& text, const std::string& title,
                    PromptButtons buttons = PromptButtons::Ok, PromptIcon icon = PromptIcon::None);

// A box for the user that the calling thread does not wait for: a reader or worker thread that holds a lock must
// not wait on the user-interface thread. Shown on that thread with an OK button; without an application, dropped.
void PromptLater(const std::string& text, const std::string& title, PromptIcon icon);

// Replaces the service (tests); null restores the message box. Returns the previous one (null for the default).
IPromptService* SetPromptService(IPromptService* service);

// The answer a closed box gives when it has no Cancel button to stand for the close.
PromptAnswer EscapeAnswer(PromptButtons buttons);

} // namespace halvane
