/*
 * Checks that a client socket from TcpSocketCreate and a socket from TcpAccept on a loopback
 * listener both come with TCP_NODELAY already set, by reading the option back with getsockopt.
 */
#include "os/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace kv {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// True only when getsockopt succeeds and reports a nonzero TCP_NODELAY, so a failed query counts
// as Nagle still on.
bool NagleOff(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// Both ends of a peer connection send small messages that must not wait for the other
// side's delayed acknowledgement.
TEST(SocketTest, ConnectedAndAcceptedSocketsSendWithoutNaglesDelay) {
    ErrorCode error = kErrSuccess;
    // Port 0 lets the kernel choose a free port, which is why the real port is read back with
    // SocketLocalAddress.
    const int listener = TcpListen(kLoopback, 0, 4, &error);
    ASSERT_NE(listener, kInvalidSocket) << error;
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(SocketLocalAddress(listener, &address, &port));

    const int client = TcpSocketCreate(&error);
    ASSERT_NE(client, kInvalidSocket) << error;
    EXPECT_TRUE(NagleOff(client));
    const ErrorCode connect = TcpConnect(client, kLoopback, port);
    // A non-blocking connect may still be in progress, so kErrWouldBlock passes as well; the poll
    // below waits for the handshake to reach the listener.
    ASSERT_TRUE(connect == kErrSuccess || connect == kErrWouldBlock) << connect;

    pollfd wait{listener, POLLIN, 0};
    // Returns 1 once the listener has a connection to accept, or 0 if none arrives within 5000 ms.
    ASSERT_EQ(::poll(&wait, 1, 5000), 1);
    const int accepted = TcpAccept(listener, nullptr, &error);
    ASSERT_NE(accepted, kInvalidSocket) << error;
    EXPECT_TRUE(NagleOff(accepted));

    SocketClose(accepted, true);
    SocketClose(client, true);
    SocketClose(listener, false);
}

}  // namespace
}  // namespace kv
