// HttpConnection: one HTTP GET in flight, a socket of the network thread (see http_client.h
// for the caller's side and the completion contract).
//
// protocol_state walks HttpRequestState: check the URL and open the file, find the address
// (or go straight to an HTTP proxy), connect directly or to the proxy, open the tunnel, send
// the request, then hand the response bytes to an HttpResponseParser and act on its events.
// A redirect resets the socket and starts again from the new URL on the same object.
//
// An https:// URL runs TLS over the open path (directly, or through any tunnel; a plain HTTP
// proxy is asked for a CONNECT tunnel instead, since it would see the request in clear):
// the handshake, then the request and the response through the TlsSession, whose plaintext
// the parser reads from its own queue. A redirect from https:// to http:// is refused: the
// request would go out in clear after all.
//
// Time: a countdown of 30 seconds runs from the start; each in-memory chunk sets it back to
// 20, and each write to the file holds the countdown for 20 seconds. When it runs out the
// socket fails with 10060 ("offline (timed out)"). The progress routine, when given, is
// called on each of these seconds. Whatever arrives, a request ends by its deadline
// (kHttpDeadline seconds from HttpGet) the same way: a server that sends a byte now and then
// would otherwise keep it alive for ever.
//
// Body bytes for the file are gathered and written once per pass of the loop (or each
// kHttpFileWriteBlock), so a body in tiny chunks does not cost a write each.
//
// Network thread, or EngineLock held.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "http/http_response.h"
#include "http/http_url.h"
#include "http/tls_session.h"
#include "net/net_socket.h"
#include "os/file.h"

namespace kv {

enum HttpRequestState : uint16_t {
    kHttpStart = 0,         // check the URL, open the file
    kHttpFindAddress = 1,   // pick the route, look the host up
    kHttpDirectFailed = 2,  // a direct connection failed
    kHttpProxyFailed = 3,   // a connection through the proxy failed
    kHttpConnect = 4,       // connect to the host or the tunnelling proxy
    kHttpConnected = 5,     // a path to the server is open: send the request
    kHttpSocks4Connected = 6,
    kHttpSocks5Connected = 7,
    kHttpTunnelConnected = 8,
    kHttpProxyConnected = 9,  // connected to an HTTP proxy
    kHttpSocks4Reply = 10,
    kHttpSocks5Method = 11,
    kHttpSocks5Reply = 12,
    kHttpTunnelStatus = 13,
    kHttpTunnelHeaders = 14,
    kHttpResponse = 15,      // the response, through the parser
    kHttpTlsHandshake = 16,  // https: the TLS handshake over the open path
};

inline constexpr uint8_t kHttpCountdown = 30;
inline constexpr uint8_t kHttpChunkCountdown = 20;
inline constexpr uint16_t kHttpFileWriteTimer = 20;
inline constexpr uint8_t kHttpMaxRedirects = 2;
inline constexpr uint16_t kHttpDeadline = 120;
inline constexpr size_t kHttpFileWriteBlock = 65536;

class HttpConnection : public NetSocket {
  public:
    HttpConnection(NetworkThread& net, std::string_view url, void* user, HttpCompletion completion,
                   std::string_view file_path, HttpProgress progress);

    void Destroy(bool delete_self) override;
    void OnTimer() override;
    bool OnData() override;

    // Ends the request without calling the completion (HttpCancel).
    void Cancel();

    uint8_t countdown = kHttpCountdown;  // seconds left; tests may shorten it
    uint8_t redirects = 0;
    uint16_t deadline = kHttpDeadline;  // seconds from the start; tests may shorten it

  private:
    static void LookedUp(void* user, uintptr_t extra, ErrorCode error, const std::string& name,
                         uint32_t address);
    bool ProxyStep();
    bool ResponseStep();
    bool TlsHandshakeStep();
    // Moves received ciphertext into the session, its plaintext into plain_ and what it has to
    // send into the send queue; false (after failing the request) on a TLS error.
    bool TlsPump();
    // Moves what the socket received into the session.
    void FeedTls();
    void SendTlsOutput();
    // The response's bytes: the socket's queue, or the plaintext of the TLS session.
    ByteQueue& ResponseBytes() { return tls_ ? plain_ : receive_queue; }
    bool Redirect();
    // A line from the proxy, or nothing yet; *too_long when none can come within the bound.
    std::optional<std::string> ProxyLine(bool* too_long);
    // Seconds until the deadline, 0 once it has passed.
    uint16_t SecondsLeft() const;
    // Writes the gathered file bytes; false when the write failed.
    bool FlushFile();
    void Deliver();
    void Finish();
    void Fail(const std::string& text);
    void Complete(const char* error, const uint8_t* data, size_t length);
    std::string StatusError() const;

    HttpUrl url_;
    uint8_t proxy_kind_ = 0;
    uint32_t address_ = 0;  // the target's address (host order)
    void* user_;
    HttpCompletion completion_;
    HttpProgress progress_;
    std::string file_path_;
    FileHandle file_;
    std::vector<uint8_t> file_block_;  // body bytes not yet written
    uint32_t started_;                 // TickCount() at the start
    std::unique_ptr<HttpResponseParser> parser_;
    std::unique_ptr<TlsSession> tls_;
    ByteQueue plain_;  // decrypted response bytes not yet parsed
};

}  // namespace kv
