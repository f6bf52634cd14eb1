// Drives the formatter with formats built from its own conversions and checks that it never
// writes past the capacity, always ends the text with a NUL, and that a small capacity gives
// exactly the start of the text a large one gives. Every conversion that reads through a
// pointer gets a valid one, long enough for the precision it asks for.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "util/str_format.h"

namespace {

// One argument and its kind; only the field matching `kind` reaches the formatter. Brace lists
// rely on field order: {kInt, v} sets int_value, {kInt64, 0, v} sets int64_value and {kPointer, 0,
// 0, p} sets pointer.
struct Arg {
    enum Kind { kInt, kInt64, kPointer } kind;
    int int_value = 0;
    int64_t int64_value = 0;
    const char* pointer = nullptr;
};

// kMaxArgs bounds both the recursion in Call and how many arguments AddConversion may add. kCanary
// is the number of guard bytes after the capacity that must stay untouched. kLargeCapacity is the
// reference buffer the small result is compared with.
constexpr size_t kMaxArgs = 6;
constexpr size_t kMaxCapacity = 600;
constexpr size_t kCanary = 32;
constexpr size_t kLargeCapacity = size_t{1} << 16;

// Passes args[Depth...] on with their exact types.
template <size_t Depth = 0, typename... Done>
size_t Call(char* out, size_t capacity, const char* format, const std::vector<Arg>& args,
            Done... done) {
    // The compile-time stop keeps instantiation finite: each depth branches three ways, so up to
    // 3^6 argument-type lists are generated.
    if constexpr (Depth == kMaxArgs) {
        return kv::StrFormat(out, capacity, format, done...);
    } else {
        // The runtime stop, once every collected argument has been passed.
        if (Depth == args.size()) return kv::StrFormat(out, capacity, format, done...);
        const Arg& arg = args[Depth];
        switch (arg.kind) {
            case Arg::kInt:
                return Call<Depth + 1>(out, capacity, format, args, done..., arg.int_value);
            case Arg::kInt64:
                return Call<Depth + 1>(out, capacity, format, args, done..., arg.int64_value);
            case Arg::kPointer:
                return Call<Depth + 1>(out, capacity, format, args, done..., arg.pointer);
        }
        // Reached only for a kind outside the enum; it keeps every path returning.
        return 0;
    }
}

// Appends one conversion and its arguments; false when they would not fit the argument list.
bool AddConversion(FuzzedDataProvider& data, std::string& format, std::vector<Arg>& args,
                   std::deque<std::string>& texts) {
    // Bit i of the flag byte selects kFlags[i]. In kLengths, entry 0 is NUL and means no length
    // letter. '%' and 'y' are the only conversions given no argument.
    static constexpr char kFlags[] = "-+ #0:";
    static constexpr char kConversions[] = "diuoxXbcspU%y";
    static constexpr char kLengths[] = "\0hlL";

    std::string directive = "%";
    const uint8_t flags = data.ConsumeIntegral<uint8_t>();
    // Example: flag byte 0x05 sets bits 0 and 2, so the directive becomes "%- ".
    for (int i = 0; i < 6; ++i) {
        if (flags & (1 << i)) directive += kFlags[i];
    }
    // Arguments are collected here first, so they join `args` only if the whole conversion fits.
    std::vector<Arg> taken;

    // The width is absent, a literal 0..99999, or '*' taking an int that precedes the converted
    // value.
    switch (data.ConsumeIntegralInRange(0, 2)) {
        case 1:
            directive += std::to_string(data.ConsumeIntegralInRange(0, 99999));
            break;
        case 2:
            directive += '*';
            taken.push_back({Arg::kInt, data.ConsumeIntegral<int>()});
            break;
        default:
            break;
    }

    int64_t precision = -1;  // what a %U will read: -1 up to its NUL
    switch (data.ConsumeIntegralInRange(0, 3)) {
        case 1:
            directive += '.';
            break;
        case 2:
            precision = data.ConsumeIntegralInRange(0, 999);
            directive += '.' + std::to_string(precision);
            break;
        // A negative '*' value is passed as-is but counts as 0 when sizing the text; c_str keeps
        // the text NUL-terminated either way.
        case 3: {
            directive += ".*";
            const int value = data.ConsumeIntegralInRange(-5, 300);
            precision = value < 0 ? 0 : value;
            taken.push_back({Arg::kInt, value});
            break;
        }
        default:
            break;
    }

    const char length = kLengths[data.ConsumeIntegralInRange(0, 3)];
    if (length != '\0') directive += length;
    // The range 0..12 covers all 13 letters of kConversions.
    const char conversion = kConversions[data.ConsumeIntegralInRange<size_t>(0, 12)];
    directive += conversion;

    switch (conversion) {
        case 's':
        case 'U':
        case 'p': {
            // Padding to the precision keeps a precision-bounded read inside the string. A deque
            // is used because push_back leaves references to earlier texts valid, so pointers
            // already in `args` stay good.
            std::string text = data.ConsumeRandomLengthString(64);
            if (precision > static_cast<int64_t>(text.size())) text.resize(precision, 'x');
            texts.push_back(std::move(text));
            // Only %s may be handed a null pointer.
            const bool null_text = conversion == 's' && data.ConsumeBool();
            taken.push_back({Arg::kPointer, 0, 0, null_text ? nullptr : texts.back().c_str()});
            break;
        }
        case 'c':
            taken.push_back({Arg::kInt, data.ConsumeIntegral<int>()});
            break;
        case '%':
        case 'y':
            break;
        default:
            // 'L' pairs with an int64_t argument; every other length passes an int.
            if (length == 'L') {
                taken.push_back({Arg::kInt64, 0, data.ConsumeIntegral<int64_t>()});
            } else {
                taken.push_back({Arg::kInt, data.ConsumeIntegral<int>()});
            }
            break;
    }
    // On rejection nothing is appended, so `format` and `args` stay in step even though input
    // bytes were consumed.
    if (args.size() + taken.size() > kMaxArgs) return false;
    format += directive;
    args.insert(args.end(), taken.begin(), taken.end());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    // 0 is a valid capacity and is checked separately below.
    const size_t capacity = data.ConsumeIntegralInRange<size_t>(0, kMaxCapacity);

    std::string format;
    std::vector<Arg> args;
    std::deque<std::string> texts;
    for (int i = 0; i < 4 && data.remaining_bytes() > 0; ++i) {
        std::string literal = data.ConsumeRandomLengthString(8);
        // Removing '%' keeps literals from adding directives that would need arguments.
        literal.erase(std::remove(literal.begin(), literal.end(), '%'), literal.end());
        format += literal;
        if (!AddConversion(data, format, args, texts)) break;
    }

    // Every byte from the capacity onward starts as 0xA5, so any byte that changes there shows an
    // overrun.
    std::vector<char> out(capacity + kCanary, '\xA5');
    const size_t written = Call(out.data(), capacity, format.c_str(), args);
    for (size_t i = capacity; i < out.size(); ++i) {
        if (out[i] != '\xA5') std::abort();  // written past the capacity
    }

    std::vector<char> large(kLargeCapacity);
    const size_t large_written = Call(large.data(), large.size(), format.c_str(), args);
    // With no room, nothing may be reported written.
    if (capacity == 0) {
        if (written != 0) std::abort();
        return 0;
    }
    // The written length must be the large result cut to capacity-1. For example, capacity 10 with
    // a 25-byte text gives 9, and a 5-byte text gives 5. The NUL and the common prefix are checked
    // next.
    if (written != std::min(capacity - 1, large_written)) std::abort();
    if (out[written] != '\0') std::abort();
    if (std::memcmp(out.data(), large.data(), written) != 0) std::abort();
    return 0;
}
