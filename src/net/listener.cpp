/*
 * Accepts connections on the listening socket and passes each admitted one to
 * NetworkThread::Accept. OnEvents drains the accept queue unless the listener is paused. Admit
 * closes connections during shutdown or from filtered addresses, and counts the rest. A spare
 * descriptor lets a full descriptor table still drain the queue; failing that, Pause arms the
 * timer and OnTimer resumes. The free functions keep one listener in g_listener and mirror its
 * state in atomics.
 */
#include "net/listener.h"

#include <atomic>
#include <cassert>

#include "net/connection_limits.h"
#include "net/ip_filter.h"
#include "net/network_thread.h"
#include "util/ipv4.h"
#include "util/log_store.h"

namespace kv {
namespace {

// Set by the first ListenerListen and cleared by Destroy; the atomics below need no lock.
Listener* g_listener = nullptr;  // EngineLock
std::atomic<bool> g_listening{false};
std::atomic<bool> g_reopened{false};
std::atomic<bool> g_shutting_down{false};

// A zero peer filter logs every address; otherwise only the address it names is logged.
bool LogsPeer(uint32_t bit, uint32_t address) {
    if ((LoggerMask.load(std::memory_order_relaxed) & bit) == 0) return false;
    uint32_t only = LoggerPeerFilter.load(std::memory_order_relaxed);
    return only == 0 || only == address;
}

}  // namespace

Listener::Listener(NetworkThread& net) : NetSocket(net) {}

// Only the registered listener clears the global state; the reserve descriptor is given back
// before the socket closes.
void Listener::Destroy(bool delete_self) {
    if (g_listener == this) {
        g_listener = nullptr;
        g_listening.store(false);
    }
    spare_.Release();
    NetSocket::Destroy(delete_self);
}

void Listener::OnEvents(uint32_t events) {
    if ((events & kFdAccept) && !paused_) AcceptPending();
}

void Listener::OnError(ErrorCode code) {
    // Nothing to react to: a listening socket has no connection to lose. The code is kept
    // so that Open() can tell a failed registration.
    last_error = code;
}

// Nothing is read or sent here: clearing the flag stops further calls, and false keeps the
// listener registered.
bool Listener::Process() {
    flags &= static_cast<uint8_t>(~kSocketNeedsProcessing);
    return false;
}

void Listener::OnTimer() {
    paused_ = false;
    if (handle != kInvalidSocket) AcceptPending();
}

// Adopt reports a failed registration through OnError into last_error, hence the reset before it.
// flags is zeroed afterwards because Adopt marks the socket established and due for processing.
bool Listener::Open(uint32_t address, uint16_t port) {
    Reset(false);
    paused_ = false;
    ErrorCode error = kErrSuccess;
    int fd = TcpListen(address, port, kBacklog, &error);
    if (fd == kInvalidSocket) return false;
    last_error = kErrSuccess;
    Adopt(fd);
    flags = 0;
    if (last_error != kErrSuccess) {
        Reset(false);
        return false;
    }
    spare_.Take();
    return true;
}

uint16_t Listener::port() const {
    uint16_t local = 0;
    if (handle == kInvalidSocket || !SocketLocalAddress(handle, nullptr, &local)) return 0;
    return local;
}

void Listener::AcceptPending() {
    // A reserve given up earlier is taken back as soon as descriptors are free again.
    spare_.Take();
    for (;;) {
        uint32_t address = 0;
        ErrorCode error = kErrSuccess;
        int fd = TcpAccept(handle, &address, &error);
        if (fd != kInvalidSocket) {
            Admit(fd, address);
            continue;
        }
        if (error == kErrWouldBlock) return;
        if (error == kErrConnectionAborted) continue;  // the peer gave up while queued
        if (error == kErrTooManyOpenFiles) {
            // Success means one queued connection was dropped, so try again; WouldBlock means the
            // queue emptied meanwhile; anything else pauses.
            error = DropOnePending();
            if (error == kErrSuccess) continue;
            if (error == kErrWouldBlock) return;
        }
        Pause();
        return;
    }
}

ErrorCode Listener::DropOnePending() {
    if (!spare_.Release()) return kErrTooManyOpenFiles;
    ErrorCode error = kErrSuccess;
    int fd = TcpAccept(handle, nullptr, &error);
    // Closed abortively, so the peer gets a reset instead of waiting.
    if (fd != kInvalidSocket) SocketClose(fd, true);
    spare_.Take();
    return fd != kInvalidSocket ? kErrSuccess : error;
}

void Listener::Admit(int fd, uint32_t address) {
    if (g_shutting_down.load()) {
        SocketClose(fd, false);
        return;
    }
    if (IpFilterIsBlocked(address)) {
        LogLine("IpFilter blocked peer %s", FormatIPv4Temp(address));
        SocketClose(fd, false);
        return;
    }
    ++GlobalConnectionCounters().incoming_connections;
    if (LogsPeer(kLogIncomingConnections, address)) {
        LogLine("Incoming connection from %s", FormatIPv4Temp(address));
    }
    network().Accept(fd, address);
}

void Listener::Pause() {
    paused_ = true;
    timer = kPauseSeconds;
}

bool ListenerListen(NetworkThread& net, uint32_t address, uint16_t port, bool port_changed) {
    assert(g_listener == nullptr || &g_listener->network() == &net);
    // With an unchanged port and an existing listener, the last result is reported without
    // reopening.
    if (!port_changed && g_listener != nullptr) return g_listening.load();
    // Marked before Open, so UPnP hears of a reopen even when it fails.
    g_reopened.store(true);
    if (g_listener == nullptr) {
        g_listener = new Listener(net);
        g_listener->Register();
    }
    bool listening = g_listener->Open(address, port);
    g_listening.store(listening);
    return listening;
}

bool ListenerIsListening() {
    return g_listening.load();
}

uint16_t ListenerPort() {
    return g_listener != nullptr ? g_listener->port() : 0;
}

bool ListenerTakeReopened() {
    // The exchange clears the mark, so each reopen is reported once.
    return g_reopened.exchange(false);
}

void ListenerSetShuttingDown(bool shutting_down) {
    g_shutting_down.store(shutting_down);
}

}  // namespace kv
