#include "ui/CEditNumericFloat.h"
#include "tables/OptionTables.h"
#include "ui/WriteTrimmedFloat.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <charconv>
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
    // The shortest text that reads back as this float, when it needs no more than eight significant digits: a
    // product such as -2048 / 1000 shows "-2.048", not the "-2.0480001" of its eighth digit. Any other float keeps
    // eight digits, and GetValue still returns it whole.
    char shortest[64];
    const auto [last, error] = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    std::string text(shortest, error == std::errc() ? last : shortest);
    const auto first = text.find_first_of("123456789");
    const auto final = text.find_last_of("123456789");
    std::size_t significant = 0;
    for (std::size_t i = first; first != std::string::npos && i <= final; ++i)
        significant += text[i] != '.';
    if (value == 0)
        text = "0";
    else if (text.empty() || significant > 8)
    {
        std::ostringstream out;
        WriteTrimmedFloat(out, 8, value);
        text = out.str();
    }
    else
        std::replace(text.begin(), text.end(), '.', m_decimalPoint);
    m_shownText = QString::fromStdString(text);
    m_shown = value;
    m_hasShown = true;
    setText(m_shownText);
}
