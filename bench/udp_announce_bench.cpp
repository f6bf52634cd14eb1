// Announces per second through the UDP tracker client: `count` announces of the info hashes
// in a file (one hex hash per line, used in turn) to a tracker on 127.0.0.1, at most `window`
// in flight, on a network thread of its own as the program runs them. The connect round is
// part of the figure: the first announces ask for the connection id, the rest reuse it.
//
//     udp_announce_bench PORT HASH_FILE COUNT WINDOW
//
// Prints one line: "announces N failed F peers P seconds S rate R/s".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "http/udp_tracker_client.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"

namespace {

struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    int in_flight = 0;
    int done = 0;
    int failed = 0;
    size_t peers = 0;
};

Run g_run;

void Completed(void* /*user*/, const kv::UdpTrackerResult& result) {
    std::lock_guard lock(g_run.mutex);
    --g_run.in_flight;
    ++g_run.done;
    if (!result.error.empty() || result.reply.kind != kv::UdpReplyKind::kAnnounce) {
        if (g_run.failed == 0) {
            std::fprintf(stderr, "first failure: %s%s\n", result.error.c_str(),
                         result.reply.message.c_str());
        }
        ++g_run.failed;
    } else {
        g_run.peers += result.reply.peers.size() / kv::kUdpCompactPeerSize;
    }
    g_run.changed.notify_all();
}

bool ReadHashes(const char* path, std::vector<kv::InfoHash>* hashes) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 40) continue;
        kv::InfoHash hash{};
        for (size_t i = 0; i < hash.size(); ++i)
            hash[i] = static_cast<uint8_t>(std::stoul(line.substr(2 * i, 2), nullptr, 16));
        hashes->push_back(hash);
    }
    return !hashes->empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT HASH_FILE COUNT WINDOW\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = std::atoi(argv[3]);
    const int window = std::atoi(argv[4]);
    std::vector<kv::InfoHash> hashes;
    if (port <= 0 || count <= 0 || window <= 0 || !ReadHashes(argv[2], &hashes)) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    kv::NetworkThread net;
    if (net.Init() != kv::kErrSuccess) return 1;
    net.Start({});

    kv::UdpTrackerRequest request;
    request.url = "udp://127.0.0.1:" + std::to_string(port) + "/announce";
    request.fields.peer_id.fill('b');
    request.fields.left = 1;
    request.fields.num_want = 50;
    request.fields.event = kv::TrackerEvent::kStarted;

    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    std::unique_lock lock(g_run.mutex);
    while (g_run.done < count) {
        while (sent < count && g_run.in_flight < window) {
            ++g_run.in_flight;
            request.fields.info_hash = hashes[static_cast<size_t>(sent) % hashes.size()];
            // Each announce its own port, so the tracker keeps every one as a peer.
            request.fields.port = static_cast<uint16_t>(10000 + sent % 50000);
            ++sent;
            lock.unlock();
            {
                std::lock_guard engine(kv::EngineLock);
                kv::UdpTrackerSend(net, request, nullptr, Completed);
            }
            lock.lock();
        }
        if (!g_run.changed.wait_for(lock, std::chrono::seconds(150), [&] {
                return g_run.done >= count || (sent < count && g_run.in_flight < window);
            })) {
            std::fprintf(stderr, "no answer for 150 s\n");
            break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int done = g_run.done;
    const int failed = g_run.failed;
    const size_t peers = g_run.peers;
    lock.unlock();
    net.Stop();
    std::printf("announces %d failed %d peers %zu seconds %.3f rate %.0f/s\n", done, failed, peers,
                seconds, seconds > 0 ? (done - failed) / seconds : 0.0);
    return failed == 0 && done == count ? 0 : 1;
}
