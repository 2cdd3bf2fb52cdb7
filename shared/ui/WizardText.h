#pragma once
// The texts of the wizards' pages: static labels in the page's own white, and status lines whose colour and weight
// the pages set.
#include <QString>

class CStaticColor;
class QLabel;
class QWidget;

namespace halvane
{
QLabel* PageText(QWidget* parent, const QString& text, const char* name = nullptr);
// The welcome line at the top of a start page (static 1018), bold and a fifth larger.
QLabel* PageHeading(QWidget* parent, const QString& text);
CStaticColor* StatusLine(QWidget* parent, const char* name);
} // namespace halvane
