// Small text helpers shared by the command line and the editing form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvhost {

std::string_view trim(std::string_view s);
std::string lowerCase(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Splits at every `separator`; "a,,b" gives three pieces.
std::vector<std::string_view> split(std::string_view s, char separator);

// A whole decimal number in lo .. hi (blanks around it allowed), or nothing.
std::optional<long> parseInteger(std::string_view s, long lo, long hi);
// A decimal number (fixed or with an exponent; blanks around it allowed)
// rounded once to the nearest float, or nothing: hexadecimal, infinities,
// NaN and numbers beyond the float's range are refused.
std::optional<float> parseReal(std::string_view s);
// The shortest text that reads back as the same float.
std::string formatReal(float value);

// 128 random bits as 32 hexadecimal digits: names that nobody can guess.
std::string randomToken();

// "a, b and c".
std::string joinList(const std::vector<std::string> &items);

} // namespace qvhost
