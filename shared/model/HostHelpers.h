#pragma once
// Small services that host code and plug-ins share.
#include <cstdint>
#include <string>

class CNode;

// 0x8001 while the key (a Qt key code; 1, 2 and 4 are the left, right and middle mouse buttons) is held, else 0.
std::uint16_t IsKeyDown(int key);
// "tab", "apostrophe", "comma", "period", "colon", "semicolon", or the character itself.
std::string SeparatorName(char separator);
// The short date pattern the files' dates are written in, " HH", the user's time separator, "mm", the separator,
// "ss", the decimal point and n times "n": MM/dd/yyyy HH:mm:ss.nnnnnn for six places in the United States.
std::string BuildDateTimeFormat(int decimalPlaces);
// The character between hours and minutes in the user's time format; ':' when it has none.
char GetTimeSeparator();
// A float from two EEPROM words; in memory order from the lowest byte: high and low byte of the first word, high
// and low byte of the second.
float WordsToFloat(int firstWord, int secondWord);
// The label of the n-th (from 1) channel whose bit is set in the mask; "" when fewer bits are set.
std::string GetActiveChannelLabel(std::uint16_t channelMask, int n, const CNode* node);
