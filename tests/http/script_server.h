// A blocking TCP server on 127.0.0.1 that plays a script: each accepted connection, one at a
// time, is handed to the test's handler on the server's own thread. Handlers read what the
// client sends with the helpers below (every read bounded by a receive time-out) and write
// canned bytes; the connection closes when the handler returns.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

class ScriptServer {
  public:
    // handler(fd, connection number from 0).
    using Handler = std::function<void(int fd, int connection)>;

    explicit ScriptServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listen_fd_);
    }

    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

    // The head of an HTTP request (up to and including the empty line), or "" on time-out.
    static std::string ReadHead(int fd) {
        std::string head;
        char c;
        while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
            if (::recv(fd, &c, 1, 0) != 1) return "";
            head += c;
        }
        return head;
    }
    static std::string ReadExact(int fd, size_t n) {
        std::string bytes(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, bytes.data() + got, n - got, 0);
            if (r <= 0) return bytes.substr(0, got);
            got += static_cast<size_t>(r);
        }
        return bytes;
    }
    static void Write(int fd, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) return;
            sent += static_cast<size_t>(r);
        }
    }
    // Waits (bounded) until the client closes its side.
    static void WaitForClose(int fd) {
        pollfd p{fd, POLLIN, 0};
        char c;
        while (::poll(&p, 1, 10000) == 1 && ::recv(fd, &c, 1, 0) > 0) {
        }
    }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval timeout{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            handler_(fd, connections_++);
            ::close(fd);
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
};

}  // namespace kv::test
