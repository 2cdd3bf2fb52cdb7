/*
 * Shows and edits a node's calibration, one row per channel. RunCalibrationCoefficients builds the
 * dialog, and Initialize must succeed before it is shown, since it reads the model, sets the
 * channel count and copies the calibrations into the node object that showRows displays. Signals
 * from the fields collect row numbers in m_edited, with m_showing holding them off while a load
 * fills the fields. OnBnClickedApply writes those edited rows whose values differ from the node
 * object, then updates it. Loading and applying each open their own connection and close it again,
 * on failure too.
 */
#include "config/channel/CChannelActionsDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>
#include <vector>

#include "EepromRetry.h"
#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "plugin/CommandIds.h"
#include "services/IProgress.h"
#include "tables/NodeModelTables.h"
#include "tables/UnitTables.h"
#include "ui/CEditNumericFloat.h"
#include "ui/ReadOnlyEdit.h"

using namespace pellum::config;
using halvane::IProgress;

namespace
{
constexpr int kPageTries = 3;
constexpr int kEquationIds[8] = {11327, 11328, 11329, 11330, 11337, 11339, 11340, 11341};
constexpr int kUnitIds[8] = {11326, 11331, 11332, 11333, 11338, 11342, 11343, 11344};
constexpr int kOffsetIds[8] = {11325, 11334, 11335, 11336, 11345, 11346, 11347, 11348};

void say(IProgress& progress, const std::string& text)
{
    progress.SetText(text);
    progress.StepIt();
    progress.PeekAndPump();
}

// Lists whose entries show in the order of their texts, as sorted lists do.
void addSorted(QComboBox* combo, const QString& text, int data)
{
    int at = 0;
    while (at < combo->count() && QString::compare(combo->itemText(at), text, Qt::CaseInsensitive) < 0)
        ++at;
    combo->insertItem(at, text, data);
}

int dataOf(const QComboBox* combo)
{
    // No selection reads as 0, which is also the code of "None"; a caller that must tell them
    // apart looks at currentIndex first.
    return combo->currentIndex() < 0 ? 0 : combo->currentData().toInt();
}
} // namespace

CChannelActionsDlg::CChannelActionsDlg(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle("Calibration Coefficients");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const char* headers[] = {"Ch", "Equation", "", "Unit", "Slope", "Offset"};
    for (int c = 0; c < 6; ++c)
        grid->addWidget(new QLabel(headers[c], this), 0, c);
    std::vector<int> units;
    GetKindUnits(UNIT_KIND_CUSTOM, units);
    // All eight rows are built here, before the channel count is known; showRows hides the ones
    // the node lacks.
    for (int i = 0; i < 8; ++i)
    {
        ChannelControls& row = m_rows[static_cast<std::size_t>(i)];
        row.number = new QLabel(QString::number(i + 1), this);
        row.number->setAlignment(Qt::AlignCenter);
        row.number->setObjectName(QString::number(32803 + i));
        row.equation = new QComboBox(this);
        row.equation->setObjectName(QString::number(kEquationIds[i]));
        for (const auto& [text, code] :
             {std::pair{"None", 0}, {"Standard", 4}, {"Legacy Strain", 1}, {"Legacy Acceleration", 2}})
            addSorted(row.equation, text, code);
        row.equationText = new QLineEdit(this);
        halvane::ShowAsReadOnly(row.equationText);
        row.equationText->setObjectName(QString::number(41017 + i));
        row.unit = new QComboBox(this);
        row.unit->setObjectName(QString::number(kUnitIds[i]));
        for (int u : units)
            addSorted(row.unit, QString::fromStdString(GetUnitSymbol(u)), u);
        row.slope = new CEditNumericFloat(this);
        row.slope->setObjectName(QString::number(11300 + i));
        row.offset = new CEditNumericFloat(this);
        row.offset->setObjectName(QString::number(kOffsetIds[i]));
        grid->addWidget(row.number, i + 1, 0);
        grid->addWidget(row.equation, i + 1, 1);
        grid->addWidget(row.equationText, i + 1, 2);
        grid->addWidget(row.unit, i + 1, 3);
        grid->addWidget(row.slope, i + 1, 4);
        grid->addWidget(row.offset, i + 1, 5);
        connect(row.equation, &QComboBox::currentIndexChanged, this, [this, i] { showEquationText(i); });
        // A row counts as edited once the user changes any of its fields after the load.
        auto edited = [this, i]
        {
            // Filling the fields from the node emits the same signals as the user's changes, so
            // they are ignored while m_showing is set.
            if (!m_showing)
                m_edited.insert(i);
        };
        connect(row.equation, &QComboBox::currentIndexChanged, this, edited);
        connect(row.unit, &QComboBox::currentIndexChanged, this, edited);
        connect(row.slope, &QLineEdit::textEdited, this, edited);
        connect(row.offset, &QLineEdit::textEdited, this, edited);
        connect(row.slope, &QLineEdit::textChanged, this, edited);
        connect(row.offset, &QLineEdit::textChanged, this, edited);
    }
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton("OK", this);
    m_cancel = new QPushButton("Cancel", this);
    m_apply = new QPushButton("Apply", this);
    for (QPushButton* b : {m_ok, m_cancel, m_apply})
    {
        // Without this, Enter in one of the edits could press a button, and so write or close the
        // dialog half way through the typing.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &CChannelActionsDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CChannelActionsDlg::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { OnBnClickedApply(); });
}

// Tries the whole page first and falls back to single reads when that fails. Both ways settle the
// model type, then the channel count, then the calibrations, in that order, because the count
// depends on the model and decides how many blocks are read.
bool CChannelActionsDlg::Initialize()
{
    CNode* n = m_node;
    auto progress = pellum::OpenNodeProgress(this, "Loading information", 37);
    progress->SetText(std::string("Loading information"));
    auto fail = [&]
    {
        CloseNodeLink(n, LinkClose::Each);
        return false;
    };
    say(*progress, "Opening connection");
    if (n->OpenPorts() != 0)
        return fail();
    progress->PeekAndPump();
    say(*progress, "Testing link");
    if (n->VerifyBasestations(kDialogVerifyRetries) != 0 || progress->Cancelled())
        return fail();

    std::array<std::uint16_t, NODE_PAGE_WORDS> page{};
    say(*progress, "Attempting page download.");
    bool downloaded = false;
    for (int i = 0; i < kPageTries && !downloaded; ++i)
        downloaded = n->DownloadPage(0, page.data()) == 0;
    auto modelFrom = [](std::uint16_t family, std::uint16_t option, std::uint16_t legacy)
    {
        // With these three family values the model is looked up by the legacy number at location
        // 112 instead of the family and option at 46 and 48.
        if (family == 0 || family == 0xAAAA || family == 0xFFFF)
            return FindModelTypeByLegacyNumber(legacy);
        return FindModelTypeByOption(family, option);
    };
    std::array<SChannelCalibration, 8> read{};
    if (downloaded)
    {
        // The page is an array of 16-bit words, so byte location 46 is word 23, 48 is word 24 and
        // 112 is word 56.
        const int type = modelFrom(page[46 / 2], page[48 / 2], page[112 / 2]);
        // 0 means the lookup found no model, and the node object keeps the type it had.
        if (type != 0)
            n->m_modelType = type;
        m_channelCount = std::min(8, GetModelChannelCount(n->m_modelType));
        for (int i = 0; i < m_channelCount; ++i)
        {
            // A block is five words: the action code, two words of slope and two of offset, which
            // match the byte offsets 0, 2 and 6 that Apply writes to.
            const std::size_t w = CalibrationBlockLocation(i) / 2u;
            read[static_cast<std::size_t>(i)] =
                CalibrationFromWords(page[w], page[w + 1], page[w + 2], page[w + 3], page[w + 4]);
        }
    }
    else
    {
        say(*progress, "Loading model number");
        std::uint16_t family = 0, second = 0;
        if (pellum::ReadEepromWithRetry(n, 46, &family, progress.get()) != 0)
            return fail();
        // The family decides which location the second read takes, so it has to be read first. The
        // test is the same as in modelFrom and must stay in step with it.
        const bool legacy = family == 0 || family == 0xAAAA || family == 0xFFFF;
        if (pellum::ReadEepromWithRetry(n, legacy ? 112 : 48, &second, progress.get()) != 0)
            return fail();
        const int type = legacy ? FindModelTypeByLegacyNumber(second) : FindModelTypeByOption(family, second);
        if (type != 0)
            n->m_modelType = type;
        m_channelCount = std::min(8, GetModelChannelCount(n->m_modelType));
        for (int i = 0; i < m_channelCount; ++i)
        {
            say(*progress, "Loading Calibration Coefficients on channel " + std::to_string(i + 1) + ".");
            std::uint16_t words[5] = {};
            for (int k = 0; k < 5; ++k)
                if (pellum::ReadEepromWithRetry(n, CalibrationBlockLocation(i) + 2 * k, &words[k], progress.get()) != 0)
                    return fail();
            read[static_cast<std::size_t>(i)] = CalibrationFromWords(words[0], words[1], words[2], words[3], words[4]);
        }
    }
    // Copied only once the reads have all succeeded, so a failed read leaves the node object's
    // calibrations as they were, though its model type may already be the new one.
    for (int i = 0; i < m_channelCount; ++i)
        n->m_channels.m_calibrations[static_cast<std::size_t>(i)] = read[static_cast<std::size_t>(i)];
    say(*progress, "Closing connection");
    if (CloseNodeLink(n, LinkClose::Ordered) != 0)
    {
        CloseNodeLink(n, LinkClose::Ordered);
        return false;
    }
    showRows();
    return true;
}

void CChannelActionsDlg::showRows()
{
    // Raised before the fields are filled and lowered after the last one; a return in between
    // would leave later edits unrecorded.
    m_showing = true;
    for (int i = 0; i < 8; ++i)
    {
        ChannelControls& row = m_rows[static_cast<std::size_t>(i)];
        const bool shown = i < m_channelCount;
        for (QWidget* w : {static_cast<QWidget*>(row.number), static_cast<QWidget*>(row.equation),
                           static_cast<QWidget*>(row.equationText), static_cast<QWidget*>(row.unit),
                           static_cast<QWidget*>(row.slope), static_cast<QWidget*>(row.offset)})
            w->setVisible(shown);
        if (!shown)
            continue;
        const SChannelCalibration& cal = m_node->m_channels.m_calibrations[static_cast<std::size_t>(i)];
        // findData gives -1 for a code the list lacks, which leaves the box without a selection;
        // Apply then keeps the stored code.
        row.equation->setCurrentIndex(row.equation->findData(cal.equation));
        row.unit->setCurrentIndex(row.unit->findData(cal.unit));
        row.slope->ShowFloat(cal.slope);
        row.offset->ShowFloat(cal.offset);
        // Called directly, as the box emits no signal when the index it is given is the one it
        // already has.
        showEquationText(i);
    }
    m_showing = false;
    adjustSize();
}

void CChannelActionsDlg::showEquationText(int i)
{
    ChannelControls& row = m_rows[static_cast<std::size_t>(i)];
    switch (dataOf(row.equation))
    {
    case 1:
        row.equationText->setText("y=m(x+b)");
        break;
    case 2:
        row.equationText->setText("y=(x+b)/m");
        break;
    case 4:
        row.equationText->setText("y=mx+b");
        break;
    // Code 0 comes here, both for "None" and for a box without a selection.
    default:
        row.equationText->setText("y=x");
        break;
    }
}

int CChannelActionsDlg::OnBnClickedApply()
{
    CNode* n = m_node;
    n->m_changesNoted = false;
    auto progress = pellum::OpenNodeProgress(this, "Saving information", 30);
    auto fail = [&]
    {
        CloseNodeLink(n, LinkClose::Each);
        return -1;
    };
    say(*progress, "Opening connection");
    if (n->OpenPorts() != 0)
        return fail();
    say(*progress, "Testing link");
    if (n->VerifyBasestations(kDialogVerifyRetries) != 0)
        return fail();
    // Only rows the user edited; an equation or unit that no list holds stays as the node has it.
    for (int i : std::set<int>(m_edited))
    {
        // The loop runs over a copy of the set, because erasing a written row from m_edited would
        // otherwise invalidate the iterator in use. Rows past the channel count are hidden and
        // have no values loaded from the node.
        if (i >= m_channelCount)
            continue;
        const ChannelControls& row = m_rows[static_cast<std::size_t>(i)];
        SChannelCalibration& stored = n->m_channels.m_calibrations[static_cast<std::size_t>(i)];
        SChannelCalibration cal(row.equation->currentIndex() < 0 ? stored.equation : dataOf(row.equation),
                                row.unit->currentIndex() < 0 ? stored.unit : dataOf(row.unit));
        cal.slope = static_cast<float>(row.slope->GetValue());
        cal.offset = static_cast<float>(row.offset->GetValue());
        // A row changed and then changed back costs no write; it stays in m_edited and is compared
        // again next time.
        if (cal == stored)
            continue;
        const std::uint16_t at = CalibrationBlockLocation(i);
        // The writes stop at the first failure, so the node may then hold a new action code with
        // the old slope or offset. The stored copy and the m_edited entry are updated only after
        // all three succeed, so the next Apply still sees a difference and writes the whole row
        // again.
        if (pellum::WriteEepromAndNotify(n, at, static_cast<std::uint16_t>(cal.GetActionCode()), progress.get()) != 0 ||
            pellum::WriteEepromFloatAndNotify(n, at + 2, cal.slope, progress.get()) != 0 ||
            pellum::WriteEepromFloatAndNotify(n, at + 6, cal.offset, progress.get()) != 0)
            return fail();
        stored = cal;
        m_edited.erase(i);
    }
    // Runs whether or not a row needed writing, as long as no write failed.
    n->RunCommand(nullptr, halvane::commands::ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    progress->SetText(std::string("Closing connection"));
    progress->SetPos(30);
    halvane::ModelPause(std::chrono::milliseconds(250));
    return CloseNodeLink(n, LinkClose::Checked) == 0 ? 0 : -1;
}

void CChannelActionsDlg::accept()
{
    // The write runs while the dialog is still open, since its progress window is opened on the
    // dialog and the values come from its fields.
    OnBnClickedApply();
    QDialog::accept();
}

int RunCalibrationCoefficients(CNode* node, QWidget* parent)
{
    CChannelActionsDlg dialog(node, parent);
    if (!dialog.Initialize())
        return 0;
    dialog.exec();
    return 0;
}
