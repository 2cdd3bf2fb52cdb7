/*
 * Shows a short explanation when the user clicks a "?" link. SyncHelpLink turns the click into a
 * message with a HyperLinkNotification and posts it to its target; whoever receives it passes it
 * to OpenSyncHelp, which checks the notification and runs the box that belongs to the message id.
 * Link and receiver share just that id and the window's pointer value. The boxes differ only in
 * their texts, which fill lays out.
 */
#include "sync/SyncHelpDialogs.h"

#include <QDialogButtonBox>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <memory>

#include "messages/MessageTarget.h"
#include "messages/RegisteredMessages.h"

namespace
{
// The first entry of `lines` becomes the bold heading, and the rest follow as wrapped labels in
// the order given.
void fill(QDialog* box, const char* caption, const char* name, std::initializer_list<const char*> lines)
{
    box->setWindowTitle(caption);
    box->setObjectName(name);
    // Made with the box as parent, the layout becomes the box's own. Labels and buttons added to
    // it are reparented to the box, which deletes them, so none is freed here.
    auto* column = new QVBoxLayout(box);
    bool first = true;
    for (const char* line : lines)
    {
        auto* label = new QLabel(QString::fromUtf8(line));
        label->setWordWrap(true);
        if (first)
        {
            // A changed copy of the label's font keeps its family and size.
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            first = false;
        }
        column->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    column->addWidget(buttons);
    box->setMinimumWidth(420);
}
} // namespace

HyperLinkNotification::~HyperLinkNotification() = default;

CWhatIsLossless::CWhatIsLossless(QWidget* parent) : QDialog(parent)
{
    fill(this, "Lossless", "CWhatIsLossless",
         {"What is Lossless?",
          "-The Lossless feature enables buffering and retransmissions in order to provide 100% packet success rate "
          "under most operating conditions.",
          "Pros:", "-Overcomes intermittent data loss caused by interference or other factors.",
          "-Useful for systems coming in and out of range of the ZUPH base station.", "Cons:",
          "-Possible increase in latency, especially in poor RF environments."});
}

CWhatIsHighCapacity::CWhatIsHighCapacity(QWidget* parent) : QDialog(parent)
{
    fill(this, "High Capacity", "CWhatIsHighCapacity",
         {"What is High Capacity?",
          "-Reduces transmit rates in order to optimize bandwidth and power savings among nodes with slower sample "
          "rates.",
          "Pros:", "-Expands the max network capacity from 127 nodes, to more than 2000 nodes.",
          "-Reduces overall power consumption.", "Cons:",
          "-Increases transmit interval from 1 second to (1 - 16) seconds."});
}

CWhatIsBeacon::CWhatIsBeacon(QWidget* parent) : QDialog(parent)
{
    fill(this, "Enable Beacon on Start", "CWhatIsBeacon",
         {"What is Enable Beacon on Start?",
          "When the \"Start Sampling\" button is pressed, a command is sent to each Node in the network to start "
          "Synchronized Sampling. However, they will not actually start until they hear an initial beacon from a Base "
          "Station.",
          "In most cases, enabling the beacon on the current Base Station, with the start timestamp from the current "
          "PC, is the ideal behavior. However, you may wish to not enable the Beacon on the Base Station in certain "
          "scenarios, such",
          "as with a ZUPH-1000 that may already have an active Beacon started from a GPS time source."});
}

// The link keeps plain pointers and owns neither target nor window. A target that is not null must
// live as long as the link can be clicked.
SyncHelpLink::SyncHelpLink(const QString& toolTip, MessageId message, halvane::MessageTarget* target,
                           QWidget* window, QWidget* parent)
    : QLabel("<a href=\"#\">?</a>", parent), m_message(message), m_target(target), m_window(window)
{
    setToolTip(toolTip);
    // The anchor serves for its look alone: without text interaction QLabel follows no link, and
    // the click is handled in mouseReleaseEvent.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setCursor(Qt::PointingHandCursor);
}

void SyncHelpLink::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // A null target makes the link do nothing; other buttons get just the label's own handling.
    if (event->button() != Qt::LeftButton || !m_target)
        return;
    // The window travels as a number and is only compared by OpenSyncHelp, never turned back into
    // a pointer there.
    halvane::Message message(m_message, 0, 0,
                             std::make_unique<HyperLinkNotification>(1, reinterpret_cast<std::uintptr_t>(m_window)));
    m_target->post(std::move(message));
}

std::intptr_t OpenSyncHelp(QWidget* dialog, halvane::Message& message)
{
    auto* note = message.payloadAs<HyperLinkNotification>();
    // A message passes when it carries this payload, a click code and either this dialog's address
    // or the value for any window. A click meant for another dialog gives 0 and opens nothing.
    if (!note || note->code != 1 ||
        (note->target != reinterpret_cast<std::uintptr_t>(dialog) && note->target != kHyperLinkAnyWindow))
        return 0;
    std::unique_ptr<QDialog> box;
    if (message.id == WhatIsLosslessCallbackMessage)
        box = std::make_unique<CWhatIsLossless>(dialog);
    else if (message.id == WhatIsHighCapCallbackMessage)
        box = std::make_unique<CWhatIsHighCapacity>(dialog);
    else if (message.id == WhatIsBeaconCallbackMessage)
        box = std::make_unique<CWhatIsBeacon>(dialog);
    else
        return 0;
    // Blocks in its own event loop until the user closes the box, so the 1 is returned after that.
    // The box is then deleted on return, not kept until its parent goes.
    box->exec();
    return 1;
}
