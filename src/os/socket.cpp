/*
 * Wraps POSIX socket calls for IPv4 TCP and connected UDP sockets and turns their results into the
 * program's ErrorCode values. Every descriptor made here is non-blocking and close-on-exec from
 * creation, and each TCP socket created or accepted here has Nagle's algorithm turned off.
 * Connect, send, recv, accept4, readv and sendmsg are retried when a signal interrupts them.
 * LastSocketError turns the would-block family of errno values into kErrWouldBlock, so callers can
 * wait and retry. Addresses and ports cross this layer in host byte order and are converted at the
 * boundary.
 */
#include "os/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kv {
namespace {

// errno is copied at once because any later library call may overwrite it; callers must invoke
// this directly after the failing call. EINPROGRESS counts as would-block, so a non-blocking
// connect still under way looks like a full buffer.
ErrorCode LastSocketError() {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS) return kErrWouldBlock;
    return ErrorFromErrno(err);
}

// The value-initialised sockaddr_in zeroes its padding bytes. Both numbers are converted to
// network order, so 0x7F000001 ends up in memory as the bytes 7F 00 00 01.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

// Every sender here writes a whole message (a peer's small messages gathered by its send
// hold) in one call, so Nagle's algorithm only adds latency: held until the previous
// segment is acknowledged, which the receiver delays by up to 40 ms, a lone request would
// stall a fast transfer for that long.
void DisableNagle(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

int TcpSocketCreate(ErrorCode* error) {
    // Setting the flags in socket() itself leaves no moment in which the descriptor is blocking or
    // could be inherited by an exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        if (error) *error = ErrorFromErrno(errno);
        return kInvalidSocket;
    }
    // Nagle is turned off before any connect, so that even the first write goes out at once.
    DisableNagle(fd);
    return fd;
}

ErrorCode TcpConnect(int socket, uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    int rc;
    do {
        rc = ::connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    // On a non-blocking socket the connect normally reports EINPROGRESS and this returns
    // kErrWouldBlock; the final outcome can be read later with SocketPendingError.
    return rc == 0 ? kErrSuccess : LastSocketError();
}

int UdpSocketConnected(uint32_t address, uint16_t port, ErrorCode* error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        if (error) *error = ErrorFromErrno(errno);
        return kInvalidSocket;
    }
    sockaddr_in sa = MakeAddress(address, port);
    // Connecting a UDP socket sends nothing; it only fixes the default destination and filters
    // incoming datagrams.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        // The error is stored before close, because close may change errno.
        if (error) *error = ErrorFromErrno(errno);
        ::close(fd);
        return kInvalidSocket;
    }
    return fd;
}

ErrorCode DatagramSend(int socket, const void* data, size_t n) {
    ssize_t rc;
    do {
        // MSG_NOSIGNAL makes a send to a vanished peer return an error instead of raising SIGPIPE.
        rc = ::send(socket, data, n, MSG_NOSIGNAL);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? LastSocketError() : kErrSuccess;
}

DatagramResult DatagramReceive(int socket, void* buffer, size_t capacity) {
    DatagramResult result;
    ssize_t rc;
    do {
        // MSG_TRUNC: the datagram's real length, so that one cut short is recognised.
        rc = ::recv(socket, buffer, capacity, MSG_TRUNC);
    } while (rc < 0 && errno == EINTR);
    // With MSG_TRUNC, rc may exceed capacity: a 1500-byte datagram read into a 1024-byte buffer
    // gives bytes 1500 with only 1024 stored, so callers compare bytes against capacity.
    if (rc < 0) {
        result.error = LastSocketError();
    } else {
        result.bytes = static_cast<size_t>(rc);
    }
    return result;
}

int TcpListen(uint32_t address, uint16_t port, int backlog, ErrorCode* error) {
    int fd = TcpSocketCreate(error);
    if (fd == kInvalidSocket) return fd;
    // SO_REUSEADDR only has an effect when it is set before bind.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = MakeAddress(address, port);
    // bind and listen share one branch; listen runs only when bind succeeded, and errno then comes
    // from whichever call failed.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (error) *error = ErrorFromErrno(errno);
        ::close(fd);
        return kInvalidSocket;
    }
    return fd;
}

int TcpAccept(int listener, uint32_t* peer_address, ErrorCode* error) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd;
    do {
        // accept4 applies the non-blocking and close-on-exec flags atomically, as socket() does
        // for TcpSocketCreate.
        fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = LastSocketError();
        return kInvalidSocket;
    }
    // A peer that is not IPv4 is reported as address 0.
    if (peer_address) *peer_address = sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0;
    DisableNagle(fd);
    return fd;
}

SocketIoResult SocketReadv(int socket, const iovec* slices, int count) {
    ssize_t n;
    do {
        // An end of stream comes back as 0 bytes with kErrSuccess, which callers must tell apart
        // from kErrWouldBlock.
        n = ::readv(socket, slices, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {0, LastSocketError()};
    return {static_cast<size_t>(n), kErrSuccess};
}

SocketIoResult SocketWritev(int socket, const iovec* slices, int count) {
    // sendmsg is used instead of writev because only it takes the MSG_NOSIGNAL flag. msg_name
    // stays null because the socket is connected.
    msghdr msg{};
    // The const_cast only fits the msghdr field type; sendmsg does not write to the slices.
    msg.msg_iov = const_cast<iovec*>(slices);
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n;
    do {
        n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {0, LastSocketError()};
    return {static_cast<size_t>(n), kErrSuccess};
}

ErrorCode SocketPendingError(int socket) {
    int err = 0;
    socklen_t len = sizeof err;
    // A failure of getsockopt itself is reported through errno. Otherwise the stored SO_ERROR
    // value is converted, and reading it clears it.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return ErrorFromErrno(errno);
    return ErrorFromErrno(err);
}

void SocketClose(int socket, bool abortive) {
    // Ignoring kInvalidSocket lets callers close a slot without checking it first.
    if (socket == kInvalidSocket) return;
    if (abortive) {
        // Linger on with a zero timeout makes close send a reset and discard unsent data instead
        // of a normal FIN shutdown.
        linger lg{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    ::close(socket);
}

namespace {

// Any family other than AF_INET gives false. A null output pointer skips that part.
bool SplitAddress(const sockaddr_in& sa, uint32_t* address, uint16_t* port) {
    if (sa.sin_family != AF_INET) return false;
    if (address) *address = ntohl(sa.sin_addr.s_addr);
    if (port) *port = ntohs(sa.sin_port);
    return true;
}

}  // namespace

bool SocketPeerAddress(int socket, uint32_t* address, uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    return SplitAddress(sa, address, port);
}

bool SocketLocalAddress(int socket, uint32_t* address, uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    return SplitAddress(sa, address, port);
}

}  // namespace kv
