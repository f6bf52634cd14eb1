/*
 * Format walks the format text, copies plain runs and parses each directive into a Directive, then
 * hands numbers to WriteNumber and texts to WritePadded or WriteUrlEscaped. Every character goes
 * out through a Sink, which truncates at the capacity but keeps counting the full length. The
 * public functions wrap Format. BufAppendFormat uses that count to size its buffer before it
 * formats a second time.
 */
#include "util/str_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kv {
namespace {

// Lower-case conversions take their digits from the first 36 characters, upper-case ones
// from the last 36.
constexpr char kDigits[] =
    "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Widths and precisions beyond this are taken as this; no real text comes near it, and it
// keeps the field arithmetic far from overflow.
constexpr int64_t kMaxField = int64_t{1} << 31;

// Where the output goes: at most `limit` characters are stored, while `total` counts what the
// whole text would need.
class Sink {
  public:
    // One byte is held back for the NUL that StrFormatV writes. With capacity 0 nothing is stored,
    // yet total_ still counts, which is how a null output measures a text.
    Sink(char* out, size_t capacity) : out_(out), limit_(capacity == 0 ? 0 : capacity - 1) {}

    void Put(char c) {
        if (written_ < limit_) out_[written_++] = c;
        ++total_;
    }
    void Write(const char* text, size_t length) {
        // written_ never exceeds limit_, so the subtraction cannot wrap. The n != 0 test keeps
        // memcpy away from a null out_ when the capacity is 0.
        const size_t n = std::min(length, limit_ - written_);
        if (n != 0) std::memcpy(out_ + written_, text, n);
        written_ += n;
        total_ += length;
    }
    // Negative counts come from widths smaller than the text and mean no padding.
    void Repeat(char c, int64_t count) {
        if (count <= 0) return;
        const size_t n = std::min(static_cast<size_t>(count), limit_ - written_);
        if (n != 0) std::memset(out_ + written_, c, n);
        written_ += n;
        total_ += static_cast<size_t>(count);
    }
    size_t written() const { return written_; }
    size_t total() const { return total_; }

  private:
    char* out_;
    size_t limit_;
    size_t written_ = 0;
    size_t total_ = 0;
};

// What one '%' directive asked for before its conversion character.
struct Directive {
    bool left = false;
    bool plus = false;
    bool alternate = false;
    bool zero_pad = false;
    bool fixed_point = false;
    bool has_width = false;
    int64_t width = 0;
    int64_t precision = -1;  // -1: not given
    char length = 0;         // 'h', 'l', 'L' or 0
};

// Leaves p on the first non-digit. Clamping at each step keeps value * 10 from overflowing, so a
// run of twenty 9s yields 2^31.
int64_t ReadDigits(const char*& p) {
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = std::min(value * 10 + (*p - '0'), kMaxField);
        ++p;
    }
    return value;
}

// The number writer: value as magnitude and sign, any base from 2 to 36.
void WriteNumber(Sink& sink, uint64_t magnitude, bool negative, bool is_signed, unsigned base,
                 const Directive& directive, bool upper) {
    // The digit table has 36 digits per case, so any other base writes nothing.
    if (base < 2 || base > 36) return;
    // A '-' flag overrides '0': left-justified numbers get trailing spaces only.
    const bool zero_pad = directive.zero_pad && !directive.left;
    int64_t width = directive.width;

    char sign = 0;
    if (is_signed) {
        if (negative) {
            sign = '-';
        } else if (directive.plus) {
            sign = '+';
        }
    }
    // From here on, width is the padding still owed: the sign, the prefix and the digit field are
    // each subtracted. For "%#08x" of 255 that leaves 8 - 2 - 2 = 4, giving "0x0000ff".
    if (sign != 0) --width;

    const char* prefix = "";
    if (directive.alternate && base == 16) prefix = upper ? "0X" : "0x";
    if (directive.alternate && base == 8) prefix = "0";
    const size_t prefix_length = std::strlen(prefix);
    width -= static_cast<int64_t>(prefix_length);

    // Least significant digit first; 64 binary digits is the most a value can need.
    char digits[96];
    size_t count = 0;
    // Upper-case conversions start 36 characters later, at the capital digit set.
    const char* table = kDigits + (upper ? 36 : 0);
    do {
        digits[count++] = table[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);

    // With the fixed-point flag the text is either the digits with a point inserted, or "0."
    // followed by zeros and the digits. The point and the added zeros count as digits.
    const int64_t point_digits =
        directive.fixed_point ? std::max<int64_t>(directive.precision, 0) : 0;
    int64_t text_length = static_cast<int64_t>(count);
    int64_t fraction_zeros = 0;
    if (point_digits > 0) {
        // For "%:.1d", 123 has 3 digits, more than 1, so only the point is added and the length is
        // 4 ("12.3"). 5 has 1 digit, so it becomes "0." plus no zeros plus "5", length 3. With
        // ".3", 5 gets two zeros: "0.005".
        if (text_length > point_digits) {
            text_length += 1;
        } else {
            fraction_zeros = point_digits - text_length;
            text_length = point_digits + 2;
        }
    }

    // The precision is also the minimum digit field, so "%.5d" of 42 prints "00042". With the
    // fixed-point flag and a positive precision, text_length is always larger than the precision,
    // so no extra zeros are added.
    const int64_t field = std::max(directive.precision, text_length);
    width -= field;

    // Output order is leading spaces, sign, prefix, zero padding, precision zeros, digits, then
    // trailing spaces. Zero padding comes after the sign and prefix, so "-0042" and "0x00ff" come
    // out right.
    if (!directive.left && !zero_pad) sink.Repeat(' ', width);
    if (sign != 0) sink.Put(sign);
    sink.Write(prefix, prefix_length);
    if (zero_pad) sink.Repeat('0', width);
    sink.Repeat('0', directive.precision - text_length);

    if (point_digits > 0 && static_cast<int64_t>(count) <= point_digits) {
        sink.Write("0.", 2);
        sink.Repeat('0', fraction_zeros);
        for (size_t i = count; i-- > 0;) {
            sink.Put(digits[i]);
        }
    } else {
        for (size_t i = count; i-- > 0;) {
            sink.Put(digits[i]);
            // After this digit come exactly point_digits more.
            if (point_digits > 0 && static_cast<int64_t>(i) == point_digits) sink.Put('.');
        }
    }

    if (directive.left) sink.Repeat(' ', width);
}

// Text padded with spaces to the width, like %s and %c.
void WritePadded(Sink& sink, const char* text, size_t length, const Directive& directive) {
    // A negative padding, when the text is wider than the field, prints no spaces; the text is
    // never cut to the width.
    const int64_t padding = directive.width - static_cast<int64_t>(length);
    if (!directive.left) sink.Repeat(' ', padding);
    sink.Write(text, length);
    if (directive.left) sink.Repeat(' ', padding);
}

// c >> 4 and c & 15 select the two hex digits from the lower-case half of kDigits: a space becomes
// "%20" and byte 0xAB becomes "%ab".
void WriteUrlEscaped(Sink& sink, const unsigned char* bytes, const Directive& directive) {
    // A null pointer prints nothing here, whereas %s prints "<NULL>".
    if (bytes == nullptr) return;
    const size_t count = directive.precision >= 0
                             ? static_cast<size_t>(directive.precision)
                             : std::strlen(reinterpret_cast<const char*>(bytes));
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            sink.Put(static_cast<char>(c));
        } else {
            sink.Put('%');
            sink.Put(kDigits[c >> 4]);
            sink.Put(kDigits[c & 15]);
        }
    }
}

// 'h' reads the promoted int and keeps its low 16 bits as signed, so 65535 prints -1. 'l' and no
// length both read an int.
void WriteSigned(Sink& sink, va_list& args, const Directive& directive) {
    int64_t value;
    if (directive.length == 'L') {
        value = va_arg(args, int64_t);
    } else if (directive.length == 'h') {
        value = static_cast<int16_t>(va_arg(args, int));
    } else {
        value = va_arg(args, int);
    }
    const bool negative = value < 0;
    // Negating in unsigned arithmetic is exact also for INT64_MIN.
    const uint64_t magnitude =
        negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    WriteNumber(sink, magnitude, negative, true, 10, directive, false);
}

// 'h' keeps the low 16 bits, so 65536 prints 0.
void WriteUnsigned(Sink& sink, va_list& args, const Directive& directive, unsigned base,
                   bool upper) {
    uint64_t value;
    if (directive.length == 'L') {
        value = va_arg(args, uint64_t);
    } else if (directive.length == 'h') {
        value = static_cast<uint16_t>(va_arg(args, unsigned));
    } else {
        value = va_arg(args, unsigned);
    }
    WriteNumber(sink, value, false, false, base, directive, upper);
}

// The parts of a directive are parsed in the header's order, with p moved past each one
// recognized. Arguments are taken in that same order, so a '*' width is read before the value it
// pads.
void Format(Sink& sink, const char* format, va_list& args) {
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* run = p;
            while (*p != '\0' && *p != '%') {
                ++p;
            }
            sink.Write(run, static_cast<size_t>(p - run));
            continue;
        }
        ++p;

        Directive directive;
        // Flags may come in any order and any number; a repeated flag changes nothing further.
        for (bool more = true; more;) {
            switch (*p) {
                case '-':
                    directive.left = true;
                    break;
                case '+':
                    directive.plus = true;
                    break;
                case ' ':
                    break;
                case '#':
                    directive.alternate = true;
                    break;
                case '0':
                    directive.zero_pad = true;
                    break;
                case ':':
                    directive.fixed_point = true;
                    break;
                // continue skips the ++p below, so p stays on the first non-flag character, and
                // the loop ends because more is now false.
                default:
                    more = false;
                    continue;
            }
            ++p;
        }

        if (*p == '*') {
            ++p;
            // Read as int but held in int64_t, so negating INT_MIN cannot overflow before the
            // clamp.
            int64_t width = va_arg(args, int);
            if (width < 0) {
                directive.left = true;
                width = -width;
            }
            directive.width = std::min(width, kMaxField);
            directive.has_width = true;
        } else if (*p >= '0' && *p <= '9') {
            directive.width = ReadDigits(p);
            directive.has_width = true;
        }

        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                // A negative '*' precision becomes 0 rather than unset, so "%.*s" with -1 prints
                // an empty text.
                directive.precision = std::max<int64_t>(va_arg(args, int), 0);
            } else if (*p >= '0' && *p <= '9') {
                directive.precision = ReadDigits(p);
            }
        }

        // Only one length character is taken; a second one is read as the conversion.
        if (*p == 'h' || *p == 'l' || *p == 'L') directive.length = *p++;

        const char conversion = *p;
        if (conversion == '\0') break;  // a format ending in its conversion prints nothing more
        ++p;

        switch (conversion) {
            case 'd':
            case 'i':
                WriteSigned(sink, args, directive);
                break;
            case 'u':
                WriteUnsigned(sink, args, directive, 10, false);
                break;
            case 'o':
                WriteUnsigned(sink, args, directive, 8, false);
                break;
            case 'x':
                WriteUnsigned(sink, args, directive, 16, false);
                break;
            case 'X':
                WriteUnsigned(sink, args, directive, 16, true);
                break;
            case 'b':
                WriteUnsigned(sink, args, directive, 2, false);
                break;
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                WritePadded(sink, &c, 1, directive);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (text == nullptr) text = "<NULL>";
                // With a precision, strnlen stops at that many bytes, so the text need not hold a
                // NUL within them.
                const size_t length = directive.precision >= 0
                                          ? strnlen(text, static_cast<size_t>(directive.precision))
                                          : std::strlen(text);
                WritePadded(sink, text, length, directive);
                break;
            }
            case 'p': {
                const auto value = reinterpret_cast<uintptr_t>(va_arg(args, const void*));
                // The caller's flags are edited on a copy. '#' is cleared because "0x" is already
                // written here, and without a width the value is zero-padded to 8 digits: 0x1f
                // prints "0x0000001f".
                Directive number = directive;
                number.alternate = false;
                if (!number.has_width) {
                    number.width = 8;
                    number.zero_pad = true;
                }
                sink.Write("0x", 2);
                WriteNumber(sink, value, false, false, 16, number, false);
                break;
            }
            case 'U':
                WriteUrlEscaped(sink, va_arg(args, const unsigned char*), directive);
                break;
            case '%':
                sink.Put('%');
                break;
            default:
                break;  // unknown conversions print nothing
        }
    }
}

}  // namespace

// Format works on a va_copy, so the caller's args are not consumed; BufAppendFormat relies on this
// to pass the same list twice.
size_t StrFormatV(char* out, size_t capacity, const char* format, va_list args,
                  size_t* full_length) {
    Sink sink(out, capacity);
    va_list copy;
    va_copy(copy, args);
    Format(sink, format, copy);
    va_end(copy);
    // written() is at most capacity - 1, so the NUL always lands inside the buffer.
    if (capacity != 0) out[sink.written()] = '\0';
    if (full_length != nullptr) *full_length = sink.total();
    return sink.written();
}

size_t StrFormat(char* out, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t written = StrFormatV(out, capacity, format, args);
    va_end(args);
    return written;
}

std::string StrFormatDup(const char* format, ...) {
    // Output beyond kStrFormatDupLimit - 1 characters is cut before the copy into the string.
    char text[kStrFormatDupLimit];
    va_list args;
    va_start(args, format);
    const size_t length = StrFormatV(text, sizeof text, format, args);
    va_end(args);
    return std::string(text, length);
}

const char* StrFormatTemp(const char* format, ...) {
    thread_local std::string slot;
    // Formatted on the stack first: an argument may be the slot's current text.
    char text[kStrFormatTempLimit];
    va_list args;
    va_start(args, format);
    const size_t length = StrFormatV(text, sizeof text, format, args);
    va_end(args);
    slot.assign(text, length);
    return slot.c_str();
}

size_t BufAppendFormat(ByteBuffer& buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t length = 0;
    // This first pass only measures. For "%s=%d" with "a" and 42 the length is 4, so Extend adds
    // four bytes and the second pass, with capacity 5, writes all of them.
    StrFormatV(nullptr, 0, format, args, &length);
    char* out = buffer.Extend(length);
    // The byte after the new ones is the buffer's own NUL, so the capacity is length + 1.
    StrFormatV(out, length + 1, format, args);
    va_end(args);
    return length;
}

}  // namespace kv
