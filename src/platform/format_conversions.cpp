/*
 * Reduces format texts to argument signatures so that translations can be checked. FormatArguments
 * walks each '%' conversion through flags, width, precision and length, emitting one letter per
 * argument it consumes. TranslationFits splits both entries at NUL bytes and compares the
 * signatures item by item.
 */
#include "platform/format_conversions.h"

#include <algorithm>

namespace kv {

std::string FormatArguments(std::string_view format) {
    std::string arguments;
    size_t p = 0;
    // Scanning stops at the first NUL, and at() returns NUL past that point, so lookahead never
    // reads beyond the item.
    const size_t end = std::min(format.size(), format.find('\0'));
    auto at = [&](size_t i) { return i < end ? format[i] : '\0'; };
    while (p < end) {
        if (format[p++] != '%') continue;
        while (std::string_view("-+ #0:").find(at(p)) != std::string_view::npos && at(p) != '\0')
            ++p;
        // A '*' width takes an int before the value itself, so "%*d" gives "id".
        if (at(p) == '*') {
            arguments += 'i';
            ++p;
        } else {
            while (at(p) >= '0' && at(p) <= '9')
                ++p;
        }
        if (at(p) == '.') {
            ++p;
            if (at(p) == '*') {
                arguments += 'i';
                ++p;
            } else {
                while (at(p) >= '0' && at(p) <= '9')
                    ++p;
            }
        }
        bool wide = false;
        // Only 'L' marks 64-bit. 'h' and 'l' are consumed but keep the 32-bit letter, so "%ld"
        // gives 'd' and "%Ld" gives 'D'.
        if (at(p) == 'h' || at(p) == 'l' || at(p) == 'L') wide = format[p++] == 'L';
        const char conversion = at(p);
        // A '%' at the very end, or followed only by flags, width or precision, takes no argument
        // and ends the scan.
        if (conversion == '\0') break;
        ++p;
        // Example: "%5.*s of %Lu" gives 'i' for the '*' precision, 's' for the text and 'U' for
        // the 64-bit unsigned, so "isU".
        switch (conversion) {
            case 'd':
            case 'i':
                arguments += wide ? 'D' : 'd';
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
            case 'b':
                arguments += wide ? 'U' : 'u';
                break;
            case 'c':
                arguments += 'i';
                break;
            case 's':
                arguments += 's';
                break;
            case 'p':
                arguments += 'p';
                break;
            case 'U':
                arguments += 'b';
                break;
            default:
                break;  // "%%" and conversions that print nothing take no argument
        }
    }
    return arguments;
}

bool TranslationFits(std::string_view english, std::string_view translation) {
    // Equal NUL counts mean equal item counts, which the loop below relies on: both texts reach
    // their last item together.
    if (std::count(english.begin(), english.end(), '\0') !=
        std::count(translation.begin(), translation.end(), '\0')) {
        return false;
    }
    size_t e = 0;
    size_t t = 0;
    while (true) {
        const size_t e_end = std::min(english.find('\0', e), english.size());
        const size_t t_end = std::min(translation.find('\0', t), translation.size());
        if (FormatArguments(english.substr(e, e_end - e)) !=
            FormatArguments(translation.substr(t, t_end - t))) {
            return false;
        }
        // Ends after comparing the last item. A trailing NUL makes an empty last item, whose
        // signature is empty on both sides.
        if (e_end == english.size()) return true;
        e = e_end + 1;
        t = t_end + 1;
    }
}

}  // namespace kv
