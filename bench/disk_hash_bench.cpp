// A full recheck of a large single-file torrent through the disk thread, from the page cache.
//
// The engine's recheck keeps at most 32 Check requests in flight and issues the next one from
// each completion; this program does the same against a real DiskThread and FileStorage and
// reports, in the same run:
//   - the raw SHA-1 speed of this build (in memory),
//   - pread + SHA-1 in one thread over the same file (the page cache's own cost),
//   - sha1sum over the same file,
//   - the disk-thread pass with diskio.delay 0, and its ratio to the raw SHA-1 speed,
//   - the disk-thread pass with the default diskio.delay of 500 ms, which by design runs one
//     batch of at most 32 pieces per half second.
//
// Usage: disk_hash_bench [--size-mib N] [--piece-kib N] [--dir DIR] [--runs N] [--no-delay-run]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "os/event_fd.h"
#include "os/file.h"
#include "settings/disk_config.h"
#include "storage/disk_thread.h"
#include "storage/file_storage.h"
#include "util/sha1.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double MiBps(uint64_t bytes, double seconds) {
    return bytes / 1048576.0 / seconds;
}

std::string Hex(const kv::Sha1Digest& d) {
    std::string out;
    char buf[3];
    for (uint8_t b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

struct Options {
    uint64_t size = uint64_t{1024} << 20;
    uint32_t piece_length = 1 << 20;
    std::string dir;
    int runs = 3;
    bool delay_run = true;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--size-mib")
            o.size = std::strtoull(value().c_str(), nullptr, 10) << 20;
        else if (arg == "--piece-kib")
            o.piece_length =
                static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10) << 10);
        else if (arg == "--dir")
            o.dir = value();
        else if (arg == "--runs")
            o.runs = std::atoi(value().c_str());
        else if (arg == "--no-delay-run")
            o.delay_run = false;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return o;
}

bool CreateDataFile(const std::string& path, uint64_t size) {
    kv::FileHandle f = kv::FileOpen(path, kv::FileMode::kCreateTruncate);
    if (!f) return false;
    std::vector<uint8_t> chunk(4 << 20);
    for (uint64_t at = 0; at < size; at += chunk.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t v = (at + i) * 0x9E3779B97F4A7C15ull;
            std::memcpy(&chunk[i], &v, std::min<size_t>(8, n - i));
        }
        if (kv::FileWriteAt(f, chunk.data(), n, at) != kv::kErrSuccess) return false;
    }
    return true;
}

// The recheck's side: at most 32 Check requests in flight, the next issued from each
// completion, as the engine does it.
struct Recheck {
    kv::DiskThread* disk = nullptr;
    kv::FileStorage* storage = nullptr;
    uint32_t piece_length = 0;
    uint64_t piece_count = 0;
    uint64_t next = 0;
    uint64_t done = 0;
    uint32_t in_flight = 0;
    uint64_t errors = 0;
    std::vector<kv::Sha1Digest> digests;

    static constexpr uint32_t kMaxInFlight = 32;

    void Issue() {
        while (in_flight < kMaxInFlight && next < piece_count) {
            auto r = disk->CreateRequest(kv::DiskRequestKind::Check, *storage, &Done, this);
            r->offset = next * piece_length;
            r->length = static_cast<int32_t>(
                std::min<uint64_t>(piece_length, storage->total_size() - r->offset));
            r->extra1 = next;
            disk->Submit(std::move(r));
            ++next;
            ++in_flight;
        }
    }

    static void Done(kv::DiskRequest& r) {
        auto* self = static_cast<Recheck*>(r.user);
        --self->in_flight;
        ++self->done;
        if (r.error != kv::kErrSuccess) {
            ++self->errors;
        } else {
            self->digests[r.extra1] = r.hash.Final();
        }
        self->Issue();
    }
};

// One full pass; returns the seconds it took, or a negative value on failure.
double DiskThreadPass(const std::string& dir, const std::string& name, uint64_t size,
                      uint32_t piece_length, int32_t delay_ms,
                      const std::vector<kv::Sha1Digest>& expected) {
    kv::DiskConfig config;
    config.diskio_delay = delay_ms;
    kv::FileStorageLayout layout;
    layout.base_directory = dir;
    layout.piece_length = piece_length;
    layout.files.push_back({name, {}, size});
    kv::FileStorage storage(layout);
    kv::DiskThread disk(config);
    disk.Start();

    Recheck recheck;
    recheck.disk = &disk;
    recheck.storage = &storage;
    recheck.piece_length = piece_length;
    recheck.piece_count = (size + piece_length - 1) / piece_length;
    recheck.digests.resize(recheck.piece_count);
    const auto start = Clock::now();
    recheck.Issue();
    while (recheck.done < recheck.piece_count) {
        pollfd p{disk.completion_event_fd(), POLLIN, 0};
        if (::poll(&p, 1, 1000) == 1) kv::DrainEventFd(p.fd);
        disk.DeliverCompletions();
    }
    const double seconds = Seconds(start);
    if (recheck.errors != 0 || recheck.digests != expected) {
        std::fprintf(stderr, "disk thread pass: %llu errors or wrong digests\n",
                     static_cast<unsigned long long>(recheck.errors));
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = ParseOptions(argc, argv);
    const bool own_dir = o.dir.empty();
    if (own_dir) {
        std::string templ =
            (std::filesystem::temp_directory_path() / "kavolin-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return 1;
        o.dir = templ;
    }
    const std::string name = "data.bin";
    const std::string path = o.dir + "/" + name;
    const uint64_t piece_count = (o.size + o.piece_length - 1) / o.piece_length;
    std::printf("torrent: %llu MiB, %u KiB pieces (%llu pieces), file %s\n",
                static_cast<unsigned long long>(o.size >> 20), o.piece_length >> 10,
                static_cast<unsigned long long>(piece_count), path.c_str());
    std::printf("SHA-1 path: %s\n", kv::Sha1HasHardwarePath() ? "SHA-NI" : "portable");

    auto size_on_disk = kv::PathExists(path) ? std::filesystem::file_size(path) : 0;
    if (size_on_disk != o.size && !CreateDataFile(path, o.size)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }

    // Raw SHA-1 in memory: the ceiling for any pass over the data.
    double raw_mibps = 0;
    {
        std::vector<uint8_t> buffer(64 << 20);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<uint8_t>(i * 131 + 7);
        kv::Sha1 sha;
        sha.Update(buffer.data(), buffer.size());  // warm-up
        (void)sha.Final();
        const auto start = Clock::now();
        uint64_t bytes = 0;
        while (bytes < o.size) {
            sha.Update(buffer.data(), buffer.size());
            bytes += buffer.size();
        }
        (void)sha.Final();
        raw_mibps = MiBps(bytes, Seconds(start));
        std::printf("raw SHA-1 (in memory):                 %8.1f MiB/s\n", raw_mibps);
    }

    // pread + SHA-1 in one thread: brings the file into the page cache and gives the digests
    // every later pass must reproduce.
    std::vector<kv::Sha1Digest> expected(piece_count);
    kv::Sha1Digest whole{};
    for (int pass = 0; pass < 2; ++pass) {
        kv::FileHandle f = kv::FileOpen(path, kv::FileMode::kReadSequential);
        std::vector<uint8_t> chunk(o.piece_length);
        kv::Sha1 file_sha, piece_sha;
        const auto start = Clock::now();
        for (uint64_t p = 0; p < piece_count; ++p) {
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>(o.piece_length, o.size - p * o.piece_length));
            if (kv::FileReadAt(f, chunk.data(), n, p * o.piece_length) != kv::kErrSuccess) return 1;
            piece_sha.Update(chunk.data(), n);
            expected[p] = piece_sha.Final();
            file_sha.Update(chunk.data(), n);
        }
        whole = file_sha.Final();
        if (pass == 1) {
            std::printf("pread + SHA-1, one thread, page cache: %8.1f MiB/s\n",
                        MiBps(o.size, Seconds(start)));
        }
    }

    // sha1sum over the same file.
    {
        const std::string command = "sha1sum '" + path + "'";
        const auto start = Clock::now();
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[256] = {};
        bool ok = pipe && std::fgets(line, sizeof line, pipe) != nullptr;
        if (pipe) ::pclose(pipe);
        const double seconds = Seconds(start);
        if (ok && std::string(line, 40) == Hex(whole)) {
            std::printf("sha1sum:                               %8.1f MiB/s\n",
                        MiBps(o.size, seconds));
        } else {
            std::printf("sha1sum: not available or digest differs\n");
        }
    }

    double best = 0;
    for (int run = 0; run < o.runs; ++run) {
        const double seconds = DiskThreadPass(o.dir, name, o.size, o.piece_length, 0, expected);
        if (seconds < 0) return 1;
        best = std::max(best, MiBps(o.size, seconds));
        std::printf("disk thread, Check x32, delay 0:       %8.1f MiB/s (run %d)\n",
                    MiBps(o.size, seconds), run + 1);
    }
    std::printf("disk thread, delay 0, best / raw SHA-1: %.3f\n", best / raw_mibps);

    if (o.delay_run) {
        const double seconds = DiskThreadPass(o.dir, name, o.size, o.piece_length, 500, expected);
        if (seconds < 0) return 1;
        std::printf("disk thread, Check x32, delay 500 ms:  %8.1f MiB/s (%.1f pieces/s, %.1f s)\n",
                    MiBps(o.size, seconds), piece_count / seconds, seconds);
    }

    if (own_dir) {
        std::error_code ec;
        std::filesystem::remove_all(o.dir, ec);
    }
    return 0;
}
