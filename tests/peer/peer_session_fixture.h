// The fixture of the peer session tests: one engine whose network thread does not run, a
// connection accepted from a scripted peer on the other end of a socket pair, and helpers to
// exchange bytes and step engine time by hand.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/magnet_torrent.h"
#include "engine/torrent_status.h"
#include "tests/peer/peer_test_support.h"

namespace kv::test {

// 4 MiB in 128 pieces of 32 KiB: 256 blocks, more than a full pipeline.
inline TorrentFixture LargeFixture() {
    TorrentFixture f;
    f.name = "large";
    f.multi_file = false;
    f.seed = 9;
    f.files = {{"large.bin", 4u << 20}};
    return f;
}

class PeerSessionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        h.engine_config.resolve_peerips = 0;
        h.engine->peer_id = TestPeerId('E');
        ASSERT_EQ(net.Init(), kErrSuccess);
        std::lock_guard lock(EngineLock);
        PeerWireAttach(*h.engine, net);
    }
    void TearDown() override {
        std::lock_guard lock(EngineLock);
        PeerWireDetach(*h.engine);
    }

    // A Running torrent, with its data when `seed`.
    Torrent& Start(const TorrentFixture& f, bool seed) {
        fixture = f;
        if (seed) f.WriteAllFiles(h.data_dir());
        Torrent& t = h.Add(f, seed);
        (void)h.WaitIdle(t);
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        torrent = &t;
        reader.emplace(t.picker.geometry());
        return t;
    }

    // The scripted peer connects and sends its handshake; the connection answers.
    // Its handshake offers the extension protocol and the fast extension as asked.
    void Connect(bool extensions = false, bool fast = false) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        peer = std::make_unique<RawPeer>(fds[1]);
        {
            std::lock_guard lock(EngineLock);
            conn = PeerConnectionAccept(net, *h.engine, fds[0], kLoopback);
        }
        peer->SendHandshake(torrent->info_hash, TestPeerId('P', "-XX0001-"), extensions, fast);
        Exchange();
        ASSERT_NE(conn, nullptr);
        ASSERT_TRUE(conn->handshake_completed);
        ASSERT_TRUE(reader->got_handshake);
    }

    // The connection reads what the peer wrote and answers; with `flush` whatever it queued
    // goes out even while held. The peer then reads it.
    void Exchange(bool flush = true) {
        {
            std::lock_guard lock(EngineLock);
            if (conn != nullptr) {
                conn->OnEvents(kFdRead | kFdWrite);
                if (conn->Process()) conn = nullptr;  // removed itself
            }
            if (conn != nullptr && flush) conn->SendPump();
        }
        peer_open = peer->Read(*reader, 500, 20) && peer_open;
    }

    void Send(std::span<const uint8_t> bytes) {
        peer->Send(bytes);
        Exchange();
    }
    void SendBitfield(const Bitfield& pieces) { Send(EncodeBitfield(pieces)); }
    void SendAllPieces() {
        Bitfield all(torrent->piece_count);
        all.SetAll();
        SendBitfield(all);
    }
    void SendState(WireMessageId id) { Send(EncodeState(id)); }

    // The peer answers these requests with the right data, a few at a time.
    void SendBlocks(const std::vector<BlockRequest>& requests) {
        for (size_t i = 0; i < requests.size(); ++i) {
            const BlockRequest& r = requests[i];
            const uint64_t offset = torrent->picker.geometry().PieceOffset(r.piece) + r.begin;
            peer->Send(EncodePieceHeader(r.piece.value, r.begin, r.length));
            peer->Send(fixture.Block(offset, r.length));
            if (i % 4 == 3 || i + 1 == requests.size()) Exchange();
        }
    }
    std::vector<BlockRequest> Outstanding(size_t n) {
        std::lock_guard lock(EngineLock);
        std::vector<BlockRequest> out(
            conn->our_requests.begin(),
            conn->our_requests.begin() +
                static_cast<ptrdiff_t>(std::min(n, conn->our_requests.size())));
        return out;
    }

    // One engine second, then the exchange.
    void Second() {
        h.Second();
        Exchange();
    }
    std::string TorrentStatusText() {
        std::lock_guard lock(EngineLock);
        TorrentStatus status;
        TorrentStatusFill(*torrent, 0, EngineNow32(), status);
        return status.fetching_metadata && (status.state & kStateRunning) ? kFetchingMetadataText
                                                                          : "";
    }
    bool ConnectionOpen() {
        std::lock_guard lock(EngineLock);
        return conn != nullptr && conn->state != SocketState::kClosing;
    }

    EngineHarness h;
    NetworkThread net;  // after h: its sockets go first, while the engine still exists
    TorrentFixture fixture;
    Torrent* torrent = nullptr;
    PeerConnection* conn = nullptr;
    std::unique_ptr<RawPeer> peer;
    std::optional<WireReader> reader;
    bool peer_open = true;
};

}  // namespace kv::test
