/*
 * Each of the 32 fields lives twice: as text and value in m_fields, and as two words in the image.
 * The constructor fills the fields from the image, Edit changes only the field, and Leave or
 * Accept puts an edited, valid value into the image. The order words are the exception, as they
 * follow each coefficient edit at once. Order, Equation and RangeText are computed from the field
 * values, so they show typed numbers before these are stored.
 */
#include "config/channel/PolynomialConfiguration.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <ios>
#include <sstream>

#include "EepromRetry.h"
#include "NodeEEprom.h"
#include "NodeWire.h"
#include "ui/WriteTrimmedFloat.h"

using namespace pellum::config;

namespace
{
constexpr char kLetters[] = {'A', 'B', 'C'};
constexpr int kZantor = 48;

// The numeric edits read and write numbers in the program's C++ locale; every text here goes through a stream of
// that locale, so what is shown reads back (printf would follow the C locale instead, which may differ).
std::ostringstream stream()
{
    std::ostringstream out;
    out.imbue(std::locale());
    return out;
}
} // namespace

// All fields are loaded before the first updateOrder, because the order is taken from m_fields and
// not from the image. Constructing the object therefore already writes to the image, if only to
// the three order words.
PolynomialConfiguration::PolynomialConfiguration(EE_Polynomial* image, int modelType)
    : m_image(image), m_unit(modelType == kZantor ? "ohms" : "unknown units")
{
    for (int field = 0; field < kFields; ++field)
    {
        FieldState& f = m_fields[index(field)];
        f.value = stored(field);
        f.text = field < kBreak1 ? CoefficientText(f.value) : BreakText(f.value);
    }
    for (int s = 0; s < kSegments; ++s)
        updateOrder(s);
}

// Joins the two words of a field into the bits of a float. B3 is field 13, so its words are at 512
// + 4 * 13 = 564 and at 566; the breaks start at 632 and 636.
float PolynomialConfiguration::stored(int field) const
{
    const std::uint16_t at = FirstWord(field);
    std::uint16_t first = 0, second = 0;
    m_image->GetValue(at, &first);
    m_image->GetValue(static_cast<std::uint16_t>(at + 2), &second);
    const std::uint32_t bits = pellum::EepromWordsToFloatBits(first, second);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void PolynomialConfiguration::store(int field)
{
    const float value = m_fields[index(field)].value;
    std::uint32_t bits = 0;
    // memcpy moves the bit pattern unchanged; a cast would convert the number instead.
    std::memcpy(&bits, &value, sizeof bits);
    std::uint16_t first = 0, second = 0;
    pellum::FloatToEepromWords(bits, &first, &second);
    const std::uint16_t at = FirstWord(field);
    m_image->SetValue(at, first);
    m_image->SetValue(static_cast<std::uint16_t>(at + 2), second);
}

// A refused text is kept for display and for ErrorText, while the value stays at the last valid
// one. So the order, the equation and the range text go on using that earlier number.
void PolynomialConfiguration::Edit(int field, const std::string& text)
{
    FieldState& f = m_fields[index(field)];
    f.text = text;
    f.edited = true;
    const std::optional<float> value = ParseNumber(text);
    f.valid = value.has_value();
    if (value)
        f.value = *value;
    // Breaks belong to no segment. For a coefficient the division gives the segment: field 13 / 10
    // = 1, which is B.
    if (field < kBreak1)
        updateOrder(field / kTerms);
}

void PolynomialConfiguration::Leave(int field)
{
    FieldState& f = m_fields[index(field)];
    // A field the user did not touch keeps its words: the text shown may round the stored float.
    if (!f.edited || !f.valid)
        return;
    store(field);
    f.edited = false;
}

// Leave is run for each field first, since the field that still has the focus may not have been
// left yet. Invalid fields are passed over there and reported here, and the first one in field
// order gives the message.
std::string PolynomialConfiguration::Accept()
{
    for (int field = 0; field < kFields; ++field)
        Leave(field);
    if (FirstInvalid() >= 0)
        return ErrorText() + "\nCorrect it, or empty the field for 0.";
    // Written as a negated comparison so that equal breaks are refused, and also a NaN read from
    // the image, for which each comparison is false.
    if (!(m_fields[index(kBreak1)].value < m_fields[index(kBreak2)].value))
        return "Invalid Break Values. Check that Break 1 is less than Break 2.";
    return {};
}

int PolynomialConfiguration::FirstInvalid() const
{
    for (int field = 0; field < kFields; ++field)
        if (!m_fields[index(field)].valid)
            return field;
    return -1;
}

std::string PolynomialConfiguration::ErrorText() const
{
    const int field = FirstInvalid();
    if (field < 0)
        return {};
    return FieldName(field) + ": \"" + m_fields[index(field)].text +
           "\" is not a number the node can store; the value it had is kept.";
}

// The highest power with a coefficient other than 0: with A0 = 1, A1 = 0 and A2 = 3 the order is
// 2. A constant alone and a segment of zeros both give 0.
int PolynomialConfiguration::Order(int segment) const
{
    for (int k = kTerms - 1; k > 0; --k)
        if (m_fields[index(Field(segment, k))].value != 0)
            return k;
    return 0;
}

void PolynomialConfiguration::updateOrder(int segment)
{
    m_image->SetValue(OrderWord(segment), static_cast<std::uint16_t>(Order(segment)));
}

std::string PolynomialConfiguration::OrderText(int segment) const
{
    return "Order: " + std::to_string(Order(segment));
}

// Terms with a coefficient of 0 are left out: A0 = 1, A1 = 0 and A2 = 3 give "A0 + (A2 * x^2)". A
// segment of zeros gives an empty text.
std::string PolynomialConfiguration::Equation(int segment) const
{
    const char letter = kLetters[segment];
    std::string text;
    if (m_fields[index(Field(segment, 0))].value != 0)
        text = std::string(1, letter) + "0";
    for (int k = 1; k < kTerms; ++k)
    {
        if (m_fields[index(Field(segment, k))].value == 0)
            continue;
        if (!text.empty())
            text += " + ";
        const std::string power = std::to_string(k);
        text += "(" + std::string(1, letter) + power + " * x^" + power + ")";
    }
    return text;
}

std::string PolynomialConfiguration::RangeText(int segment) const
{
    std::ostringstream out = stream();
    const float break1 = m_fields[index(kBreak1)].value;
    const float break2 = m_fields[index(kBreak2)].value;
    if (segment == 0)
        out << "For x < " << break1 << ": ";
    else if (segment == 1)
        out << "For x > " << break1 << " and\nx < " << break2 << ": ";
    else
        out << "For x > " << break2 << ": ";
    return out.str();
}

// The breaks have to be handled first, as 30 / 10 = 3 would index past the end of kLetters.
std::string PolynomialConfiguration::FieldName(int field)
{
    if (field == kBreak1)
        return "Break 1";
    if (field == kBreak2)
        return "Break 2";
    return std::string(1, kLetters[field / kTerms]) + std::to_string(field % kTerms);
}

// 12.5 goes the trimmed way, while 0.005 is shown as 5.000000e-03. The empty text for 0 is what
// ParseNumber reads back as 0.
std::string PolynomialConfiguration::CoefficientText(float value)
{
    if (value == 0)
        return {};
    std::ostringstream out = stream();
    const float magnitude = std::fabs(value);
    if (magnitude < 0.01f || magnitude >= 10000)
        out << std::scientific << std::setprecision(6) << value;
    else
        WriteTrimmedFloat(out, 8, value);
    return out.str();
}

std::string PolynomialConfiguration::BreakText(float value)
{
    std::ostringstream out = stream();
    WriteTrimmedFloat(out, 8, value);
    return out.str();
}

std::optional<float> PolynomialConfiguration::ParseNumber(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale());
    in >> std::ws;
    // The end of the text right after the blanks means an empty field.
    if (in.eof())
        return 0.0f;
    double value = 0;
    if (!(in >> value))
        return std::nullopt;
    in >> std::ws;
    // Something left after the number refuses the whole text, as in "1.5abc". The range is checked
    // while the value is still a double, because converting one beyond FLT_MAX to float is
    // undefined.
    if (!in.eof() || !std::isfinite(value) || std::fabs(value) > FLT_MAX)
        return std::nullopt;
    return static_cast<float>(value);
}
