#pragma once
// The three small boxes that explain the network options of the synchronized sampling window, and the "?" link
// beside each option that asks for its box.
#include <QDialog>
#include <QLabel>
#include <cstdint>

#include "messages/Message.h"

namespace halvane
{
class MessageTarget;
}

// The link's notification: the code of what happened (1 is a click) and the window it is meant for; 0xFFFF is
// every window.
class HyperLinkNotification : public halvane::MessagePayload
{
  public:
    HyperLinkNotification(int notifyCode, std::uintptr_t targetWindow) : code(notifyCode), target(targetWindow) {}
    ~HyperLinkNotification() override;
    int code;
    std::uintptr_t target;
};

inline constexpr std::uintptr_t kHyperLinkAnyWindow = 0xFFFF;

class CWhatIsLossless : public QDialog
{
  public:
    explicit CWhatIsLossless(QWidget* parent);
};

class CWhatIsHighCapacity : public QDialog
{
  public:
    explicit CWhatIsHighCapacity(QWidget* parent);
};

class CWhatIsBeacon : public QDialog
{
  public:
    explicit CWhatIsBeacon(QWidget* parent);
};

// A "?" with a tool tip; a click sends `message` with a click notification for `window` to the target.
class SyncHelpLink : public QLabel
{
  public:
    SyncHelpLink(const QString& toolTip, MessageId message, halvane::MessageTarget* target, QWidget* window,
                 QWidget* parent);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    MessageId m_message;
    halvane::MessageTarget* m_target;
    QWidget* m_window;
};

// Opens the box of `message` for a click meant for `dialog`; 1 when it did, 0 for anything else.
std::intptr_t OpenSyncHelp(QWidget* dialog, halvane::Message& message);
