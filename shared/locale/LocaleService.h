#pragma once
// The user's number conventions, for the places that are meant to follow
// them (CSV files, numbers shown in the windows). Files of our own use
// NumberText instead.
#include <optional>
#include <string>
#include <string_view>

namespace halvane
{

class LocaleService
{
  public:
    // The decimal point of the C library's current numeric locale, which the
    // application object sets from the user's environment.
    static char decimalPoint();
    // ";" where the decimal point is ",", else ",".
    static std::string listSeparator();

    // `value` in fixed notation with the user's decimal point.
    static std::string formatFixed(double value, int decimals);
    // `value` in shortest form with the user's decimal point.
    static std::string format(double value);
    // Reads a number written with the user's decimal point (a '.' is
    // accepted too, so files written elsewhere still read).
    static std::optional<double> parse(std::string_view text);
};

} // namespace halvane
