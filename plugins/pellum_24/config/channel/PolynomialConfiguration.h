#pragma once
// The piecewise polynomial of a node's conversion without its widgets: three segments A, B and C of up to ninth
// order split at two break values, edited in an image of the node's words. Fields are numbered 0..29 for the
// coefficients (segment × 10 + power) and kBreak1, kBreak2 for the breaks.
//
// Numbers are typed and shown in the locale the numeric edits use (the program's C++ locale), so a text the
// dialog shows always reads back to the value it came from. A text that is no number is refused with a message
// and never replaces the stored value; only an empty field means 0.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

class EE_Polynomial;

namespace pellum::config
{
class PolynomialConfiguration
{
  public:
    static constexpr int kSegments = 3;
    static constexpr int kTerms = 10;
    static constexpr int kBreak1 = kSegments * kTerms;
    static constexpr int kBreak2 = kBreak1 + 1;
    static constexpr int kFields = kBreak2 + 1;

    static constexpr int Field(int segment, int power) { return segment * kTerms + power; }
    static constexpr std::uint16_t FirstWord(int field)
    {
        return static_cast<std::uint16_t>(field < kBreak1 ? 512 + 4 * field : 632 + 4 * (field - kBreak1));
    }
    static constexpr std::uint16_t OrderWord(int segment) { return static_cast<std::uint16_t>(640 + 2 * segment); }

    // Sets the order words of the three segments from their coefficients, as opening the dialog does.
    PolynomialConfiguration(EE_Polynomial* image, int modelType);

    // The text of a field: as shown at opening, then as the user typed it.
    const std::string& Text(int field) const { return m_fields[index(field)].text; }
    // The user changed the text of a field (the order and the labels follow at once).
    void Edit(int field, const std::string& text);
    // The focus left the field: an edited, valid text goes into the image.
    void Leave(int field);
    // OK: every edited field is stored first. Empty when the dialog may close, else the message to show.
    std::string Accept();

    bool Valid(int field) const { return m_fields[index(field)].valid; }
    // The first field whose text is refused, or -1.
    int FirstInvalid() const;
    // Why that field is refused; empty when none is.
    std::string ErrorText() const;

    int Order(int segment) const;
    std::string OrderText(int segment) const;
    std::string Equation(int segment) const;
    std::string RangeText(int segment) const;
    std::string UnitText() const { return m_unit; }
    float Value(int field) const { return m_fields[index(field)].value; }

    // "A0" .. "C9", "Break 1", "Break 2".
    static std::string FieldName(int field);
    // What a coefficient edit shows: nothing for 0, "%e" below 0.01 or from 10000 in magnitude.
    static std::string CoefficientText(float value);
    // What a break edit shows: up to 8 significant digits without trailing zeros.
    static std::string BreakText(float value);
    // The whole text as one number in the edits' locale (blanks around it allowed, empty is 0); nothing when it is
    // no number or beyond what the node's float holds.
    static std::optional<float> ParseNumber(const std::string& text);

  private:
    struct FieldState
    {
        std::string text;
        float value = 0; // the stored value, or the typed one while it is valid
        bool edited = false;
        bool valid = true;
    };
    static std::size_t index(int field) { return static_cast<std::size_t>(field); }
    float stored(int field) const;
    void store(int field);
    void updateOrder(int segment);

    EE_Polynomial* m_image;
    std::string m_unit;
    std::array<FieldState, kFields> m_fields;
};
} // namespace pellum::config
