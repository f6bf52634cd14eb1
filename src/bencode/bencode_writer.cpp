// The bencode writer: canonical integers and lengths, dictionaries in their stored order.
#include <charconv>

#include "bencode/bvalue.h"
#include "os/file.h"

namespace kv {

namespace {

void AppendNumber(std::string& out, int64_t n) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, result.ptr);
}

void AppendString(std::string& out, std::string_view s) {
    AppendNumber(out, static_cast<int64_t>(s.size()));
    out += ':';
    out.append(s);
}

void Encode(const BValue& value, std::string& out) {
    switch (value.kind()) {
        case BKind::kInteger:
            out += 'i';
            AppendNumber(out, value.integer());
            out += 'e';
            break;
        case BKind::kString:
            AppendString(out, value.string());
            break;
        case BKind::kList:
            out += 'l';
            for (const BValue& item : value.list())
                Encode(item, out);
            out += 'e';
            break;
        case BKind::kDict:
            out += 'd';
            for (const BEntry& entry : value.dict()) {
                // A key is a text and ends at a NUL byte, even in an entry filled by hand.
                AppendString(out, entry.key.c_str());
                Encode(entry.value, out);
            }
            out += 'e';
            break;
        case BKind::kNone:
            break;
    }
}

}  // namespace

std::string BEncode(const BValue& value) {
    std::string out;
    Encode(value, out);
    return out;
}

bool BSaveFile(const BValue& value, const std::string& path) {
    return FileWriteAll(path, BEncode(value));
}

}  // namespace kv
