// Feeds arbitrary bytes to the embedded tracker as requests on connections: the bytes are cut
// into lines as a connection's receive queue cuts them, each request is answered from one
// tracker with small bounds, and the next request starts after each answer (from another
// address, at a later time). Every answer must be one of the three forms, every 200 reply a
// bencoded dictionary of exactly its Content-Length, and the bounds must hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bencode/bvalue.h"
#include "http/embedded_tracker.h"
#include "http/tracker_request.h"
#include "util/random.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::string_view kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n"
    "WWW-Authenticate: Basic realm=\"Kavolin\"\r\n\r\n";
constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: ";

void CheckAnswer(const std::string& answer) {
    if (answer == kChallenge) return;
    Check(answer.starts_with(kOk));
    const size_t end = answer.find("\r\n\r\n");
    Check(end != std::string::npos);
    const std::string body = answer.substr(end + 4);
    Check(std::to_string(body.size()) == answer.substr(kOk.size(), end - kOk.size()));
    kv::BValue v;
    Check(kv::BDecode(body.data(), body.data() + body.size(), v) == body.data() + body.size());
    Check(v.IsDict());
    if (kv::BDictGetString(v, "failure reason") != nullptr) return;
    Check(kv::BDictGetInt64(v, "interval", 0) == kv::kTrackerInterval);
    const kv::BValue* peers = kv::BDictGetList(v, "peers");
    Check(peers != nullptr && peers->list().size() <= kv::kTrackerMaxReplyPeers);
    for (size_t i = 0; i < peers->list().size(); ++i) {
        const kv::BValue* p = kv::BListGetDict(*peers, i);
        Check(p != nullptr && kv::BDictGetStringN(*p, "peer id", 20) != nullptr);
        const int64_t port = kv::BDictGetInt64(*p, "port", 0);
        Check(port >= 1 && port <= 65535);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::RandomSeed(1);
    kv::EmbeddedTracker tracker(kv::TrackerLimits{.max_torrents = 8, .max_peers = 8});
    std::string_view input(reinterpret_cast<const char*>(data), size);
    uint32_t address = 0x0A000001;
    int64_t now = 1'700'000'000;
    kv::TrackerRequest request;
    for (;;) {
        const size_t lf = input.find('\n');
        if (lf == std::string_view::npos) {
            (void)request.TooLong(input.size());
            break;
        }
        std::string_view line = input.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const kv::TrackerRequest::Step step = request.Line(line, lf + 1);
        input.remove_prefix(lf + 1);
        if (step == kv::TrackerRequest::Step::kMore) continue;
        if (step == kv::TrackerRequest::Step::kAnswer) {
            CheckAnswer(tracker.Answer(request.target(), address, now));
        }
        request = kv::TrackerRequest{};
        address = address * 3 + 1;
        now += 97;
        tracker.MinuteStep(now);
    }
    Check(tracker.swarms().torrent_count() <= 8);
    return 0;
}
