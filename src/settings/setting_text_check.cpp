/*
 * Decides whether a number or typed text fits a setting row, and words the accepted form for
 * messages. IntegerBounds combines the type's range with the row's own min and max.
 * SettingValueAccepted and SettingAcceptedForm both use it, so the integer check and the message
 * give the same range. SettingTextAccepted parses integer text with ReadWholeInteger before the
 * range check. For text rows it checks the http URL flag or the dotted address flag.
 */
#include "settings/setting_text_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "util/ipv4.h"
#include "util/url_check.h"

namespace kv {
namespace {

struct Bounds {
    int64_t lo = 0;
    int64_t hi = 0;
};

// A row with min greater than max keeps its type's range. A kInt32 row with min 1 and max 65535
// gives {1, 65535}; a kByte row with min 10 and max 1000 gives {10, 255}.
Bounds IntegerBounds(const SettingDef& row) {
    Bounds b;
    switch (row.type()) {
        case SettingType::kBool:
            b = {0, 1};
            break;
        case SettingType::kByte:
            b = {0, 255};
            break;
        case SettingType::kInt32:
            b = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
            break;
        // kInt64 and every non-integer type get the full 64-bit range; the callers reach integer
        // types only.
        default:
            b = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
            break;
    }
    // A row's own range narrows its type's.
    if (row.min <= row.max) {
        b.lo = std::max<int64_t>(b.lo, row.min);
        b.hi = std::min<int64_t>(b.hi, row.max);
    }
    return b;
}

bool ReadWholeInteger(std::string_view text, int64_t* value) {
    if (text.empty()) return false;
    const char first = text.front();
    // strtoll would skip leading blanks, so a first character that is not a sign or digit is
    // refused here.
    if (first != '-' && first != '+' && (first < '0' || first > '9')) return false;
    // A string_view need not be terminated, so strtoll reads a copy.
    const std::string terminated(text);
    char* end = nullptr;
    // Cleared first, so a stale ERANGE from an earlier call cannot refuse good text.
    errno = 0;
    // Base 0 takes C prefixes: "010" reads as 8 and "0x10" as 16. "0x" alone stops after the 0, so
    // the end test refuses it.
    const long long v = std::strtoll(terminated.c_str(), &end, 0);
    if (errno == ERANGE || end != terminated.c_str() + terminated.size()) return false;
    *value = v;
    return true;
}

bool IsAddressOrNothing(std::string_view text) {
    if (text.empty()) return true;
    // ParseIPv4 forgives blanks and empty parts; a typed address must be the plain form.
    int parts = 1;
    int digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    if (parts != 4 || digits == 0) return false;
    // 255.255.255.255 reads as no address, like any other text: refused.
    return ParseIPv4(std::string(text)) != kInvalidIPv4;
}

}  // namespace

bool SettingValueAccepted(const SettingDef& row, int64_t value) {
    if (!row.IsInteger()) return false;
    const Bounds b = IntegerBounds(row);
    return value >= b.lo && value <= b.hi;
}

bool SettingTextAccepted(const SettingDef& row, std::string_view text) {
    if (row.IsInteger()) {
        int64_t value = 0;
        return ReadWholeInteger(text, &value) && SettingValueAccepted(row, value);
    }
    if (row.type() == SettingType::kText) {
        // The URL rule applies to non-empty text only; empty text falls through and is accepted.
        if ((row.extra & kSettingHttpUrlText) && !text.empty()) {
            return text.starts_with("http://") && UrlProblem(text) == nullptr;
        }
        return (row.extra & kSettingAddressText) == 0 || IsAddressOrNothing(text);
    }
    // Bytes and blob rows take no text.
    return false;
}

std::string SettingAcceptedForm(const SettingDef& row) {
    if (row.type() == SettingType::kBool) return "0 or 1";
    if (row.IsInteger()) {
        const Bounds b = IntegerBounds(row);
        return "a whole number from " + std::to_string(b.lo) + " to " + std::to_string(b.hi);
    }
    if (row.type() == SettingType::kText) {
        if (row.extra & kSettingAddressText) return "a dotted IPv4 address (a.b.c.d) or nothing";
        if (row.extra & kSettingHttpUrlText) return "an http:// address or nothing";
        return "any text";
    }
    return "no value from the command line";
}

}  // namespace kv
