/*
 * Implements both ends of the single-instance channel over a Unix stream socket. The path helpers
 * pick a private directory and check that the socket path fits a socket address. HandOverSend
 * connects, writes the tag-length-payload message and waits for the tag to come back, all under
 * one deadline. Listen binds the socket, clearing a stale file first, and starts Run, which polls
 * a stop eventfd, the listener and every open Connection. Serve reads each connection until its
 * message is complete, delivers the copy, then acknowledges.
 */
#include "os/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/clock.h"

namespace kv {
namespace {

constexpr size_t kHeaderSize = 8;

// Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Milliseconds of the monotonic clock, so deadlines do not move when the wall clock is set.
uint64_t NowMs() {
    return MonotonicNanos() / 1000000u;
}

// 0 once the deadline has passed; deadline 1500 and now 1200 give 300.
uint32_t MsLeft(uint64_t deadline_ms) {
    const uint64_t now = NowMs();
    return deadline_ms > now ? static_cast<uint32_t>(deadline_ms - now) : 0;
}

// A directory of our own that nobody else may enter. The fallback directory is examined with
// lstat, so that a symbolic link someone planted under /tmp is not followed.
bool IsPrivateDirectory(const std::string& path, bool follow_link) {
    struct stat st {};
    const int rc = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    // Only the owner's permission bits may be set: a mode of 0700 passes, while 0750 or 0711
    // fails.
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool MakeSocketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    // sun_path must hold the path and its NUL, so with the 108-byte sun_path of Linux a path of at
    // most 107 characters fits.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int Connect(int fd, const sockaddr_un& address) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

void SetSendTimeout(int fd, uint32_t ms) {
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 µs.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Removes the socket file at `path` when nobody listens behind it any more (an instance that
// ended without cleaning up). False when an instance answers or the file is not a socket.
bool RemoveStaleSocket(const std::string& path, const sockaddr_un& address) {
    struct stat st {};
    // No file at all counts as cleared; any other lstat failure leaves the path alone.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode)) return false;
    // Non-blocking, so a listener with a full backlog answers EAGAIN at once instead of holding up
    // the probe.
    FileHandle probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe) return false;
    if (Connect(probe.fd(), address) == 0) return false;  // a live instance
    if (errno == ENOENT) return true;
    if (errno != ECONNREFUSED) return false;  // EAGAIN: alive, with a full backlog
    // Only a refused connection leads to unlinking; ENOENT here means the file was removed
    // meanwhile, which is the same outcome.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool PeerIsOurUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // The length check rejects a shorter credential record; the uid is that of the peer process as
    // recorded for the connection.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
           length == sizeof cred && cred.uid == ::geteuid();
}

}  // namespace

std::optional<std::string> HandOverDirectory(const char* xdg_runtime_dir,
                                             const std::string& fallback_base) {
    if (xdg_runtime_dir && xdg_runtime_dir[0] == '/') {
        std::string dir = xdg_runtime_dir;
        // Trailing slashes are stripped but a lone / is kept, so /run/user/1000// becomes
        // /run/user/1000.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (IsPrivateDirectory(dir, true)) return dir;
    }
    // For effective uid 1000 and the default base this is /tmp/kavolin-1000.
    const std::string dir = fallback_base + "/kavolin-" + std::to_string(::geteuid());
    // An existing entry is accepted here because the lstat check below decides whether it can be
    // used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!IsPrivateDirectory(dir, false)) return std::nullopt;
    return dir;
}

std::optional<std::string> HandOverSocketPath(std::string_view name) {
    std::optional<std::string> dir = HandOverDirectory(std::getenv("XDG_RUNTIME_DIR"));
    if (!dir) return std::nullopt;
    std::string path = *dir + "/" + std::string(name) + ".sock";
    sockaddr_un address;
    // The address is built only to check that the path fits sun_path.
    if (!MakeSocketAddress(path, address)) return std::nullopt;
    return path;
}

std::optional<std::string> HandOverCopy(uint32_t length, std::span<const uint8_t> payload) {
    // Length 0, the no-argument case, also gives null; length 6 with the payload h e l l o NUL
    // gives hello.
    if (length < 1 || length > kHandOverMaxLength || payload.size() != length ||
        payload[length - 1] != 0) {
        return std::nullopt;
    }
    const char* text = reinterpret_cast<const char*>(payload.data());
    // strnlen stops at the first NUL, so the payload a b NUL c d NUL gives ab.
    return std::string(text, ::strnlen(text, length));
}

HandOverResult HandOverSend(const std::string& socket_path,
                            const std::optional<std::string>& argument, uint32_t timeout_ms) {
    sockaddr_un address;
    if (!MakeSocketAddress(socket_path, address)) return HandOverResult::kNoReceiver;
    // One deadline covers the connect, every send and the wait for the acknowledgement.
    const uint64_t deadline = NowMs() + timeout_ms;

    FileHandle sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return HandOverResult::kNoAnswer;
    // A blocking connect on a Unix socket waits while the listener's backlog is full; the send
    // time-out bounds that wait as well as the writes below.
    SetSendTimeout(sock.fd(), std::max<uint32_t>(timeout_ms, 1));
    if (Connect(sock.fd(), address) != 0) {
        // A missing file, a refused connection to a stale socket, or a path part that is not a
        // directory all mean nobody listens; any other error gives kNoAnswer.
        const bool nobody = errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR;
        return nobody ? HandOverResult::kNoReceiver : HandOverResult::kNoAnswer;
    }

    const uint64_t text_length = argument ? argument->size() + 1 : 0;
    const uint32_t length =
        text_length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(text_length);
    // For length 300 the message is only the 8-byte header, and the receiver delivers null for it;
    // for length 6 it is 14 bytes.
    std::vector<uint8_t> message(kHeaderSize + (length <= kHandOverMaxLength ? length : 0));
    PutU32(message.data(), kHandOverTag);
    PutU32(message.data() + 4, length);
    if (message.size() > kHeaderSize) {
        // Copies length bytes from c_str, which takes in the terminating NUL because length is
        // size + 1.
        std::memcpy(message.data() + kHeaderSize, argument->c_str(), length);
    }
    for (size_t sent = 0; sent < message.size();) {
        const uint32_t left = MsLeft(deadline);
        if (left == 0) return HandOverResult::kNoAnswer;
        // Each send is bounded by what remains of the deadline: 5000 ms allowed and 1200 already
        // spent leave 3800.
        SetSendTimeout(sock.fd(), left);
        const ssize_t n =
            ::send(sock.fd(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            // An interrupted send is tried again; a partial one moves sent forward and loops.
            if (errno == EINTR) continue;
            return HandOverResult::kNoAnswer;
        }
        sent += static_cast<size_t>(n);
    }

    std::array<uint8_t, 4> ack{};
    for (size_t got = 0; got < ack.size();) {
        const uint32_t left = MsLeft(deadline);
        if (left == 0) return HandOverResult::kNoAnswer;
        pollfd pfd{sock.fd(), POLLIN, 0};
        // The wait is clamped to INT_MAX because poll takes an int.
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<uint32_t>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) return HandOverResult::kNoAnswer;
        // A poll time-out or EINTR loops back, where MsLeft decides whether any time is left.
        if (ready <= 0) continue;
        const ssize_t n = ::recv(sock.fd(), ack.data() + got, ack.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return HandOverResult::kNoAnswer;
        }
    }
    // Four bytes arrived but not the tag: treated as no answer.
    return GetU32(ack.data()) == kHandOverTag ? HandOverResult::kDelivered
                                              : HandOverResult::kNoAnswer;
}

std::unique_ptr<HandOverReceiver> HandOverReceiver::Listen(const std::string& socket_path,
                                                           Deliver deliver, ErrorCode* error,
                                                           HandOverReceiverOptions options) {
    auto fail = [error](ErrorCode code) {
        if (error) *error = code;
        return nullptr;
    };
    sockaddr_un address;
    if (!MakeSocketAddress(socket_path, address)) return fail(kErrFilenameTooLong);
    // Non-blocking, so the accept loop in Run ends with EAGAIN once the backlog is empty.
    FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener) return fail(ErrorFromErrno(errno));
    auto bind_socket = [&] {
        return ::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
               0;
    };
    // EADDRINUSE means a file already exists at the path; it is removed only when it is a socket
    // nobody accepts on, and bind is then retried once.
    if (!bind_socket()) {
        if (errno != EADDRINUSE) return fail(ErrorFromErrno(errno));
        if (!RemoveStaleSocket(socket_path, address)) return fail(kErrAddressInUse);
        if (!bind_socket()) return fail(ErrorFromErrno(errno));
    }
    // The directory already keeps others out; the file's own mode says the same.
    ::chmod(socket_path.c_str(), 0600);
    struct stat st {};
    // The file's device and inode let the destructor tell whether the path still names this
    // socket; on failure the file just bound is removed.
    if (::listen(listener.fd(), 16) != 0 || ::stat(socket_path.c_str(), &st) != 0) {
        const ErrorCode code = ErrorFromErrno(errno);
        ::unlink(socket_path.c_str());
        return fail(code);
    }
    // Written by the destructor to wake the poll in Run.
    FileHandle stop_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_event) {
        const ErrorCode code = ErrorFromErrno(errno);
        ::unlink(socket_path.c_str());
        return fail(code);
    }

    std::unique_ptr<HandOverReceiver> receiver(new HandOverReceiver());
    receiver->socket_path_ = socket_path;
    receiver->deliver_ = std::move(deliver);
    receiver->options_ = options;
    receiver->listener_ = std::move(listener);
    receiver->stop_event_ = std::move(stop_event);
    receiver->socket_device_ = st.st_dev;
    receiver->socket_inode_ = st.st_ino;
    // The thread starts only after every field is set; its raw pointer stays valid because the
    // destructor joins the thread.
    receiver->thread_ = std::thread(&HandOverReceiver::Run, receiver.get());
    if (error) *error = kErrSuccess;
    return receiver;
}

HandOverReceiver::~HandOverReceiver() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Any write makes the eventfd readable, and Run returns as soon as poll reports it.
        [[maybe_unused]] ssize_t n = ::write(stop_event_.fd(), &one, sizeof one);
        thread_.join();
    }
    // Closed only after the join, so the thread never polls or accepts on a closed descriptor.
    listener_.Close();
    struct stat st {};
    // If the path now names a different file, another instance has bound its own socket there, and
    // that file is kept.
    if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_device_ &&
        st.st_ino == socket_inode_) {
        ::unlink(socket_path_.c_str());
    }
}

namespace {

// One accepted peer: deadline_ms is absolute, have counts the bytes received, and buffer holds the
// largest message, 8 + 256 = 264 bytes.
struct Connection {
    FileHandle socket;
    uint64_t deadline_ms = 0;
    size_t have = 0;
    std::array<uint8_t, kHeaderSize + kHandOverMaxLength> buffer{};
};

// Reads what the connection has and answers once its message is complete. False when the
// connection is finished (answered, ignored or broken) and can be closed.
bool Serve(Connection& c, const HandOverReceiver::Deliver& deliver) {
    for (;;) {
        // need is the header until that is in, then header plus payload; recv never asks for more
        // than need - have, so nothing past the message is read. Length 6 gives need 14.
        size_t need = kHeaderSize;
        if (c.have >= kHeaderSize) {
            if (GetU32(c.buffer.data()) != kHandOverTag) return false;  // not ours: ignored
            const uint32_t length = GetU32(c.buffer.data() + 4);
            // Only a payload that can become a text is read; any other length gives null.
            const size_t payload = length >= 1 && length <= kHandOverMaxLength ? length : 0;
            need = kHeaderSize + payload;
            // A length outside 1 to 256 sets payload to 0, so the message is complete at 8 bytes;
            // for length 300, HandOverCopy fails its size check and null is delivered. Delivery
            // always comes before the acknowledgement.
            if (c.have == need) {
                deliver(HandOverCopy(length, std::span(c.buffer).subspan(kHeaderSize, payload)));
                std::array<uint8_t, 4> ack;
                PutU32(ack.data(), kHandOverTag);
                // Sent without waiting and not checked; the connection is finished either way.
                [[maybe_unused]] ssize_t n =
                    ::send(c.socket.fd(), ack.data(), ack.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                return false;
            }
        }
        const ssize_t n =
            ::recv(c.socket.fd(), c.buffer.data() + c.have, need - c.have, MSG_DONTWAIT);
        if (n > 0) {
            c.have += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN keeps the connection for the next poll; a closed peer (0) or any other error
            // ends it.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
}

}  // namespace

void HandOverReceiver::Run() {
    // fds is rebuilt on each pass: index 0 is the stop event, 1 the listener, and from 2 on one
    // entry per connection in the same order.
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    uint64_t accept_paused_until = 0;  // after running out of descriptors
    for (;;) {
        fds.clear();
        fds.push_back({stop_event_.fd(), POLLIN, 0});
        const uint32_t paused = MsLeft(accept_paused_until);
        // poll ignores a negative descriptor and reports 0 for it, so accepting pauses until the
        // pause ends.
        fds.push_back({paused > 0 ? -1 : listener_.fd(), POLLIN, 0});
        int timeout = paused > 0 ? static_cast<int>(paused) : -1;
        for (const Connection& c : connections) {
            fds.push_back({c.socket.fd(), POLLIN, 0});
            const int left = static_cast<int>(MsLeft(c.deadline_ms));
            // The wait ends at the nearest deadline: 100 ms of pause and a connection with 40 ms
            // left give 40; with neither, -1 waits without a limit.
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            // Any poll error other than EINTR ends the thread.
            return;
        }
        // Any event on the stop eventfd ends the thread; open connections close unread with the
        // vector.
        if (fds[0].revents != 0) return;

        std::vector<bool> done(connections.size(), false);
        for (size_t i = 0; i < connections.size(); ++i) {
            // fds[i + 2] still matches connections[i] because the vector has not changed since fds
            // was built.
            if (fds[i + 2].revents != 0) done[i] = !Serve(connections[i], deliver_);
            // An expired connection is dropped even if part of its message was just read.
            if (MsLeft(connections[i].deadline_ms) == 0) done[i] = true;
        }
        size_t kept = 0;
        for (size_t i = 0; i < connections.size(); ++i) {
            if (!done[i]) {
                // Compacts in place and keeps the kept connections in their order.
                if (kept != i) connections[kept] = std::move(connections[i]);
                ++kept;
            }
        }
        connections.resize(kept);

        if (fds[1].revents == 0) continue;
        // Accepts until the backlog is empty, since one readiness report may stand for several
        // waiting peers.
        for (;;) {
            FileHandle peer(
                ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!peer) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors the listener stays readable; wait a little rather than
                // spin on it.
                if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until = NowMs() + 100;
                break;
            }
            // Only processes of our own user may hand us files; others are closed unread.
            if (!PeerIsOurUser(peer.fd())) continue;
            // Beyond max_connections a new peer is closed at once, unread.
            if (connections.size() >= options_.max_connections) continue;
            Connection& c = connections.emplace_back();
            c.socket = std::move(peer);
            // The read time-out counts from the accept.
            c.deadline_ms = NowMs() + options_.read_timeout_ms;
        }
    }
}

}  // namespace kv
