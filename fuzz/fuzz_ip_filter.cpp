// Parses arbitrary bytes as ipfilter.dat and checks the merged table: ascending, disjoint and
// not touching, every parsed range blocked at both ends and in the middle, and the addresses
// just outside each merged range let through.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "net/ip_filter.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<kv::IpRange> parsed = kv::IpFilterParse(text);
    kv::IpFilter filter;
    filter.Assign(parsed);

    const std::vector<kv::IpRange>& merged = filter.ranges();
    for (size_t i = 0; i < merged.size(); ++i) {
        Check(merged[i].first <= merged[i].last);
        if (i > 0) Check(uint64_t{merged[i - 1].last} + 1 < merged[i].first);
        if (merged[i].first > 0) Check(!filter.IsBlocked(merged[i].first - 1));
        if (merged[i].last < 0xFFFFFFFFu) Check(!filter.IsBlocked(merged[i].last + 1));
    }
    for (const kv::IpRange& r : parsed) {
        if (r.first > r.last) continue;  // written backwards: lists nothing
        Check(filter.IsBlocked(r.first));
        Check(filter.IsBlocked(r.last));
        Check(filter.IsBlocked(r.first + (r.last - r.first) / 2));
    }
    return 0;
}
