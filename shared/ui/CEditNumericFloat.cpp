#include "ui/CEditNumericFloat.h"
#include "tables/OptionTables.h"
#include "ui/WriteTrimmedFloat.h"

#include <QApplication>
#include <QKeyEvent>
#include <cmath>
#include <locale>
#include <sstream>

CEditNumericFloat::CEditNumericFloat(QWidget* parent)
    : QLineEdit(parent), m_decimalPoint(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point())
{
}

bool CEditNumericFloat::Refuses(QChar c) const
{
    const char16_t u = c.unicode();
    if (u < u'!' || u > u'~')
        return false; // blanks, control keys and everything beyond ASCII pass
    if ((u >= u'0' && u <= u'9') || u == u'-' || u == u'E' || u == u'e')
        return false;
    return u != static_cast<unsigned char>(m_decimalPoint);
}

void CEditNumericFloat::keyPressEvent(QKeyEvent* event)
{
    // Shortcuts (Ctrl+V and the like) carry control characters and pass.
    for (QChar c : event->text())
        if (Refuses(c))
        {
            QApplication::beep();
            event->accept();
            return;
        }
    QLineEdit::keyPressEvent(event);
}

double CEditNumericFloat::GetValue() const
{
    if (m_hasShown && text() == m_shownText)
        return m_shown;
    std::istringstream in(text().toStdString());
    double value = 0;
    if (!(in >> value))
        return 0;
    return value;
}

void CEditNumericFloat::SetValue(int value)
{
    setText(QString::number(value));
}

void CEditNumericFloat::ShowFloat(float value)
{
    // An erased or damaged float (a node's unset coefficient) is no number to show: it takes the nearest one the
    // edit can hold, and that is what reads back.
    if (std::isnan(value))
        value = 0;
    else if (std::isinf(value))
        value = value > 0 ? FLOAT_MAX_VALUE : -FLOAT_MAX_VALUE;
    // The shortest text that reads back as this float, up to eight digits: a product such as -2048 / 1000 shows
    // "-2.048", not the "-2.0480001" of its eighth digit. Any other float keeps eight digits; GetValue still
    // returns it whole.
    std::ostringstream out;
    WriteShownFloat(out, 8, value);
    const std::string text = out.str();
    m_shownText = QString::fromStdString(text);
    m_shown = value;
    m_hasShown = true;
    setText(m_shownText);
}
