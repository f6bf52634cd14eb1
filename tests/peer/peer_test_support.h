// Peers for the peer-wire tests: a decoder of what an engine sends, a scripted peer on a
// plain socket, and an engine node with its own network thread and listener on 127.0.0.1.
// Every read is bounded by a deadline.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/torrent_state.h"
#include "net/listener.h"
#include "peer/extension_protocol.h"
#include "peer/peer_connection.h"
#include "peer/peer_wire.h"
#include "peer/wire_codec.h"
#include "tests/support/engine_harness.h"

namespace kv::test {

inline constexpr uint32_t kLoopback = 0x7F000001;

// A peer id of this program ("-KV1171-" and the tag), or of another client.
inline PeerId TestPeerId(char tag, const char* prefix = "-KV1171-") {
    PeerId id;
    std::memcpy(id.data(), prefix, 8);
    std::memset(id.data() + 8, tag, 12);
    return id;
}

// Decodes what an engine sends: its handshake, then its messages.
class WireReader {
  public:
    explicit WireReader(const BlockGeometry& geometry) : codec_(WireCodec::Outgoing(geometry)) {}

    void Feed(std::span<const uint8_t> bytes) {
        while (!bytes.empty() && !violation) {
            const WireStep step = codec_.Step(bytes);
            bytes = bytes.subspan(step.consumed);
            if (step.event == WireEvent::kHandshake) {
                handshake = codec_.Handshake();
                got_handshake = true;
            } else if (step.event == WireEvent::kMessage) {
                messages.push_back(codec_.Message());
            } else if (step.event == WireEvent::kViolation) {
                violation = true;
            }
        }
    }

    size_t Count(WireMessageId id) const {
        size_t n = 0;
        for (const WireMessage& m : messages)
            n += m.id == id ? 1 : 0;
        return n;
    }
    std::vector<WireMessage> Take(WireMessageId id) const {
        std::vector<WireMessage> found;
        for (const WireMessage& m : messages) {
            if (m.id == id) found.push_back(m);
        }
        return found;
    }

    bool got_handshake = false;
    bool violation = false;
    WireHandshake handshake;
    std::vector<WireMessage> messages;

  private:
    WireCodec codec_;
};

// A scripted peer on a plain socket of the test's own.
class RawPeer {
  public:
    RawPeer() = default;
    explicit RawPeer(int fd) : fd_(fd) {}
    ~RawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // A TCP connection to 127.0.0.1:port, from the loopback address `from`.
    bool Connect(uint16_t port, uint32_t from = kLoopback) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from);
        if (from != kLoopback &&
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(kLoopback);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }

    int fd() const { return fd_; }

    void Send(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) {
                    pollfd p{fd_, POLLOUT, 0};
                    ::poll(&p, 1, 1000);
                    continue;
                }
                return;
            }
            bytes = bytes.subspan(static_cast<size_t>(n));
        }
    }
    void Send(const std::string& text) {
        Send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    // A handshake that offers the extension protocol, the fast extension, both or (by
    // default) neither, as the clients of the first years.
    void SendHandshake(const InfoHash& info_hash, const PeerId& id, bool extensions = false,
                       bool fast = false) {
        WireHandshakeBytes bytes = EncodeHandshake(info_hash, id);
        std::fill(bytes.begin() + 20, bytes.begin() + 28, 0);
        if (extensions)
            bytes[kHandshakeHeaderSize + kExtensionReservedByte] = kExtensionReservedBit;
        if (fast) bytes[kHandshakeHeaderSize + kFastReservedByte] = kFastReservedBit;
        Send(bytes);
    }

    // Reads what arrives until nothing more comes for quiet_ms, or the peer closes, at most
    // timeout_ms in all. Returns false once the other side has closed.
    bool Read(WireReader& reader, int timeout_ms = 2000, int quiet_ms = 200) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return true;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, quiet_ms)));
            if (ready == 0) return true;
            uint8_t buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
            if (n > 0) reader.Feed(std::span(buffer, static_cast<size_t>(n)));
        }
    }

    // Waits until the other side closes (true) or timeout_ms pass (false).
    bool WaitClosed(int timeout_ms = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
};

// An engine with its own network thread and a listener on 127.0.0.1 (any free port).
class PeerNode {
  public:
    explicit PeerNode(char tag) {
        h.engine_config.resolve_peerips = 0;
        h.engine->peer_id = TestPeerId(tag);
    }
    ~PeerNode() {
        {
            std::lock_guard lock(EngineLock);
            PeerWireDetach(*h.engine);
        }
        h.StopNetworkThread();
    }
    PeerNode(const PeerNode&) = delete;
    PeerNode& operator=(const PeerNode&) = delete;

    [[nodiscard]] bool Start() {
        if (!h.StartNetworkThread()) return false;
        std::lock_guard lock(EngineLock);
        PeerWireAttach(*h.engine, *h.network);
        listener_ = new Listener(*h.network);
        listener_->Register();
        return listener_->Open(kLoopback, 0);
    }

    uint16_t port() {
        std::lock_guard lock(EngineLock);
        return listener_->port();
    }

    // A Running torrent with all its data.
    Torrent& AddSeed(const TorrentFixture& fixture) {
        fixture.WriteAllFiles(h.data_dir());
        Torrent& t = h.Add(fixture, /*already_complete=*/true);
        (void)h.WaitIdle(t);
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        return t;
    }
    // A Running torrent with no data yet.
    Torrent& AddEmpty(const TorrentFixture& fixture) {
        Torrent& t = h.Add(fixture);
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        return t;
    }

    // The bytes of file i as the engine stored them.
    std::string FileBytes(const TorrentFixture& fixture, size_t i) const {
        return FileReadAll(fixture.FilePath(h.data_dir(), i)).value_or("");
    }

    EngineHarness h;

  private:
    Listener* listener_ = nullptr;
};

// Log lines written since the store was last cleared that end with `text`.
inline size_t CountLogLines(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : EngineHarness::LogLines()) {
        if (line.size() >= text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0) {
            ++n;
        }
    }
    return n;
}

// Sets LoggerMask for the life of the object.
class ScopedLoggerMask {
  public:
    explicit ScopedLoggerMask(uint32_t mask) : old_(LoggerMask.exchange(mask)) {
        GlobalLogStore().Clear();
    }
    ~ScopedLoggerMask() { LoggerMask.store(old_); }

  private:
    uint32_t old_;
};

}  // namespace kv::test
