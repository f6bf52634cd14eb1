// Feeds arbitrary bytes to the HTTP response parser as a reply, once whole and once in pieces
// whose sizes the input picks, for a body wanted in memory and in a file. Both runs must see
// the same events and the same body, no body may pass its bound, and a gzip-coded body is
// inflated as the client would.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "http/gzip_body.h"
#include "http/http_response.h"

namespace {

// Small bounds, so the fuzzer reaches them.
constexpr uint64_t kMaxBody = 4096;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Result {
    std::vector<kv::HttpEvent> events;  // without file data, which follows the piece sizes
    std::string body;
    std::string error;
    bool operator==(const Result&) const = default;
};

Result Run(const uint8_t* data, size_t size, bool to_file, const uint8_t* sizes,
           size_t size_count) {
    kv::HttpResponseParser parser(to_file, kMaxBody);
    Result result;
    size_t at = 0;
    size_t turn = 0;
    for (int steps = 0;; ++steps) {
        Check(steps < 1000000);
        size_t n = size - at;
        if (size_count > 0) n = std::min<size_t>(n, 1 + sizes[turn++ % size_count] * 3);
        // A heap copy of exactly this piece, so a read past it is caught.
        const std::vector<uint8_t> piece(data + at, data + at + n);
        const kv::HttpStep step = parser.Step(piece, at + n == size);
        Check(step.consumed <= n);
        at += step.consumed;
        if (step.event == kv::HttpEvent::kNeedMore) {
            if (at == size) break;
            continue;
        }
        switch (step.event) {
            case kv::HttpEvent::kFileData:
                Check(to_file && !step.data.empty());
                result.body.append(step.data.begin(), step.data.end());
                Check(result.body.size() <= kMaxBody);
                continue;
            case kv::HttpEvent::kBody: {
                const std::vector<uint8_t>& body = parser.body();
                Check(body.size() <= kMaxBody);
                result.body.assign(body.begin(), body.end());
                if (parser.gzip()) {
                    const auto inflated = kv::GzipInflate(body);
                    if (inflated) Check(inflated->size() <= kv::kGzipMaxInflated);
                }
                break;
            }
            case kv::HttpEvent::kError:
                Check(parser.error() != nullptr);
                result.error = parser.error();
                break;
            default:
                break;
        }
        result.events.push_back(step.event);
        if (step.event == kv::HttpEvent::kBody || step.event == kv::HttpEvent::kFileDone ||
            step.event == kv::HttpEvent::kError) {
            break;
        }
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte says how many of the next bytes pick piece sizes.
    if (size < 1) return 0;
    const size_t size_count = std::min<size_t>(data[0] % 16, size - 1);
    const uint8_t* sizes = data + 1;
    data += 1 + size_count;
    size -= 1 + size_count;
    for (bool to_file : {false, true}) {
        const Result whole = Run(data, size, to_file, nullptr, 0);
        Check(Run(data, size, to_file, sizes, size_count) == whole);
    }
    return 0;
}
