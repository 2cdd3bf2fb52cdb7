#pragma once
// Small pieces the per-model configuration windows build their controls from.
#include <QComboBox>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QString>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

#include "ui/WriteTrimmedFloat.h"

namespace pellum::config
{
inline QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Up to eight significant digits, as the numeric edits show them.
inline QString number(double value)
{
    return QString::number(value, 'g', 8);
}

// A float in the shortest text that reads back as it (up to eight digits), as the numeric edits show it: a stored
// -2.048 reads "-2.048", not "-2.0480001".
inline QString number(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (!WriteShortestFloat(out, 8, value))
        return number(static_cast<double>(value));
    return QString::fromStdString(out.str());
}

// An edit that takes a decimal number with the C locale's point.
inline QLineEdit* decimalEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    auto* validator = new QDoubleValidator(edit);
    validator->setLocale(QLocale::c());
    edit->setValidator(validator);
    return edit;
}

// A list of texts, or of records with a text, with one selected (-1: none).
template <typename List>
void fillCombo(QComboBox* combo, const List& items, int selection)
{
    combo->clear();
    for (const auto& item : items)
    {
        if constexpr (std::is_convertible_v<decltype(item), std::string>)
            combo->addItem(q(item));
        else
            combo->addItem(q(item.text));
    }
    combo->setCurrentIndex(selection);
}
} // namespace pellum::config
