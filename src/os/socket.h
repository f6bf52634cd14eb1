// TCP sockets of the system layer, always non-blocking and close-on-exec.
//
// Addresses are IPv4 in host byte order with the first dotted part in the most significant
// byte (127.0.0.1 is 0x7F000001). Errors are the program's codes; an operation that would
// block gives kErrWouldBlock and is never an error for the caller to report. Sends never
// raise SIGPIPE: a peer that has gone away shows up as kErrConnectionAborted or
// kErrConnectionReset instead.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "os/error_code.h"

namespace kv {

inline constexpr int kInvalidSocket = -1;

// A new non-blocking TCP socket without Nagle's delay, or kInvalidSocket with *error set.
int TcpSocketCreate(ErrorCode* error);

// Starts a connect; kErrWouldBlock while it is in progress, 0 when it completed at once.
[[nodiscard]] ErrorCode TcpConnect(int socket, uint32_t address, uint16_t port);

// A listening socket bound to address:port (address 0 = every interface) with SO_REUSEADDR,
// so that a restart within TIME_WAIT can bind again. Returns kInvalidSocket on failure.
int TcpListen(uint32_t address, uint16_t port, int backlog, ErrorCode* error);

// Accepts one pending connection as a non-blocking socket without Nagle's delay;
// kInvalidSocket with *error = kErrWouldBlock when none is waiting. *peer_address gets the
// remote address.
int TcpAccept(int listener, uint32_t* peer_address, ErrorCode* error);

// Result of one scatter read or gather write.
struct SocketIoResult {
    size_t bytes = 0;
    ErrorCode error = kErrSuccess;  // kErrWouldBlock when nothing could move
};

// readv() into up to `count` slices; bytes 0 without error means the peer ended the stream.
SocketIoResult SocketReadv(int socket, const iovec* slices, int count);

// writev() semantics through sendmsg(MSG_NOSIGNAL).
SocketIoResult SocketWritev(int socket, const iovec* slices, int count);

// The pending error of the socket (SO_ERROR), cleared by reading it.
ErrorCode SocketPendingError(int socket);

// A new non-blocking UDP socket connected to address:port, so that only that endpoint's
// datagrams reach it and its ICMP errors show as the socket's pending error; kInvalidSocket
// with *error set on failure.
int UdpSocketConnected(uint32_t address, uint16_t port, ErrorCode* error);

// Sends one datagram on a connected UDP socket.
[[nodiscard]] ErrorCode DatagramSend(int socket, const void* data, size_t n);

// Result of one datagram receive: `bytes` is the datagram's whole length, which exceeds the
// buffer's size when it did not fit (the rest is lost).
struct DatagramResult {
    size_t bytes = 0;
    ErrorCode error = kErrSuccess;  // kErrWouldBlock when none is waiting
};
DatagramResult DatagramReceive(int socket, void* buffer, size_t capacity);

// Closes the socket; with `abortive` the connection is reset (SO_LINGER on with time 0).
void SocketClose(int socket, bool abortive);

// The remote / local address and port; false when the socket has none.
bool SocketPeerAddress(int socket, uint32_t* address, uint16_t* port);
bool SocketLocalAddress(int socket, uint32_t* address, uint16_t* port);

}  // namespace kv
