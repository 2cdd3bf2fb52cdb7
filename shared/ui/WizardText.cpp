/*
 * Builds the labels and status lines of wizard pages, word-wrapped and owned by their parent
 * widget; placing them in a layout is left to the caller.
 */
#include "ui/WizardText.h"

#include <QLabel>

#include "ui/CStaticColor.h"

namespace halvane
{
QLabel* PageText(QWidget* parent, const QString& text, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (name)
        label->setObjectName(QString::fromUtf8(name));
    return label;
}

QLabel* PageHeading(QWidget* parent, const QString& text)
{
    QLabel* label = PageText(parent, text, "static1018");
    QFont font = label->font();
    font.setBold(true);
    // Relative to the label's own font: 10 points become 12.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    return label;
}

// Unlike PageText, this needs a name that is not null.
CStaticColor* StatusLine(QWidget* parent, const char* name)
{
    auto* line = new CStaticColor(parent);
    line->setObjectName(QString::fromUtf8(name));
    line->setWordWrap(true);
    return line;
}
} // namespace halvane
