// HttpResponseParser: the response side of one HTTP/1.1 GET, as an incremental parser that
// does no I/O, so the connection and the fuzz target drive the same code.
//
// The caller offers the received bytes piece by piece; each Step() takes what it can and
// says what happened. The response runs: status line, header lines up to an empty line
// (then kHead, where the caller looks for a redirect), then the body in one of three forms:
//   - Content-Length (read with strtoul base 0, so "010" is 8 and "0x10" is 16);
//   - Transfer-Encoding "chunked" (exactly that value; any other fails);
//   - neither: everything up to the end of the stream.
// A body that goes to a file and is not gzip-coded is handed out as it arrives (kFileData);
// any other body is collected in memory and handed over whole (kBody).
//
// Bounds, because the other end may be anyone: a status or header line longer than
// kHttpMaxLine, a head (status and headers) longer than kHttpMaxHead, a Content-Length or
// chunk size that does not fit, or a body beyond the limit given at construction fails with
// "invalid http reply" as soon as it is seen. A gzip-coded body is held to kGzipMaxCoded
// whatever the limit: nothing longer can inflate within the inflated bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bencode/torrent_size_limit.h"

namespace kv {

inline constexpr size_t kHttpMaxLine = 8192;
inline constexpr size_t kHttpMaxHead = 65536;
// Body limits: replies kept in memory (tracker replies, update checks), and files (a
// .torrent from a URL, held to the bound of any .torrent the program reads).
inline constexpr uint64_t kHttpMaxMemoryBody = 8u << 20;
inline constexpr uint64_t kHttpMaxFileBody = kMaxTorrentFileSize;

inline constexpr const char* kHttpInvalidReply = "invalid http reply";
inline constexpr const char* kHttpInvalidTransferEncoding = "invalid transfer encoding";

enum class HttpEvent : uint8_t {
    kNeedMore,  // every offered byte was taken; offer more
    kHead,      // status and headers are in
    kChunk,     // one chunk of an in-memory chunked body is in
    kFileData,  // `data` is body bytes for the file (taken as part of `consumed`)
    kBody,      // the in-memory body is complete: body()
    kFileDone,  // the streamed body is complete
    kError,     // error() says why; the parser takes nothing more
};

struct HttpStep {
    size_t consumed = 0;
    HttpEvent event = HttpEvent::kNeedMore;
    std::span<const uint8_t> data;
};

class HttpResponseParser {
  public:
    // to_file: the body is wanted in a file; max_body: the most body bytes accepted.
    HttpResponseParser(bool to_file, uint64_t max_body) : to_file_(to_file), max_body_(max_body) {}

    // Takes bytes from `input`. end_of_stream: nothing follows them (the peer closed).
    // Call again with the rest after any event other than kNeedMore and kError.
    HttpStep Step(std::span<const uint8_t> input, bool end_of_stream);

    int32_t status() const { return status_; }
    int64_t content_length() const { return content_length_; }  // -1 unknown
    bool chunked() const { return chunked_; }
    bool gzip() const { return gzip_; }
    const std::optional<std::string>& location() const { return location_; }
    // 301 or 302 with a Location: the caller follows it instead of reading the body.
    bool IsRedirect() const { return (status_ == 301 || status_ == 302) && location_; }
    // The body collected in memory so far; complete at kBody.
    std::vector<uint8_t>& body() { return body_; }
    const char* error() const { return error_; }
    // While an in-memory body of known length arrives: the percentage received so far.
    std::optional<int> BodyPercent() const;

  private:
    enum class State : uint8_t {
        kStatus,     // the status line
        kHeaders,    // header lines up to an empty one
        kMemory,     // a body into memory, delimited by length or end of stream
        kChunkSize,  // a chunk-size line (empty lines skipped)
        kChunkData,  // the bytes of an in-memory chunk
        kChunkEnd,   // the line after the last chunk
        kFile,       // body bytes for the file
        kDone,
        kFailed,
    };

    // Collects bytes up to LF into line_; true when a whole line is there (without CR LF).
    bool TakeLine(std::span<const uint8_t> input, size_t* at);
    bool ParseStatus();
    bool ParseHeader();
    void StartBody();
    bool StartChunk();
    HttpStep Fail(size_t consumed, const char* text);

    bool to_file_;
    uint64_t max_body_;
    State state_ = State::kStatus;
    std::string line_;
    bool line_overflow_ = false;
    size_t head_bytes_ = 0;  // of the status line and the headers so far
    int32_t status_ = 0;
    int64_t content_length_ = -1;
    bool chunked_ = false;
    bool gzip_ = false;
    std::optional<std::string> location_;
    uint64_t remaining_ = 0;   // of the current chunk, or of the body with a known length
    bool until_end_ = false;   // the body runs to the end of the stream
    uint64_t file_bytes_ = 0;  // body bytes handed out for the file so far
    std::vector<uint8_t> body_;
    const char* error_ = nullptr;
};

}  // namespace kv
