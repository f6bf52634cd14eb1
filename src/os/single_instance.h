// The single-instance channel: how a second start of the program hands its command-line
// argument to the copy that is already running for the same user.
//
// The running instance listens on a Unix stream socket named after its main window class, in a
// directory that only its user can enter: $XDG_RUNTIME_DIR, or else <tmp>/kavolin-<uid>/, made
// with mode 0700 and refused when it is a symbolic link, belongs to someone else or is open to
// others. A second start connects and writes one message, integers little-endian:
//
//     tag      u32   kHandOverTag
//     length   u32   the argument's length including its terminating NUL; 0 for no argument
//     payload        `length` bytes: the argument and its NUL. Left out when length is above
//                    kHandOverMaxLength, since the receiver makes no text of such a message.
//
// and waits up to kHandOverTimeoutMs for the acknowledgement, the tag sent back. The receiver
// accepts only peers of its own user (SO_PEERCRED) and ignores a message with another tag. For
// the rest it makes the copy (HandOverCopy), hands it to its delivery function and only then
// acknowledges, so an acknowledged argument has reached the running instance.
//
// Threads: HandOverSend blocks its caller until the answer or the time-out. A HandOverReceiver
// runs one thread of its own; every read there is non-blocking and every connection has a
// deadline, so a peer that connects and sends nothing delays nobody. The delivery function is
// called on the receiver's thread, one message at a time; it should only post the copy on (a
// queue, a queued call to the UI thread) and return.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "os/error_code.h"
#include "os/file.h"

namespace kv {

inline constexpr uint32_t kHandOverTag = 0xDEADF00F;
inline constexpr uint32_t kHandOverMaxLength = 256;  // longest length (NUL included) with a text
inline constexpr uint32_t kHandOverTimeoutMs = 5000;
inline constexpr uint32_t kHandOverReadTimeoutMs = 2000;  // per connection, at the receiver

// The directory for the socket: xdg_runtime_dir when it is an absolute path to a directory of
// the user's own that nobody else may enter; otherwise <fallback_base>/kavolin-<uid>, created
// with mode 0700 when missing and checked the same way (lstat, so a symbolic link planted there
// is refused). nullopt when neither is usable: the program then runs without the channel.
std::optional<std::string> HandOverDirectory(const char* xdg_runtime_dir,
                                             const std::string& fallback_base = "/tmp");

// The socket's path for this process's environment: HandOverDirectory(getenv
// ("XDG_RUNTIME_DIR")) + "/" + name + ".sock"; nullopt when no directory is usable or the path
// does not fit a socket address.
std::optional<std::string> HandOverSocketPath(std::string_view name);

// The receiving rule: a length from 1 to kHandOverMaxLength whose payload ends in NUL gives the
// text (up to its first NUL); any other message gives null.
std::optional<std::string> HandOverCopy(uint32_t length, std::span<const uint8_t> payload);

enum class HandOverResult {
    kDelivered,   // the running instance acknowledged the argument
    kNoReceiver,  // no socket, or a stale one that nobody accepts on
    kNoAnswer,    // connected, but no acknowledgement before the time-out (or an error)
};

// Sends the argument (nullopt: no argument) to the instance listening at socket_path.
HandOverResult HandOverSend(const std::string& socket_path,
                            const std::optional<std::string>& argument,
                            uint32_t timeout_ms = kHandOverTimeoutMs);

struct HandOverReceiverOptions {
    uint32_t read_timeout_ms = kHandOverReadTimeoutMs;  // a connection's whole life
    size_t max_connections = 8;  // connections beyond this are closed at once
};

class HandOverReceiver {
  public:
    // Receives the copy of each accepted message; runs on the receiver's thread.
    using Deliver = std::function<void(std::optional<std::string> copy)>;

    // Listens at socket_path and starts the receiver's thread. A socket file left behind by an
    // instance that is gone (connecting to it is refused) is removed first; a live one gives
    // kErrAddressInUse, and the program then goes on without receiving.
    static std::unique_ptr<HandOverReceiver> Listen(const std::string& socket_path, Deliver deliver,
                                                    ErrorCode* error = nullptr,
                                                    HandOverReceiverOptions options = {});

    // Stops the thread and removes the socket file, unless another instance has replaced it.
    ~HandOverReceiver();

    HandOverReceiver(const HandOverReceiver&) = delete;
    HandOverReceiver& operator=(const HandOverReceiver&) = delete;

    const std::string& socket_path() const { return socket_path_; }

  private:
    HandOverReceiver() = default;
    void Run();

    std::string socket_path_;
    Deliver deliver_;
    HandOverReceiverOptions options_;
    FileHandle listener_;
    FileHandle stop_event_;
    uint64_t socket_device_ = 0;
    uint64_t socket_inode_ = 0;
    std::thread thread_;
};

}  // namespace kv
