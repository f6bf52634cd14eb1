// Decodes arbitrary bytes; whatever decodes must encode to bytes that decode and encode to
// the very same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bencode/bvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    kv::BValue value;
    std::string_view info;
    const char* next = kv::BDecode(begin, begin + size, value, &info);
    if (!next) return 0;
    if (next < begin || next > begin + size) std::abort();
    if (info.data() && (info.data() < begin || info.data() + info.size() > next)) std::abort();

    const std::string once = kv::BEncode(value);
    kv::BValue again;
    if (kv::BDecode(once.data(), once.data() + once.size(), again) != once.data() + once.size()) {
        std::abort();
    }
    if (kv::BEncode(again) != once) std::abort();
    return 0;
}
