/*
 * Builds a form of labels from a table and fills it with what ReadPluginDetails returns for the
 * given path. Construction does all of it, widgets first and reading second, so a library that
 * yields no details still gives a complete box with its placeholder texts. The object name, a
 * table key plus "Value", is what ties the table, the filling code and Value() together.
 */
#include "prefs/CPluginInfo.h"

#include "HostText.h"
#include "plugin/PluginHost.h"
#include "prefs/PluginCatalog.h"
#include "services/OpenerService.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace
{
struct Field
{
    const char* key;
    unsigned label;
    const char* fallback;
};

// The order here is the order of the rows on the form. The filling code in OnInitDialog uses the
// labels it finds directly, so the keys it names must stay in this table: "name" here makes the
// label "nameValue" there.
const Field kFields[] = {
    {"name", 673, "Name:"},         {"version", 679, "Version:"},   {"author", 674, "Author:"},
    {"company", 680, "Company:"},   {"homepage", 675, "Homepage:"}, {"description", 676, "Description:"},
    {"location", 677, "Location:"}, {"category", 678, "Category:"},
};
} // namespace

CPluginInfo::CPluginInfo(std::string path, QWidget* parent) : QDialog(parent), m_path(std::move(path))
{
    setObjectName("PluginInfo");
    OnInitDialog();
}

// An unknown field gives an empty string, the same as a label without text.
QString CPluginInfo::Value(const char* field) const
{
    const QLabel* value = findChild<QLabel*>(QString(field) + "Value");
    return value ? value->text() : QString();
}

void CPluginInfo::OnInitDialog()
{
    using halvane::HostText;
    setWindowTitle(HostText(671, "Plugin Info"));
    auto* box = new QGroupBox(HostText(672, "Plugin Information"));
    auto* form = new QFormLayout(box);
    for (const Field& f : kFields)
    {
        auto* value = new QLabel("Static");
        value->setObjectName(QString(f.key) + "Value");
        // Plain text makes markup in a library's own strings appear literally.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        form->addRow(HostText(f.label, f.fallback), value);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* column = new QVBoxLayout(this);
    column->addWidget(box);
    column->addWidget(buttons);
    setMinimumWidth(420);

    const auto details = halvane::ReadPluginDetails(m_path, ThePluginHost());
    if (!details)
        return;
    auto set = [this](const char* key, const std::string& text)
    { findChild<QLabel*>(QString(key) + "Value")->setText(QString::fromStdString(text)); };
    set("name", details->name);
    set("version", halvane::PluginVersionText(*details));
    set("author", details->author);
    set("company", details->company);
    set("description", details->description);
    set("location", details->path);
    set("category", details->category);
    // The homepage is a link the user follows; it is never shown as rich text.
    auto* homepage = findChild<QLabel*>("homepageValue");
    const QString address = QString::fromStdString(details->homepage);
    homepage->setTextFormat(Qt::RichText);
    // Escaping keeps a quote or angle bracket in the address from ending the link early. The
    // two-argument arg() fills both places in one pass, so an address that itself contains "%2" is
    // not substituted again.
    homepage->setText(QString("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
    homepage->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With this off the label emits linkActivated on a click instead of opening the address
    // itself, so the handler below decides how it opens.
    homepage->setOpenExternalLinks(false);
    connect(homepage, &QLabel::linkActivated, this,
            [address](const QString&) { halvane::OpenUrl(address.toStdString()); });
}
