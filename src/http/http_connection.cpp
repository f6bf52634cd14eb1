/*
 * Runs one GET as a state machine that the network thread drives through OnData: protocol_state
 * goes from the start through the address lookup, the connect (direct, or through a SOCKS4, SOCKS5
 * or CONNECT-tunnel proxy that ProxyStep handles), an optional TLS handshake, and on to reading
 * the response with HttpResponseParser. A step returns true when the next state can run at once,
 * and false when it must wait for input or the connection has ended. Every ending (Deliver,
 * Finish, Fail) goes through Complete, which clears completion_ before calling it, and then
 * through CloseNow. OnTimer ticks once a second and enforces both the idle countdown and the
 * overall deadline.
 */
#include "http/http_connection.h"

#include <algorithm>

#include "http/gzip_body.h"
#include "http/http_proxy.h"
#include "http/http_request.h"
#include "net/network_thread.h"
#include "os/clock.h"
#include "settings/net_config.h"
#include "util/ipv4.h"

namespace kv {

HttpConnection::HttpConnection(NetworkThread& net, std::string_view url, void* user,
                               HttpCompletion completion, std::string_view file_path,
                               HttpProgress progress)
    : NetSocket(net),
      url_(ParseHttpUrl(url)),
      user_(user),
      completion_(completion),
      progress_(progress),
      file_path_(file_path),
      started_(TickCount()),
      plain_(net.buffers()) {}

// The file, parser, TLS session and decrypted buffer are released before the socket itself.
void HttpConnection::Destroy(bool delete_self) {
    file_.Close();
    parser_.reset();
    tls_.reset();
    plain_.Clear();
    NetSocket::Destroy(delete_self);
}

void HttpConnection::Cancel() {
    // Both callbacks are cleared first, so nothing that closing the socket sets off can reach the
    // caller.
    completion_ = nullptr;
    progress_ = nullptr;
    (void)FlushFile();
    file_.Close();
    CloseNow();
}

uint16_t HttpConnection::SecondsLeft() const {
    // Seconds since the connection was created; with a deadline of 30, after 31 seconds it gives
    // 0.
    const uint32_t elapsed = (TickCount() - started_) / 1000;
    return elapsed >= deadline ? 0 : static_cast<uint16_t>(deadline - elapsed);
}

bool HttpConnection::FlushFile() {
    // Nothing to write, or no file open, counts as success. The block is cleared even when the
    // write fails.
    if (file_block_.empty() || !file_) return true;
    const ErrorCode error = FileWriteExact(file_, file_block_.data(), file_block_.size());
    file_block_.clear();
    return error == kErrSuccess;
}

void HttpConnection::OnTimer() {
    // countdown drops once a second, and each body chunk renews it; reaching 0, or the deadline
    // running out, ends the request with a timeout.
    if (countdown > 0) --countdown;
    if (countdown == 0 || SecondsLeft() == 0) {
        OnError(kErrTimedOut);
        return;
    }
    SetTimer(1);
    if (!progress_) return;
    std::optional<int> percent;
    if (protocol_state == kHttpResponse && parser_) percent = parser_->BodyPercent();
    // Without a body percentage, 60 - countdown stands in for it: a countdown of 45 shows 15.
    progress_(user_, std::clamp(percent.value_or(60 - countdown), 0, 100));
}

void HttpConnection::LookedUp(void* user, uintptr_t /*extra*/, ErrorCode error,
                              const std::string& /*name*/, uint32_t address) {
    auto* self = static_cast<HttpConnection*>(user);
    // This may run inside LookUp when the name is cached; the kFindAddress step then sees the
    // state is no longer kResolving and carries on at once.
    self->state = SocketState::kIdle;
    if (error != kErrSuccess) {
        // Every lookup error is reported as a host that was not found.
        self->OnError(kErrHostNotFound);
        return;
    }
    self->address_ = address;
    // A later answer has to ask the network thread to run OnData again.
    self->flags |= kSocketNeedsProcessing;
}

bool HttpConnection::OnData() {
    const NetConfig& config = g_net_config;
    switch (protocol_state) {
        case kHttpStart:
            if (!url_.valid()) {
                Fail("invalid url");
                return false;
            }
            // A redirect comes back here with the file already open.
            if (!file_path_.empty() && !file_) {
                file_ = FileOpen(file_path_, FileMode::kCreateTruncate);
                if (!file_) {
                    Fail("can't open file");
                    return false;
                }
            }
            // Cleared so that a redirect does not reuse the previous host's address.
            address_ = 0;
            protocol_state = kHttpFindAddress;
            return true;

        case kHttpFindAddress: {
            error_protocol_state = kHttpDirectFailed;
            protocol_state = kHttpConnect;
            SetTimer(1);
            // A plain HTTP proxy is connected to at once, with no lookup, because the request
            // names the full URL; kHttpProxyConnected later makes the request head use the proxy
            // form.
            proxy_kind_ = config.proxy_kind;
            // An HTTP proxy would read an https request in clear: tunnel through it instead.
            if (proxy_kind_ == kProxyHttp && url_.tls) proxy_kind_ = kProxyHttpConnect;
            if (proxy_kind_ == kProxyHttp) {
                error_protocol_state = kHttpProxyFailed;
                protocol_state = kHttpProxyConnected;
                Connect(config.proxy_host, config.proxy_port);
                return true;
            }
            const uint32_t address = ParseIPv4(url_.host);
            // A host that is not a dotted IPv4 address goes to the resolver.
            if (address == kInvalidIPv4) {
                // The answer may come at once from the cache, or later on this thread.
                state = SocketState::kResolving;
                network().resolver().LookUp(url_.host, this, 0, &HttpConnection::LookedUp);
                return state != SocketState::kResolving;
            }
            address_ = address;
            return true;
        }

        case kHttpConnect:
            if (proxy_kind_ >= kProxySocks4 && proxy_kind_ <= kProxyHttpConnect) {
                error_protocol_state = kHttpProxyFailed;
                // This relies on the states after kHttpConnected following the order of the proxy
                // kinds. The proxy is then asked for address_, which was looked up here.
                protocol_state = static_cast<uint16_t>(kHttpConnected + proxy_kind_);
                Connect(config.proxy_host, config.proxy_port);
            } else {
                error_protocol_state = kHttpDirectFailed;
                protocol_state = kHttpConnected;
                Connect(address_, url_.port);
            }
            return true;

        case kHttpConnected:
        case kHttpProxyConnected:
            error_protocol_state = kHttpDirectFailed;
            network().resolver().MarkAddress(address_, true);
            // Over TLS the request is sent only after the handshake, by TlsHandshakeStep.
            if (url_.tls) {
                std::string error;
                tls_ = TlsSession::Client(url_.host, &error);
                if (!tls_) {
                    Fail(error);
                    return false;
                }
                protocol_state = kHttpTlsHandshake;
                return true;
            }
            SendBytes(HttpRequestHead(url_, protocol_state == kHttpProxyConnected));
            // The parser is told whether the body goes to a file, and which size limit applies.
            parser_ = std::make_unique<HttpResponseParser>(
                !file_path_.empty(), file_path_.empty() ? kHttpMaxMemoryBody : kHttpMaxFileBody);
            protocol_state = kHttpResponse;
            return true;

        case kHttpTlsHandshake:
            return TlsHandshakeStep();

        case kHttpResponse:
            if (tls_ && !TlsPump()) return false;
            return ResponseStep();

        case kHttpDirectFailed:
            // A direct connection that failed marks its address as failing with the resolver
            // before reporting the socket error.
            network().resolver().MarkAddress(address_, false);
            Fail(ErrorText(last_error));
            return false;

        case kHttpProxyFailed:
            Fail("Proxy error: " + ErrorText(last_error));
            return false;

        default:
            return ProxyStep();
    }
}

std::optional<std::string> HttpConnection::ProxyLine(bool* too_long) {
    std::optional<std::string> line = Line();
    *too_long = !line && receive_queue.size() > kHttpMaxLine;
    return line;
}

bool HttpConnection::ProxyStep() {
    switch (protocol_state) {
        case kHttpSocks4Connected: {
            const auto request = Socks4Request(address_, url_.port);
            SendBytes(request.data(), request.size());
            protocol_state = kHttpSocks4Reply;
            return true;
        }
        case kHttpSocks5Connected:
            SendBytes(kSocks5Greeting.data(), kSocks5Greeting.size());
            protocol_state = kHttpSocks5Method;
            return true;
        case kHttpTunnelConnected:
            SendBytes(HttpConnectRequest(address_, url_.port));
            protocol_state = kHttpTunnelStatus;
            return true;
        case kHttpSocks4Reply: {
            uint8_t reply[8];
            // A short read leaves the bytes queued, and the step runs again when more arrive.
            if (!Read(reply, sizeof reply)) return false;
            if (!Socks4Granted(reply)) {
                Fail("Bad proxy reply");
                return false;
            }
            protocol_state = kHttpConnected;
            return true;
        }
        case kHttpSocks5Method: {
            uint8_t reply[2];
            if (!Read(reply, sizeof reply)) return false;
            // SOCKS5 version 5 with method 0, no authentication, is the only answer accepted.
            if (reply[0] != 5 || reply[1] != 0) {
                Fail("Bad proxy reply");
                return false;
            }
            const auto request = Socks5ConnectRequest(address_, url_.port);
            SendBytes(request.data(), request.size());
            protocol_state = kHttpSocks5Reply;
            return true;
        }
        case kHttpSocks5Reply: {
            // The reply with an IPv4 bound address is 10 bytes; it is read only once it is all
            // there, so the first two bytes are never taken from a partial reply.
            if (receive_queue.size() < 10) return false;
            uint8_t reply[10];
            if (!Read(reply, 2)) return false;
            if (reply[0] != 5) {
                Fail("Bad proxy reply 2");
                return false;
            }
            if (reply[1] != 0) {
                Fail("Proxy connect error " + std::to_string(reply[1]));
                return false;
            }
            if (!Read(reply + 2, 8)) {
                Fail("Proxy reply too small");
                return false;
            }
            protocol_state = kHttpConnected;
            return true;
        }
        case kHttpTunnelStatus: {
            bool too_long = false;
            const std::optional<std::string> line = ProxyLine(&too_long);
            if (!line) {
                if (too_long) Fail("Bad proxy reply");
                return false;
            }
            const int status = HttpConnectStatus(*line);
            // A negative status means the line could not be read; 201 and 504 are reported with
            // their number, and other codes count as a bad reply.
            if (status < 0) {
                Fail("Bad proxy reply");
            } else if (status == 200) {
                protocol_state = kHttpTunnelHeaders;
                return true;
            } else if (status == 201 || status == 504) {
                Fail("Proxy connect error " + std::to_string(status));
            } else {
                Fail("Bad proxy reply 2");
            }
            return false;
        }
        case kHttpTunnelHeaders: {
            // Header lines are read and dropped until the empty line; then the tunnel carries the
            // request like a direct connection.
            for (;;) {
                bool too_long = false;
                const std::optional<std::string> line = ProxyLine(&too_long);
                if (!line) {
                    if (too_long) Fail("Bad proxy reply");
                    return false;
                }
                if (line->empty()) break;
            }
            protocol_state = kHttpConnected;
            return true;
        }
        default:
            return false;
    }
}

void HttpConnection::FeedTls() {
    // All queued ciphertext goes into the TLS session and is consumed from the socket's queue,
    // block by block.
    for (std::span<const uint8_t> front = receive_queue.Front(); !front.empty();
         front = receive_queue.Front()) {
        tls_->PutCiphertext(front);
        Consume(front.size());
    }
}

void HttpConnection::SendTlsOutput() {
    std::vector<uint8_t> out = tls_->TakeCiphertext();
    if (!out.empty()) SendBlock(std::move(out));
}

bool HttpConnection::TlsPump() {
    FeedTls();
    std::vector<uint8_t> plain;
    // All of it: no more than the ciphertext one pass of the socket read, and nothing may
    // stay behind in the session, where no readiness event would come for it.
    const TlsStep step = tls_->Read(plain, SIZE_MAX);
    SendTlsOutput();
    if (!plain.empty()) plain_.Append(plain.data(), plain.size());
    if (step == TlsStep::kFailed) {
        Fail(tls_->error());
        return false;
    }
    return true;
}

bool HttpConnection::TlsHandshakeStep() {
    FeedTls();
    const TlsStep step = tls_->Handshake();
    SendTlsOutput();
    // The handshake may take several rounds; kWant waits for the next bytes, with this round's
    // output already sent.
    if (step == TlsStep::kWant) return false;
    // The request goes in origin form, even through a tunnel, because the far end of the TLS
    // session is the server itself.
    if (step == TlsStep::kFailed || !tls_->Write(HttpRequestHead(url_, false))) {
        Fail(tls_->error());
        return false;
    }
    SendTlsOutput();
    parser_ = std::make_unique<HttpResponseParser>(
        !file_path_.empty(), file_path_.empty() ? kHttpMaxMemoryBody : kHttpMaxFileBody);
    protocol_state = kHttpResponse;
    // Application data may have come with the end of the handshake.
    return TlsPump();
}

bool HttpConnection::ResponseStep() {
    ByteQueue& in = ResponseBytes();
    for (;;) {
        const std::span<const uint8_t> front = in.Front();
        // Through TLS the stream ends with the server's close, or with the connection once
        // every record that came was read.
        const bool stream_ended =
            tls_ ? tls_->closed() || (state == SocketState::kEndOfStream && receive_queue.empty())
                 : state == SocketState::kEndOfStream;
        // The end of the stream is passed to the parser only with the last contiguous block: with
        // the queue in two blocks, the first is parsed without it.
        const bool end_of_stream = stream_ended && front.size() == in.size();
        const HttpStep step = parser_->Step(front, end_of_stream);
        switch (step.event) {
            case HttpEvent::kNeedMore:
                in.Consume(step.consumed);
                // The loop goes on while bytes are left, and flushes the file only once the queue
                // is empty.
                if (!in.empty()) continue;
                // What this pass brought goes to the file now, in one write.
                if (!FlushFile()) {
                    Fail("unable to write to file");
                    return false;
                }
                return false;
            case HttpEvent::kHead:
                in.Consume(step.consumed);
                // A redirect starts the state machine over for the new address.
                if (parser_->IsRedirect()) return Redirect();
                continue;
            case HttpEvent::kChunk:
                in.Consume(step.consumed);
                countdown = kHttpChunkCountdown;
                continue;
            case HttpEvent::kFileData: {
                // The data points into the queue: take it before consuming.
                file_block_.insert(file_block_.end(), step.data.begin(), step.data.end());
                in.Consume(step.consumed);
                // File data is collected in file_block_ and written in blocks of
                // kHttpFileWriteBlock; the rest is flushed when the queue runs dry or the body
                // ends.
                if (file_block_.size() >= kHttpFileWriteBlock && !FlushFile()) {
                    Fail("unable to write to file");
                    return false;
                }
                // The next tick is at most kHttpFileWriteTimer seconds away, never past the
                // deadline, and at least 1 second.
                SetTimer(std::min(kHttpFileWriteTimer, std::max<uint16_t>(SecondsLeft(), 1)));
                continue;
            }
            case HttpEvent::kBody:
                in.Consume(step.consumed);
                // Deliver ends the request, so nothing more is parsed.
                Deliver();
                return false;
            case HttpEvent::kFileDone:
                in.Consume(step.consumed);
                if (!FlushFile()) {
                    Fail("unable to write to file");
                    return false;
                }
                Finish();
                return false;
            case HttpEvent::kError:
                Fail(parser_->error());
                return false;
        }
    }
}

bool HttpConnection::Redirect() {
    // The count covers the whole request: with kHttpMaxRedirects of 2, the third redirect fails.
    if (++redirects > kHttpMaxRedirects) {
        Fail("Too many redirects");
        return false;
    }
    const std::string location = *parser_->location();
    HttpUrl next = ParseHttpUrl(location);
    // Only the step down from https to http is refused; an unreadable location goes on and fails
    // at kHttpStart as "invalid url".
    if (url_.tls && next.valid() && !next.tls) {
        Fail("redirect from https to http refused");
        return false;
    }
    // The socket is reset but the file stays open, so kHttpStart does not open it again for the
    // new address.
    Reset(false);
    flags |= kSocketNeedsProcessing;
    parser_.reset();
    tls_.reset();
    plain_.Clear();
    url_ = std::move(next);
    protocol_state = kHttpStart;
    return true;
}

std::string HttpConnection::StatusError() const {
    // A status other than 200 gives "HTTP Error <status>", for example "HTTP Error 404"; 200 gives
    // "".
    return parser_->status() == 200 ? std::string()
                                    : "HTTP Error " + std::to_string(parser_->status());
}

void HttpConnection::Complete(const char* error, const uint8_t* data, size_t length) {
    // Copied and cleared before the call, so the caller hears at most once, even if something the
    // completion does leads back here.
    HttpCompletion completion = completion_;
    completion_ = nullptr;
    progress_ = nullptr;
    if (completion) completion(user_, error, data, length);
}

void HttpConnection::Deliver() {
    const std::string status_error = StatusError();
    const char* text = status_error.empty() ? nullptr : status_error.c_str();
    std::vector<uint8_t>& body = parser_->body();
    if (!parser_->gzip()) {
        const size_t length = body.size();
        // The NUL goes after the counted length, so the body is NUL-terminated and `length` leaves
        // it out.
        body.push_back(0);
        Complete(text, body.data(), length);
        CloseNow();
        return;
    }
    std::optional<std::vector<uint8_t>> inflated = GzipInflate(body);
    if (!inflated) {
        file_.Close();
        // A body that fails to inflate is reported with its coded size but no data, and the file
        // is closed without data written.
        Complete("cant unzip", nullptr, body.size());
        CloseNow();
        return;
    }
    // A gzip body meant for a file arrives here whole and is written to the file in one go after
    // inflating.
    if (file_) {
        if (FileWriteExact(file_, inflated->data(), inflated->size()) != kErrSuccess) {
            // Both Fail and Finish close the file and the connection.
            Fail("unable to write to file");
        } else {
            Finish();
        }
        return;
    }
    const size_t length = inflated->size();
    inflated->push_back(0);
    Complete(text, inflated->data(), length);
    CloseNow();
}

void HttpConnection::Finish() {
    file_.Close();
    const std::string status_error = StatusError();
    // A file download also reports a status other than 200 as an error, with no data.
    Complete(status_error.empty() ? nullptr : status_error.c_str(), nullptr, 0);
    CloseNow();
}

void HttpConnection::Fail(const std::string& text) {
    // The file is closed and kept on disk; removing it is left to the caller.
    file_.Close();
    Complete(text.c_str(), nullptr, 0);
    CloseNow();
}

}  // namespace kv
