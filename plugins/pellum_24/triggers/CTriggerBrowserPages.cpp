/*
 * Builds and fills the detail pages of the trigger browser for a node, a session and a trigger.
 * Each constructor calls group for the titled box with its form layout, then addField for each
 * row; the value labels are named after numeric ids, and Fill finds them by these names. An id
 * used in Fill must therefore have been added by the same page's constructor. Ids may repeat
 * between pages, as 11132 does, because the search covers only the page's own children. Fill
 * leaves a page as it was when the object is of another kind.
 */
#include "triggers/CTriggerBrowserPages.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "datalog/TriggerFileSink.h"

namespace
{
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

QFormLayout* group(QWidget* page, const QString& title)
{
    auto* box = new QGroupBox(title, page);
    auto* form = new QFormLayout(box);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    layout->addStretch();
    return form;
}
} // namespace

// Gives an empty string for an id that has no label on this page.
QString CTriggerBrowserPage::FieldText(int id) const
{
    const auto* field = findChild<QLabel*>(QString::number(id));
    return field ? field->text() : QString();
}

QLabel* CTriggerBrowserPage::addField(const QString& label, int id)
{
    // Finds the form that group created, so group must run before the first field is added.
    auto* form = findChild<QFormLayout*>();
    auto* value = new QLabel(this);
    value->setObjectName(QString::number(id));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(label, value);
    return value;
}

CTriggerBrowserNode::CTriggerBrowserNode(QWidget* parent) : CTriggerBrowserPage(parent)
{
    group(this, "Node Information");
    addField("Model:", 11137);
    addField("Serial Number:", 11012);
    addField("Microcontroller:", 11138);
    addField("Radio:", 11139);
    addField("Address:", 11019);
    addField("Memory Size:", 11141);
}

void CTriggerBrowserNode::Fill(const STriggerObject& object)
{
    if (!object.node)
        return;
    const STriggerNode& n = *object.node;
    findChild<QLabel*>("11137")->setText(text(n.model));
    findChild<QLabel*>("11012")->setText(text(n.serialNumber));
    findChild<QLabel*>("11138")->setText(text(n.microcontroller));
    findChild<QLabel*>("11139")->setText(text(n.radio));
    findChild<QLabel*>("11019")->setText(QString::number(n.address));
    findChild<QLabel*>("11141")->setText(text(n.memorySize));
}

CTriggerBrowserSession::CTriggerBrowserSession(QWidget* parent) : CTriggerBrowserPage(parent)
{
    group(this, "Session Information");
    addField("Download Date:", 11132);
    addField("Triggers:", 11129);
    addField("Transmit Port:", 11131);
    addField("Receive Port:", 11130);
}

void CTriggerBrowserSession::Fill(const STriggerObject& object)
{
    if (!object.session)
        return;
    const STriggerSession& s = *object.session;
    findChild<QLabel*>("11132")->setText(text(pellum::SessionDateText(s.downloadDate)));
    findChild<QLabel*>("11129")->setText(QString::number(s.numberOfTriggers));
    findChild<QLabel*>("11131")->setText(QString::number(s.transmitPort));
    findChild<QLabel*>("11130")->setText(QString::number(s.receivePort));
}

CTriggerBrowserTrigger::CTriggerBrowserTrigger(QWidget* parent) : CTriggerBrowserPage(parent)
{
    group(this, "Trigger Information");
    addField("Trigger ID:", 11128);
    addField("Trigger Sequence:", 11132);
    addField("Sample Rate:", 11064);
    addField("Sweeps:", 11133);
    addField("Active Channels:", 11033);
    addField("File Path:", 11131);
    m_openTrigger = new QPushButton("Open Trigger", this);
    m_openTrigger->setObjectName("11141");
    m_openFolder = new QPushButton("Open Folder", this);
    m_openFolder->setObjectName("11140");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_openTrigger);
    buttons->addWidget(m_openFolder);
    buttons->addStretch();
    // group left the box at index 0 and the stretch at index 1, so inserting at 1 puts the buttons
    // right under the box. The cast holds because group installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertLayout(1, buttons);
    connect(m_openTrigger, &QPushButton::clicked, this,
            [this]
            {
                if (onOpenTrigger)
                    onOpenTrigger(m_trigger);
            });
    connect(m_openFolder, &QPushButton::clicked, this,
            [this]
            {
                if (onOpenFolder)
                    onOpenFolder(m_trigger);
            });
}

void CTriggerBrowserTrigger::Fill(const STriggerObject& object)
{
    if (!object.trigger)
        return;
    // Copied, so the buttons still have a whole trigger to pass on whatever becomes of the object
    // given here.
    m_trigger = *object.trigger;
    const STrigger& t = m_trigger;
    // A clock frequency of 0 means the details are not known; id, sequence and sweeps then read
    // "-" instead of a number.
    const bool known = t.clockFrequency != 0;
    findChild<QLabel*>("11128")->setText(known ? QString::number(t.triggerId) : "-");
    findChild<QLabel*>("11132")->setText(known ? QString::number(t.downloadSequence) : "-");
    findChild<QLabel*>("11064")->setText(text(pellum::SampleRateText(t.clockFrequency)));
    // With 100 sweeps and a note the field reads "100 (note text)"; the note is added to a "-" as
    // well.
    QString sweeps = known ? QString::number(t.numberOfSweeps) : "-";
    // A download cut short kept its file and says in its last line how much of the trigger it holds.
    if (const auto note = halvane::ReadCutShortNote(t.FullPath()))
        sweeps += " (" + QString::fromStdString(*note) + ")";
    findChild<QLabel*>("11133")->setText(sweeps);
    findChild<QLabel*>("11033")->setText(text(pellum::ActiveChannelsText(t.channelMask)));
    findChild<QLabel*>("11131")->setText(text(pellum::BrokenPathText(t.FullPath())));
}

// Measures each path broken into lines just as Fill will show it, in the label's own font. Width
// and height grow separately: texts of 300 by 40 and 250 by 60 reserve 300 by 60, so each listed
// path fits.
void CTriggerBrowserTrigger::ReserveRoomForPaths(const std::vector<std::string>& paths)
{
    auto* field = findChild<QLabel*>("11131");
    const QFontMetrics metrics(field->font());
    QSize room;
    for (const std::string& path : paths)
        room = room.expandedTo(metrics.size(0, text(pellum::BrokenPathText(path))));
    field->setMinimumSize(room);
}
