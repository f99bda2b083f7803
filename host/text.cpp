/*
 * Trims, splits, parses and formats short texts without consulting the locale. trim and split
 * return views into their argument, so the caller must keep that text alive. The number parsers
 * drop outer blanks, then demand that the whole remaining text is one number, and report failure
 * as an empty optional rather than by throwing.
 */
#include "host/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

namespace qvhost {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Changes ASCII letters only and keeps the length, so a position found in the result is valid in
// the original too.
std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return lowerCase(a) == lowerCase(b); }

// Returns one piece more than there are separators, so an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = s.find(separator);
        pieces.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        s.remove_prefix(at + 1);
    }
}

namespace {

// A number's text without the blanks around it and without a leading '+',
// which from_chars does not take ("+-1" keeps its '+' and is refused).
std::string_view numberText(std::string_view s) {
    s = trim(s);
    // A lone "+" stays and is refused later, as is "++5", which loses just one sign.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    return s;
}

} // namespace

std::optional<long> parseInteger(std::string_view s, long lo, long hi) {
    s = numberText(s);
    long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end check refuses trailing text such as "12px", where from_chars stops after the 2;
    // numbers too large for long arrive as an error code.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < lo || value > hi) return {};
    return value;
}

std::optional<float> parseReal(std::string_view s) {
    // Straight into a float, rounded once; decimal only, in any locale.
    s = numberText(s);
    float value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars accepts "inf" and "nan" in this format, hence the isfinite test.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return {};
    return value;
}

std::string formatReal(float value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string randomToken() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[16];
        // Padding with zeros keeps each part at 8 digits, so four parts make 32 even when a number
        // is small.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

std::string joinList(const std::vector<std::string> &items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With three items, i = 1 adds ", " and i = 2, the last, adds " and ".
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

} // namespace qvhost
