#pragma once
#include <ostream>

// Fixed notation cut to about `digits` significant characters, without
// trailing zeros or a trailing decimal point; the stream's decimal point.
void WriteTrimmedFloat(std::ostream& out, int digits, double value);

// The shortest fixed-notation text that reads back as this float, with the stream's decimal point, when it needs
// no more than `digits` significant digits; false (and nothing written) otherwise, or for no number.
bool WriteShortestFloat(std::ostream& out, int digits, float value);

// What a field shows of a float: the shortest text that reads back as it when that fits `digits` significant
// digits, else `digits` of it trimmed.
void WriteShownFloat(std::ostream& out, int digits, float value);
