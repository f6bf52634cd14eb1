/*
 * Runs one OpenSSL client connection over two memory BIOs instead of a socket. Client() makes the
 * session from one shared context and binds it to the host's name or IPv4 address for the
 * certificate check. The caller then alternates: PutCiphertext with what the socket received,
 * Handshake, Write or Read, and TakeCiphertext for what must be sent. Every failure goes through
 * FailureText into error_, with a certificate rejection reported ahead of any other reason.
 */
#include "http/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "util/ipv4.h"

namespace kv {
namespace {

// One context for every connection: the CA store is read once.
SSL_CTX* ClientContext(std::string* error) {
    // The lambda runs once; a null context stays null, so every later call reports TLS as
    // unavailable.
    static SSL_CTX* context = [] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (ctx == nullptr) return ctx;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // A failed load of the CA paths is only cleared from the error queue, so it is not
        // reported later as the reason for an unrelated failure.
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
        return ctx;
    }();
    if (context == nullptr) *error = "TLS is not available";
    return context;
}

std::string OpenSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // An empty error queue here means the connection ended without an OpenSSL error being queued.
    if (code == 0) return "connection closed by peer";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown error";
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::Client(const std::string& host, std::string* error) {
    SSL_CTX* ctx = ClientContext(error);
    if (ctx == nullptr) return nullptr;
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The BIOs are not yet attached to ssl, so each is freed on its own.
    if (ssl == nullptr || in == nullptr || out == nullptr) {
        SSL_free(ssl);
        BIO_free(in);
        BIO_free(out);
        ERR_clear_error();
        *error = "TLS is not available";
        return nullptr;
    }
    // Reading an empty memory buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    // From here ssl owns both BIOs, so SSL_free alone releases them on the failure path below.
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    bool named;
    // A dotted IPv4 host is matched against the certificate's IP addresses and sends no SNI; a
    // name goes out as SNI and is matched against the certificate's names.
    if (ParseIPv4(host) != kInvalidIPv4) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!named) {
        SSL_free(ssl);
        ERR_clear_error();
        *error = "invalid url";
        return nullptr;
    }
    return std::unique_ptr<TlsSession>(new TlsSession(ssl));
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
}

void TlsSession::PutCiphertext(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<uint8_t> TlsSession::TakeCiphertext() {
    BIO* out = SSL_get_wbio(ssl_);
    // Takes everything the handshake or Write has left in the output BIO, so each call drains it.
    std::vector<uint8_t> bytes(BIO_ctrl_pending(out));
    if (!bytes.empty()) {
        const int n = BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return bytes;
}

std::string TlsSession::FailureText(int result) {
    const int kind = SSL_get_error(ssl_, result);
    const long verify = SSL_get_verify_result(ssl_);
    // The verify result is checked before the error kind, so a rejected certificate is reported as
    // such rather than as a generic TLS error.
    if (verify != X509_V_OK) {
        ERR_clear_error();
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    if (kind == SSL_ERROR_ZERO_RETURN) return "connection closed by peer";
    return "TLS error: " + OpenSslReason();
}

TlsStep TlsSession::Handshake() {
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) return TlsStep::kDone;
    const int kind = SSL_get_error(ssl_, result);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return TlsStep::kWant;
    error_ = FailureText(result);
    return TlsStep::kFailed;
}

bool TlsSession::Write(std::string_view plaintext) {
    if (plaintext.empty()) return true;
    size_t written = 0;
    const int result = SSL_write_ex(ssl_, plaintext.data(), plaintext.size(), &written);
    if (result == 1 && written == plaintext.size()) return true;
    error_ = FailureText(result);
    return false;
}

TlsStep TlsSession::Read(std::vector<uint8_t>& out, size_t limit) {
    uint8_t buffer[16384];
    // Ends with kWant also when the limit is used up or the server closed; the caller tells these
    // apart by closed() and by what was appended to out.
    while (limit > 0 && !closed_) {
        size_t got = 0;
        const int result = SSL_read_ex(ssl_, buffer, std::min(sizeof buffer, limit), &got);
        if (result == 1) {
            out.insert(out.end(), buffer, buffer + got);
            limit -= got;
            continue;
        }
        const int kind = SSL_get_error(ssl_, result);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return TlsStep::kWant;
        if (kind == SSL_ERROR_ZERO_RETURN) {
            closed_ = true;
            break;
        }
        error_ = FailureText(result);
        return TlsStep::kFailed;
    }
    return TlsStep::kWant;
}

}  // namespace kv
