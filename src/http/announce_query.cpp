/*
 * Splits an announce query at '&', unescapes each value and sends it by name to a small reader.
 * LeadingDigits reads a decimal number with an overflow check against a given maximum; ReadPort
 * and ReadLeft build on it with their own ranges, and Read20Bytes copies a value into an id only
 * when the length fits. An invalid event ends the parse at once and returns what was read so far.
 */
#include "http/announce_query.h"

#include <algorithm>
#include <limits>
#include <string>

#include "util/encoding.h"

namespace kv {
namespace {

// Leading decimal digits, as the C library reads a number: the text stops at the first byte
// that is not a digit. Nothing when there are no digits or the value does not fit.
std::optional<uint64_t> LeadingDigits(std::string_view text, uint64_t max) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // This tests value * 10 + digit <= max without overflowing. With max 65535 and value 6553,
        // the digit 6 gives (65535 - 6) / 10 = 6552 < 6553, so 65536 is refused, while the digit 5
        // gives 6553 and is accepted.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Bytes after the digits are ignored: "80abc" reads 80.
    if (i == 0) return std::nullopt;
    return value;
}

std::optional<uint16_t> ReadPort(std::string_view text) {
    const std::optional<uint64_t> value = LeadingDigits(text, 65535);
    // Port 0 is refused as well, just as a value above 65535 is.
    if (!value || *value == 0) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// A signed decimal; an optional '-' first. Values beyond 64 bits saturate, as "left" only
// tells seeds (0) from others.
int64_t ReadLeft(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    std::optional<uint64_t> value = LeadingDigits(text, kMax);
    // When digits are there but LeadingDigits gave nothing, the value overflowed and saturates:
    // "-99999999999999999999" reads as -kMax. Text that does not start with a digit reads 0.
    if (!value) {
        const bool digits = !text.empty() && text[0] >= '0' && text[0] <= '9';
        if (!digits) return 0;
        value = kMax;
    }
    return negative ? -static_cast<int64_t>(*value) : static_cast<int64_t>(*value);
}

template <typename Id>
void Read20Bytes(const std::string& value, std::optional<Id>& out) {
    // Any other length leaves `out` as it is, so an earlier valid value stays.
    if (value.size() != 20) return;
    Id id;
    std::copy(value.begin(), value.end(), id.begin());
    out = id;
}

}  // namespace

AnnounceQuery ParseAnnounceQuery(std::string_view query) {
    AnnounceQuery q;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // The last piece has no '&' after it, so the rest becomes empty and the loop ends.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const size_t eq = piece.find('=');
        // An empty piece, as between "a&&b", has no '=' and is skipped too.
        if (eq == std::string_view::npos) continue;
        const std::string_view name = piece.substr(0, eq);
        std::string value(piece.substr(eq + 1));
        UrlUnescape(value);
        if (name == "info_hash") {
            Read20Bytes(value, q.info_hash);
        } else if (name == "peer_id") {
            Read20Bytes(value, q.peer_id);
        } else if (name == "port") {
            q.port = ReadPort(value);
        } else if (name == "left") {
            q.left = ReadLeft(value);
        } else if (name == "event") {
            if (value == "started") {
                q.event = TrackerEvent::kStarted;
            } else if (value == "completed") {
                q.event = TrackerEvent::kCompleted;
            } else if (value == "stopped") {
                q.event = TrackerEvent::kStopped;
            } else if (!value.empty()) {
                q.invalid_event = true;
                // The parse stops here, so later parameters are not read.
                return q;
            }
        }
    }
    return q;
}

}  // namespace kv
