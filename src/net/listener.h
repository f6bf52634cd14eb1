// Listener: the program's one listening socket, on bind_ip:bind_port.
//
// When the socket is readable the listener accepts every pending connection. A connection
// that arrives while the program shuts down is closed. One from an address the IP filter
// blocks is closed and logged ("IpFilter blocked peer %s", always written). Every other one
// counts as an incoming connection, is logged under logger bit 21 ("Incoming connection from
// %s") and goes to the network thread's accept handler (NetworkThread::SetAcceptHandler):
// the program's makes the peer connection that decides what it is.
//
// Running out of descriptors: accept() then fails with "too many open files" and leaves the
// connection queued, where the peer would wait for nothing. The listener holds one
// descriptor in reserve: it gives it up, takes the connection, resets it at once and takes
// the reserve back, so the queue drains. When no reserve is left (or accept fails for any
// other reason than an empty queue) the listener stops accepting and tries again when its
// timer runs out, one to two seconds later. Neither way can it spin: the loop ends when the
// queue is empty, and a paused listener ignores its readiness.
//
// Lifetime: the first ListenerListen() of a network thread makes the listener and registers
// it in that thread's socket table; later calls reopen it in place. It goes away only with
// the network thread's sockets.
//
// Threads: ListenerListen() runs on the user-interface thread (SettingsApply) under
// EngineLock; the listener's operations run on the network thread under EngineLock. The
// listening flag, the reopened mark and the shutdown mark are atomics any thread may read.
#pragma once

#include <cstdint>

#include "net/net_socket.h"
#include "os/spare_descriptor.h"

namespace kv {

// Logger bit of "Incoming connection from %s".
inline constexpr uint32_t kLogIncomingConnections = 1u << 21;

class Listener final : public NetSocket {
  public:
    static constexpr int kBacklog = 10;
    static constexpr uint16_t kPauseSeconds = 2;  // timer ticks: one to two seconds

    explicit Listener(NetworkThread& net);

    void Destroy(bool delete_self) override;
    void OnEvents(uint32_t events) override;
    uint32_t EventMask() const override { return kFdAccept; }
    void OnError(ErrorCode code) override;
    bool Process() override;
    void OnTimer() override;

    // Closes the current socket (gracefully) and listens on address:port (address 0 = every
    // interface, port 0 = any free port). False when the socket could not be made, bound or
    // put to listening; the listener then holds no socket until the next Open().
    bool Open(uint32_t address, uint16_t port);

    // The local port of the listening socket, 0 when there is none.
    uint16_t port() const;
    // Accepting has stopped for want of descriptors; the timer resumes it.
    bool paused() const { return paused_; }

  private:
    void AcceptPending();
    // Out of descriptors: frees the reserve to take one queued connection and reset it.
    ErrorCode DropOnePending();
    void Admit(int handle, uint32_t address);
    void Pause();

    SpareDescriptor spare_;
    bool paused_ = false;
};

// Opens the listener on address:port when `port_changed` is set or the network thread has no
// listener yet, and marks the port as not yet mapped for UPnP; otherwise does nothing. Returns
// the listening flag. EngineLock.
bool ListenerListen(NetworkThread& net, uint32_t address, uint16_t port, bool port_changed);

// True after the last listen attempt succeeded ("Listen error" shows while it is false).
bool ListenerIsListening();

// The port the listener is bound to, 0 without one. EngineLock.
uint16_t ListenerPort();

// Whether the listener was reopened since the last call; UPnP takes this to map the new port.
bool ListenerTakeReopened();

// Engine shutdown sets this: from then on accepted connections are closed at once.
void ListenerSetShuttingDown(bool shutting_down);

}  // namespace kv
