/*
 * Holds two small dialogs, one that tries out and sets the read timeout of the connection, and one
 * that writes the region to the base station and keeps its transmit power within that region's
 * limit. In the first, the typed text passes through editValue, which clamps it, before a test or
 * an apply uses it; typing disables Apply until a test succeeds. In the second, Initialize reads
 * the stored region and WriteLockOptions writes the chosen one. Each operation opens the port for
 * itself and closes it before it ends.
 */
#include "config/CConfigTimeout.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "BaseEepromMap.h"
#include "model/CBasestation.h"
#include "model/Pause.h"
#include "tables/OptionTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

using namespace halvane;
using namespace halvane::station;
using namespace std::chrono_literals;

namespace
{
// Both limits are in milliseconds and serve the clamp in editValue as well as the range text in
// the dialog, so the two cannot drift apart.
constexpr int kMinTimeout = 10;
constexpr int kMaxTimeout = 30000;

// Returns the window set up at position 0 but not yet modal: the caller calls GoModal itself and
// advances it up to upper.
std::unique_ptr<IProgress> openProgress(QWidget* parent, const char* title, int upper, int lines, const char* text)
{
    ProgressOptions options;
    options.parent = parent;
    options.title = title;
    std::unique_ptr<IProgress> progress = CreateProgress(options);
    progress->SetRange(0, upper, 1);
    progress->SetPos(0);
    progress->SetWindowSize(lines, 390);
    progress->SetText(std::string(text));
    return progress;
}

// Open and verify, each up to four times, as the lock dialog reaches the base station.
bool reach(CBasestation* base)
{
    bool opened = false;
    for (int attempt = 0; attempt < 4 && !opened; ++attempt)
        opened = base->OpenPort() == 0;
    // The port is not closed here on failure; WriteLockOptions does that through its fail helper.
    if (!opened)
        return false;
    bool verified = false;
    for (int attempt = 0; attempt < 4 && !verified; ++attempt)
        verified = base->Verify(nullptr, 4) == 0;
    return verified;
}
} // namespace

CConfigTimeout::CConfigTimeout(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base)
{
    setWindowTitle("Configure Timeout");
    m_edit = new QLineEdit(this);
    m_edit->setObjectName("10017");
    // The pattern accepts digits only but also an empty field, which editValue turns into the
    // minimum. Five characters are enough for 30000 and keep the number well within an int.
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_edit));
    m_edit->setMaxLength(5);
    m_edit->installEventFilter(this);
    m_range = new QLabel(this);
    m_range->setObjectName("10141");
    m_range->setAlignment(Qt::AlignCenter);
    m_result = new QLabel(this);
    m_result->setObjectName("10144");
    m_result->setAlignment(Qt::AlignCenter);
    m_test = new QPushButton("Test Value", this);
    m_test->setObjectName("10056");
    m_test->setAutoDefault(false);
    m_apply = new QPushButton("Apply", this);
    m_apply->setObjectName("1");
    m_apply->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName("2");
    m_cancel->setAutoDefault(false);

    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Timeout:", this);
    label->setObjectName("10142");
    auto* unit = new QLabel("ms", this);
    unit->setObjectName("10143");
    row->addWidget(label);
    row->addWidget(m_edit);
    row->addWidget(unit);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_test);
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_range);
    layout->addWidget(m_result);
    layout->addLayout(buttons);

    m_edit->setText(QString::number(m_base->m_readTimeout));
    m_range->setText(QString::asprintf("Value must be between %d ms and %d ms", kMinTimeout, kMaxTimeout));
    // textEdited is used because it stays silent on setText: neither the initial value nor the
    // correction on focus loss counts as an edit, so Apply is enabled from the start for the
    // current timeout.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { OnTimeoutChanged(); });
    connect(m_test, &QPushButton::clicked, this, [this] { OnTestValue(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CConfigTimeout::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed and still passed on, so the edit gets its own focus handling.
    if (watched == m_edit && event->type() == QEvent::FocusOut)
        OnTimeoutKillFocus();
    return QDialog::eventFilter(watched, event);
}

// The one place where the text becomes a timeout. An empty field converts to 0 and gives 10, "5"
// gives 10 too, and "99999" gives 30000.
int CConfigTimeout::editValue() const
{
    return std::clamp(m_edit->text().toInt(), kMinTimeout, kMaxTimeout);
}

// The last test result no longer belongs to the text in the field, so it is cleared and Apply
// waits for a new test.
void CConfigTimeout::OnTimeoutChanged()
{
    m_result->clear();
    m_apply->setEnabled(false);
}

// Shows the user the value that will really be used: "5" becomes "10" and "0050" becomes "50".
// Apply keeps its state, because editValue gives the same number before and after the correction.
void CConfigTimeout::OnTimeoutKillFocus()
{
    const QString corrected = QString::number(editValue());
    if (m_edit->text() != corrected)
        m_edit->setText(corrected);
}

// Sends one byte, 0x01, and expects exactly that byte back. The purge comes first so that bytes
// left from earlier traffic are not read as the answer.
bool CConfigTimeout::PingBasestation()
{
    const std::uint8_t ping = 0x01;
    std::uint8_t answer = 0;
    std::uint32_t got = 0;
    return m_base->m_comm.Purge() == 0 && m_base->m_comm.Write(&ping, 1) == 0 &&
           m_base->m_comm.Read(&answer, 1, &got) == 0 && got == 1 && answer == 0x01;
}

// Pings the base station with the typed timeout and enables Apply only if a whole series succeeds.
// The timeout is only borrowed: the former one is put back at the end, also after a failure or a
// cancel.
void CConfigTimeout::OnTestValue()
{
    // Kept in a local because a success sets m_baudKnown below. With a known rate there is one
    // series of three pings, otherwise up to two, hence 3 or 6 progress steps.
    const bool baudKnown = m_base->m_baudKnown;
    std::unique_ptr<IProgress> progress =
        openProgress(this, "Testing Timeout", baudKnown ? 3 : 6, 2, "Opening Connection");
    progress->PeekAndPump();
    progress->GoModal();
    m_result->clear();
    m_apply->setEnabled(false);
    const int remembered = m_base->m_readTimeout;
    const int value = editValue();
    // With an unknown rate 921600 is tried first; 115200 follows only if that series fails.
    if (!baudKnown)
        m_base->m_baudRate = 921600;
    m_base->OpenPort();
    m_base->m_readTimeout = value;
    m_base->m_comm.SetReadTimeout(value);

    bool cancelled = false;
    // Up to three pings, ending at the first that fails.
    auto series = [&](const char* first)
    {
        bool ok = false;
        for (int n = 1; n <= 3; ++n)
        {
            progress->StepIt();
            // Only the first ping uses the caller's text. In the second round n is 2, so the text
            // reads "Ping 1 successful." and "Attempting ping 2".
            if (n == 1)
                progress->SetText(first, n);
            else
                progress->SetText("Ping %d successful.\nAttempting ping %d", n - 1, n);
            ok = PingBasestation();
            progress->PeekAndPump();
            // Looked at after each ping, and a cancel counts even if that ping succeeded. The flag
            // tells it apart from a failed ping, which may still lead to the second baud rate.
            if (progress->Cancelled())
            {
                cancelled = true;
                return false;
            }
            if (!ok)
                return false;
        }
        return ok;
    };
    bool ok = series("\nAttempting ping %d");
    if (!ok && !cancelled && !baudKnown)
    {
        // The port is closed and opened again so that the new rate is used, and the timeout under
        // test is then set on the reopened port.
        m_base->ClosePort();
        m_base->m_baudRate = 115200;
        m_base->OpenPort();
        m_base->m_comm.SetReadTimeout(value);
        ok = series("Attempting ping %d using new parameters");
    }
    // After a cancel no result is shown and Apply stays disabled, as after a failure.
    if (!cancelled)
    {
        if (ok)
        {
            m_result->setText("Ping Success");
            // From now on the rate that answered counts as known, so the next test runs one series
            // at that rate.
            m_base->m_baudKnown = true;
            m_apply->setEnabled(true);
        }
        else
            m_result->setText("Ping Failure");
    }
    m_base->m_readTimeout = remembered;
    m_base->m_comm.SetReadTimeout(remembered);
    m_base->ClosePort();
}

// Typing disables Apply, so the value read here is either the one last tested or the one the
// dialog opened with, clamped to the range. Unlike the test, it leaves the new timeout in m_base.
void CConfigTimeout::OnApply()
{
    const int value = editValue();
    m_base->OpenPort();
    m_base->m_readTimeout = value;
    m_base->m_comm.SetReadTimeout(value);
    m_base->ClosePort();
    accept();
}

CBaseLockConfig::CBaseLockConfig(CBasestation* base, QWidget* parent) : QDialog(parent), m_base(base)
{
    setWindowTitle("Base Station Lock Configuration");
    m_region = new QComboBox(this);
    m_region->setObjectName("11680");
    m_write = new QPushButton("Write to Base Station", this);
    m_write->setObjectName("10056");
    // With this off, Enter goes to Close even when this button has the focus, so a stray Enter
    // writes nothing.
    m_write->setAutoDefault(false);
    m_close = new QPushButton("Close", this);
    m_close->setObjectName("1");
    m_close->setDefault(true);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Region:", this);
    label->setObjectName("11679");
    row->addWidget(label);
    row->addWidget(m_region, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_write);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    connect(m_write, &QPushButton::clicked, this, [this] { OnWriteToBasestation(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns false, and the dialog is not shown, when the port does not open, the user cancels or
// Verify fails four times. Each of these exits closes the port.
bool CBaseLockConfig::Initialize()
{
    std::unique_ptr<IProgress> progress =
        openProgress(this, "Loading...", 6, 1, "Loading Base Station Configuration");
    progress->GoModal();
    bool opened = false;
    for (int attempt = 0; attempt < 4 && !opened; ++attempt)
        opened = m_base->OpenPort() == 0;
    progress->PeekAndPump();
    if (!opened || progress->Cancelled())
    {
        m_base->ClosePort();
        return false;
    }
    progress->StepIt();
    bool verified = false;
    for (int attempt = 0; attempt < 4 && !verified; ++attempt)
        verified = m_base->Verify(nullptr, 4) == 0;
    if (!verified)
    {
        m_base->ClosePort();
        return false;
    }
    std::uint16_t stored = 0;
    // A failed read still shows the dialog, but with an empty list and so without a region that
    // could be written.
    if (m_base->ReadEeprom(BASE_EE_ADVANCED_OPTIONS, &stored) != 0)
    {
        m_base->ClosePort();
        return true;
    }
    m_base->ClosePort();
    // "Other" last.
    for (std::size_t position : {0u, 1u, 2u, 4u, 3u})
        m_region->addItem(QString::fromStdString(REGION_OPTIONS[position].text), REGION_OPTIONS[position].code);
    // A stored code that is not in the list gives -1 and leaves no region selected, so the user
    // has to choose one before writing.
    m_region->setCurrentIndex(m_region->findData(static_cast<int>(stored)));
    progress->StepIt();
    // Jumps to the upper limit given to openProgress; the short pause lets the full bar be seen.
    progress->SetPos(6);
    ModelPause(150ms);
    return true;
}

// Returns 0 when both the power limit and the region are in place, otherwise -1.
int CBaseLockConfig::WriteLockOptions()
{
    // Without a region there is no power limit to keep: nothing is written.
    if (m_region->currentIndex() < 0)
        return -1;
    std::unique_ptr<IProgress> progress =
        openProgress(this, "Writing to Node...", 5, 1, "Applying configuration to the Node");
    progress->GoModal();
    progress->StepIt();
    // Every failure from here on leaves through this helper, so the port is closed whether or not
    // it was opened.
    auto fail = [&]
    {
        m_base->ClosePort();
        return -1;
    };
    if (!reach(m_base))
        return fail();
    // The region is found by its code, not by its row, because the list order differs from the
    // table: row 3 of the list is entry 4 of REGION_OPTIONS.
    const auto code = static_cast<std::uint16_t>(m_region->currentData().toInt());
    const SCodedOptionEx* region = nullptr;
    for (const SCodedOptionEx& r : REGION_OPTIONS)
        if (r.code == code)
            region = &r;
    if (!region)
        return fail();
    progress->PeekAndPump();
    if (progress->Cancelled())
        return fail();
    progress->StepIt();
    std::uint16_t power = 0;
    if (m_base->ReadEeprom(BASE_EE_TX_POWER, &power) != 0)
        return fail();
    progress->PeekAndPump();
    // The last point at which a cancel leaves the base station unchanged, as the writes follow.
    if (progress->Cancelled())
        return fail();
    progress->StepIt();
    // The region's first power option serves as its upper limit. A stored power above it is
    // lowered to it; one that is equal or below stays as it is. The power goes before the region,
    // so a failure between the two writes cannot leave the new region stored with a power above
    // its limit.
    const std::uint16_t limit = TX_POWER_OPTIONS[static_cast<std::size_t>(region->firstPowerOption)].code;
    if (power > limit && m_base->WriteEeprom(BASE_EE_TX_POWER, limit, 1) != 0)
        return fail();
    if (m_base->WriteEeprom(BASE_EE_ADVANCED_OPTIONS, code, 1) != 0)
        return fail();
    progress->PeekAndPump();
    if (progress->Cancelled())
        return fail();
    progress->StepIt();
    progress->SetText(std::string("Saving Configuration Complete!"));
    progress->SetPos(5);
    ModelPause(750ms);
    m_base->ClosePort();
    return 0;
}

void CBaseLockConfig::OnWriteToBasestation()
{
    // WriteLockOptions has the same guard but only returns -1; testing here lets the user read
    // what is missing instead of a general failure.
    if (m_region->currentIndex() < 0)
    {
        Prompt(this, "Please choose a region.", "Error", PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    if (WriteLockOptions() != 0)
        Prompt(this, "Failed to Write Lock Options!", "Error", PromptButtons::Ok, PromptIcon::Warning);
}

namespace halvane::station
{
int RunTimeoutConfiguration(CBasestation* base)
{
    CConfigTimeout dialog(base);
    dialog.exec();
    return 0;
}

// When Initialize returns false the dialog never appears; the return value is 0 all the same.
int RunLockConfiguration(CBasestation* base)
{
    CBaseLockConfig dialog(base);
    if (dialog.Initialize())
        dialog.exec();
    return 0;
}
} // namespace halvane::station
