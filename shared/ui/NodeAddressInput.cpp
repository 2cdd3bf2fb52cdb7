/*
 * Turns typed text into whole numbers, checks single addresses and ranges against the allowed
 * limits, and builds the number edit with its two arrow buttons. The edit keeps no number of its
 * own: Value() and the arrows parse the current text afresh, so unusable text stays as typed until
 * an arrow or SetText() replaces it.
 */
#include "ui/NodeAddressInput.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

namespace halvane
{
std::optional<long long> ParseTypedNumber(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    const auto end = text.find_last_not_of(" \t") + 1;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    // from_chars takes a minus sign but no plus, so a leading plus is skipped here.
    if (*first == '+')
        ++first;
    long long value = 0;
    auto [stop, error] = std::from_chars(first, last, value);
    // Overflow sets error, and stop short of last means trailing characters: "12a" stops at the a
    // and gives nothing.
    if (error != std::errc() || stop != last)
        return std::nullopt;
    return value;
}

namespace
{
bool inRange(const std::optional<long long>& value)
{
    return value && *value >= kLowestAddress && *value <= kHighestAddress;
}
} // namespace

AddressProblem CheckAddress(const std::string& text)
{
    return inRange(ParseTypedNumber(text)) ? AddressProblem::None : AddressProblem::OutOfRange;
}

AddressProblem CheckAddressRange(const std::string& first, const std::string& last)
{
    const auto from = ParseTypedNumber(first);
    const auto to = ParseTypedNumber(last);
    // Order is checked before the limits, so 70000 to 5 reports StartAfterEnd, not OutOfRange.
    // Equal ends pass as a range of one.
    if (from && to && *to < *from)
        return AddressProblem::StartAfterEnd;
    if (!inRange(from) || !inRange(to))
        return AddressProblem::OutOfRange;
    return AddressProblem::None;
}

AddressEdit::AddressEdit(int value, QWidget* parent) : QWidget(parent), m_edit(new QLineEdit(this))
{
    m_edit->setObjectName("address");
    m_edit->setText(QString::number(value));
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    arrows->addWidget(up);
    arrows->addWidget(down);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_edit);
    row->addLayout(arrows);
    connect(up, &QToolButton::clicked, this, [this] { step(1); });
    connect(down, &QToolButton::clicked, this, [this] { step(-1); });
    // The starting number is selected, so what the user types replaces it.
    m_edit->selectAll();
    // Focus given to this widget goes to the line edit, so typing works at once.
    setFocusProxy(m_edit);
}

std::string AddressEdit::Text() const
{
    return m_edit->text().toStdString();
}

void AddressEdit::SetText(const std::string& text)
{
    m_edit->setText(QString::fromStdString(text));
}

int AddressEdit::Value() const
{
    auto value = ParseTypedNumber(Text());
    return inRange(value) ? static_cast<int>(*value) : 0;
}

void AddressEdit::step(int delta)
{
    // Text that is no number counts as 1, so up gives 2 and down stays at 1. A number beyond the
    // limits is pulled back: 70000 becomes 65535 with either arrow.
    auto value = ParseTypedNumber(Text()).value_or(kLowestAddress);
    value = std::clamp<long long>(value + delta, kLowestAddress, kHighestAddress);
    m_edit->setText(QString::number(value));
}
} // namespace halvane
