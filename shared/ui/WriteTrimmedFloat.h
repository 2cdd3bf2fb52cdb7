#pragma once
#include <ostream>

// Fixed notation cut to about `digits` significant characters, without
// trailing zeros or a trailing decimal point; the stream's decimal point.
void WriteTrimmedFloat(std::ostream& out, int digits, double value);
