// TlsSession: the client side of one TLS connection, run over the socket's byte queues.
//
// OpenSSL works on memory buffers here, never on the socket: the caller puts what the
// socket received in with PutCiphertext(), takes what must go out with TakeCiphertext(),
// and steps the handshake or reads plaintext in between. So the handshake runs on the
// network thread's loop without blocking, and every wait it makes is the HTTP request's own,
// bounded by its countdown and deadline.
//
// The server's certificate must chain to the system's CA store (OpenSSL's default paths,
// which honour SSL_CERT_FILE and SSL_CERT_DIR) and name the host the URL names (or its
// address, for a dotted IPv4 host); the name also goes out as SNI. A failed check ends the
// handshake with a text that begins with "certificate".
//
// Network thread, or EngineLock held.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ssl_st;

namespace kv {

enum class TlsStep : uint8_t {
    kWant,  // more bytes from the server are needed
    kDone,
    kFailed,  // error() says why
};

class TlsSession {
  public:
    // A client session for `host`; null with *error set when OpenSSL could not make one.
    static std::unique_ptr<TlsSession> Client(const std::string& host, std::string* error);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    void PutCiphertext(std::span<const uint8_t> bytes);
    // What must be sent to the server now (empty when nothing).
    std::vector<uint8_t> TakeCiphertext();

    TlsStep Handshake();
    // Encrypts plaintext for the server (after the handshake); false on failure.
    bool Write(std::string_view plaintext);
    // Decrypts what has arrived, appending at most `limit` bytes to `out`. kFailed on a
    // broken record; `closed()` once the server ended the session cleanly.
    TlsStep Read(std::vector<uint8_t>& out, size_t limit);

    bool closed() const { return closed_; }
    const std::string& error() const { return error_; }

  private:
    explicit TlsSession(ssl_st* ssl) : ssl_(ssl) {}
    std::string FailureText(int result);

    ssl_st* ssl_;
    bool closed_ = false;
    std::string error_;
};

}  // namespace kv
