#pragma once
// Numbers in our own files. The C library's conversions follow the user's
// locale once the application object exists, so every number written to or
// read from a file of ours goes through these, which never look at the locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane
{

std::string toText(int value);
std::string toText(unsigned value);
std::string toText(long long value);
std::string toText(unsigned long long value);
// Shortest text that reads back to the same value ("0.1", "1e+30", "nan").
std::string toText(double value);
std::string toText(float value);
// Fixed notation with `decimals` digits after the point.
std::string toFixedText(double value, int decimals);
// At most `digits` significant digits, fixed or exponent notation whichever
// is shorter, trailing zeros dropped (what "%g" gives for 6).
std::string toGeneralText(double value, int digits);
// Upper-case hexadecimal without prefix, as many digits as needed.
std::string toHexText(unsigned long long value);

// The whole text (surrounding blanks allowed) must be one number in range;
// anything else gives an empty result. A leading '+' is accepted; unsigned
// text must not carry a sign. `base` 16 accepts an optional "0x".
std::optional<int> parseInt(std::string_view text, int base = 10);
std::optional<unsigned> parseUnsigned(std::string_view text, int base = 10);
std::optional<long long> parseLongLong(std::string_view text, int base = 10);
std::optional<unsigned long long> parseUnsignedLongLong(std::string_view text, int base = 10);
// Decimal or exponent notation, "inf" and "nan"; the point is always '.'.
std::optional<double> parseDouble(std::string_view text);
std::optional<float> parseFloat(std::string_view text);

} // namespace halvane
