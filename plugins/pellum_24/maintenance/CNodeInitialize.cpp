/*
 * Collects the settings for initializing one node in a dialog and runs the initialization with
 * them over the base station link. The catalogue buttons decide which families are listed, the
 * family decides the models, and each model entry carries a number from which its type is worked
 * out again. A change higher up therefore passes through ListFamilies, ListModels and
 * OnModelChanged in that order, ending with m_rates being told the type. On Write, Choice copies
 * the fields into one structure before the link is opened, checked, used and closed.
 */
#include "maintenance/CNodeInitialize.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "EepromRetry.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "services/IProgress.h"
#include "tables/ModelFamilies.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "tables/RadioTables.h"

namespace
{
constexpr int kFirstListedChannel = 11;
constexpr int kLastListedChannel = 24;
constexpr int kDefaultChannel = 15;
// A node that names no model is offered this one first.
constexpr int kUnknownNodeModel = 15;

std::vector<NodeModelType> familyModels(bool legacy, int family)
{
    return legacy ? GetLegacyFamilyModels(family) : GetCurrentFamilyModels(family);
}

// Undoes the packing done in ListModels. An entry above the scale holds a family and an option,
// split by division and remainder; a smaller one is a plain legacy number. The two kinds stay
// apart only while legacy numbers do not exceed the scale.
int entryModelType(std::uint32_t entry)
{
    if (entry > pellum::kModelEntryFamilyScale)
        return FindModelTypeByOption(static_cast<std::uint16_t>(entry / pellum::kModelEntryFamilyScale),
                                     static_cast<std::uint16_t>(entry % pellum::kModelEntryFamilyScale));
    return FindModelTypeByLegacyNumber(static_cast<std::uint16_t>(entry));
}
} // namespace

CNodeInitialize::CNodeInitialize(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle(QString::asprintf("Initialize Node %i", static_cast<int>(node->m_address)));
    // Only the title is asked for, so the window has no system close button and is left through
    // Close or Esc.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Hands the widget back with its own type, so that it can be created, named and assigned in
    // one expression.
    auto named = [this](auto* w, const char* id)
    {
        w->setObjectName(id);
        return w;
    };
    m_band = named(new QComboBox(this), "11007");
    m_current = named(new QRadioButton("Current Nodes", this), "11662");
    m_legacy = named(new QRadioButton("Legacy Nodes", this), "11663");
    m_family = named(new QComboBox(this), "11013");
    m_model = named(new QComboBox(this), "11011");
    m_serial = named(new QSpinBox(this), "11012");
    // Five digits may be typed; leaving the field brings the address within the range.
    m_address = named(new pellum::config::TypedSpin(this, 1, 65534, 0, 99999, 5), "11019");
    m_region = named(new QComboBox(this), "11010");
    m_frequency = named(new QComboBox(this), "11009");
    m_status = named(new QLabel("Waiting...", this), "11017");

    for (int channel = kFirstListedChannel; channel <= kLastListedChannel; ++channel)
        m_frequency->addItem(QString::fromStdString(FormatRadioChannelFrequency(channel)), channel);
    // Looked up by the channel stored with the item, not by position: channel 15 is at index 4
    // because the list starts at 11.
    m_frequency->setCurrentIndex(m_frequency->findData(kDefaultChannel));
    // "Other" goes last.
    for (const auto& region : REGION_OPTIONS)
        if (region.text != "Other")
            m_region->addItem(QString::fromStdString(region.text), region.code);
    for (const auto& region : REGION_OPTIONS)
        if (region.text == "Other")
            m_region->addItem(QString::fromStdString(region.text), region.code);
    m_region->setCurrentIndex(0);
    std::vector<SRadioBand> bands;
    BuildRadioBandList(bands);
    for (const auto& band : bands)
        m_band->addItem(QString::fromStdString(band.name), band.id);
    m_band->setCurrentIndex(0);

    m_serial->setRange(1, 999999);
    m_address->FitWhenLeft();
    // The serial's change handler is connected further down, so setting it here does not replace
    // the node's present address with one derived from the serial.
    m_serial->setValue(node->m_address);
    m_address->setValue(node->m_address);

    const int modelType = node->m_modelType;
    int preselect = modelType == 0 ? kUnknownNodeModel : modelType;
    // A node that names its family and option has them chosen, in the current catalogue.
    if (node->m_snapshotValid)
    {
        // The snapshot is indexed in 16-bit words, so byte offsets 46 and 48 are halved to words
        // 23 and 24. If the pair matches no known model, the lookup gives 0 and the preselection
        // from m_modelType stands.
        const std::uint16_t family = node->m_eepromSnapshot[46 / 2];
        const std::uint16_t option = node->m_eepromSnapshot[48 / 2];
        if (const int type = FindModelTypeByOption(family, option))
        {
            preselect = type;
            m_preselectOption = option;
        }
    }
    (m_preselectOption < 0 && IsLegacyModelType(static_cast<NodeModelType>(preselect)) ? m_legacy : m_current)
        ->setChecked(true);
    ListFamilies(preselect);
    // The option narrows the preselection only for the first listing. With -1, later listings
    // match on the model type alone.
    m_preselectOption = -1;

    auto* catalogue = new QHBoxLayout;
    catalogue->addWidget(m_current);
    catalogue->addWidget(m_legacy);
    auto* form = new QFormLayout;
    form->addRow("Radio ID:", m_band);
    form->addRow(catalogue);
    form->addRow("Node Family:", m_family);
    form->addRow("Model:", m_model);
    form->addRow("Serial Number:", m_serial);
    form->addRow("Node Address:", m_address);
    form->addRow("Region:", m_region);
    form->addRow("Frequency:", m_frequency);
    form->addRow("Status:", m_status);
    auto* write = new QPushButton("Write", this);
    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(write);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // A new band puts the channel back to the default and the model to the first entry of the
    // current family.
    connect(m_band, &QComboBox::currentIndexChanged, this,
            [this]
            {
                m_frequency->setCurrentIndex(m_frequency->findData(kDefaultChannel));
                m_model->setCurrentIndex(0);
            });
    // The selected type is read before the lists are cleared, so the same model is kept if the
    // other catalogue lists its family and the type.
    for (QRadioButton* b : {m_current, m_legacy})
        connect(b, &QRadioButton::clicked, this, [this] { ListFamilies(SelectedModelType()); });
    // The activated signal comes from the user's choice only, so refilling the families in code
    // does not list the models a second time.
    connect(m_family, &QComboBox::activated, this, [this] { ListModels(0); });
    connect(m_model, &QComboBox::currentIndexChanged, this, [this] { OnModelChanged(); });
    connect(m_serial, &QSpinBox::valueChanged, this, [this] { OnSerialChanged(); });
    connect(write, &QPushButton::clicked, this, [this] { OnBnClickedWrite(); });
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    // Must follow ListFamilies, which has already run ModelChosen on m_rates; the dialog thus
    // opens with zero here whatever that call left.
    m_rates.continuous = 0;
}

void CNodeInitialize::keyPressEvent(QKeyEvent* event)
{
    // Enter moves on, as in the configuration window; Esc closes.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        // QDialog's own handling of Enter would press the default button, which is Close.
        focusNextChild();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Families without a model in the chosen catalogue are left out. If the wanted family is among
// those, the first listed one is taken and the preselected type is dropped, as it cannot be found
// there.
void CNodeInitialize::ListFamilies(int preselectType)
{
    const bool legacy = m_legacy->isChecked();
    const int wanted = GetModelFamilyIndex(static_cast<NodeModelType>(preselectType));
    QSignalBlocker block(m_family);
    m_family->clear();
    for (int family = 1; family <= kLastModelFamilyIndex; ++family)
        if (!familyModels(legacy, family).empty())
            m_family->addItem(QString::fromStdString(GetModelFamilyName(family)), family);
    const int at = m_family->findData(wanted);
    m_family->setCurrentIndex(at >= 0 ? at : 0);
    ListModels(at >= 0 ? preselectType : 0);
}

void CNodeInitialize::ListModels(int preselectType)
{
    const bool legacy = m_legacy->isChecked();
    const int family = m_family->currentData().toInt();
    {
        // Clearing and filling would otherwise report index changes for a half-built list. The
        // block ends before OnModelChanged is called directly, so m_rates is updated once, even if
        // the index stays the same.
        QSignalBlocker block(m_model);
        m_model->clear();
        int select = 0;
        for (NodeModelType type : familyModels(legacy, family))
        {
            const std::string description = GetModelDescription(type);
            if (GetModelFamily(type) < 2)
            {
                const uint16_t number = GetLegacyModelNumber(type);
                if (type == preselectType && select == 0)
                    select = m_model->count();
                m_model->addItem(QString::asprintf("(%04d)          %s", number, description.c_str()), number);
                continue;
            }
            for (const SModelOption& preset : GetModelOptions(type))
            {
                std::string text = description;
                if (preset.label != "Standard")
                    text += " " + preset.label;
                if (type == preselectType && select == 0 &&
                    (m_preselectOption < 0 || preset.option == m_preselectOption))
                    select = m_model->count();
                // Family 2 with option 7 reads "(0002-0007)" and carries 2 *
                // kModelEntryFamilyScale + 7. Options must stay below the scale, or entryModelType
                // would split the number wrongly.
                m_model->addItem(QString::asprintf("(%04d-%04d) %s", GetModelFamily(type), preset.option, text.c_str()),
                                 static_cast<unsigned>(GetModelFamily(type) * pellum::kModelEntryFamilyScale +
                                                       preset.option));
            }
        }
        m_model->setCurrentIndex(select);
    }
    OnModelChanged();
}

// Gives 0 when nothing is selected.
int CNodeInitialize::SelectedModelType() const
{
    if (m_model->currentIndex() < 0)
        return 0;
    return entryModelType(m_model->currentData().toUInt());
}

void CNodeInitialize::OnModelChanged()
{
    m_rates.ModelChosen(SelectedModelType());
}

// Each change of the serial overwrites the address, including one typed by hand, so a differing
// address has to be entered after the serial.
void CNodeInitialize::OnSerialChanged()
{
    m_address->setValue(pellum::AddressForSerial(static_cast<std::uint32_t>(m_serial->value())));
}

pellum::InitializationChoice CNodeInitialize::Choice() const
{
    pellum::InitializationChoice c;
    c.modelType = SelectedModelType();
    c.modelEntry = m_model->currentData().toUInt();
    c.radioBandCode = GetRadioBand(m_band->currentData().toInt()).code;
    c.regionCode = static_cast<std::uint16_t>(m_region->currentData().toUInt());
    c.channel = m_frequency->currentData().toInt();
    c.serial = static_cast<std::uint32_t>(m_serial->value());
    // The cast keeps 16 bits and so relies on the field having been brought within its range: a
    // raw 99999 would turn into 34463.
    c.address = static_cast<std::uint16_t>(m_address->value());
    return c;
}

// Each failure sets a status text and falls through to the common end instead of returning early,
// so the dialog is enabled again after a failed step too.
void CNodeInitialize::OnBnClickedWrite()
{
    const pellum::InitializationChoice choice = Choice();
    setEnabled(false);
    auto progress =
        pellum::OpenNodeProgress(nullptr, "Initializing node", pellum::InitializationProgressRange(choice.modelType));
    progress->SetText(std::string("Loading..."));
    auto status = [this](const std::string& text)
    {
        m_status->setText(QString::fromStdString(text));
        // The whole write runs inside this handler, without a return to the event loop, so the
        // label is painted at once instead of waiting for it.
        m_status->repaint();
    };
    NodeLinkScope link(m_node, LinkClose::Each);
    progress->SetText(std::string("Opening connection"));
    progress->StepIt();
    if (m_node->OpenPorts() != 0)
        status("Com Port open failed");
    else
    {
        // Reached only after OpenPorts has returned 0, so the scope never adopts a link that
        // failed to open.
        link.Adopt();
        progress->SetText(std::string("Testing base station link"));
        progress->StepIt();
        if (m_node->VerifyBasestations(kDialogVerifyRetries) != 0)
            status("Base station link failed");
        else
        {
            const pellum::InitializationOutcome outcome =
                pellum::RunInitialization(m_node, choice, m_rates, progress.get(), status);
            // The failure text goes to the window title because the status line is used for the
            // messages passed through the callback.
            if (!outcome.failure.empty())
                setWindowTitle(QString::fromStdString(outcome.failure));
            if (outcome.complete)
            {
                progress->SetText(std::string("Closing connection"));
                progress->StepIt();
                // Closed explicitly here, since the result decides whether a close failure is
                // shown. An incomplete run skips this and goes straight to Abandon.
                if (link.Close() != 0)
                    status("Connection close failure");
                else
                    activateWindow();
            }
        }
    }
    link.Abandon();
    // The progress display goes before the dialog accepts input again.
    progress.reset();
    setEnabled(true);
}
