/*
 * Parses an HTTP/1 response fed in slices of any size. Each Step takes what it can of its input
 * and returns the count it consumed with one event (need more, head, chunk, body, file data, file
 * done or error), so the caller drops that many bytes and calls again. Lines build up in line_
 * across calls. The status and header lines set the status, length, chunking, gzip and location,
 * and StartBody then sends the body to memory (body_) or to the file. File bytes come back as
 * spans into the caller's input. An error moves the parser to kFailed, and every later Step
 * reports it again.
 */
#include "http/http_response.h"

#include "http/gzip_body.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace kv {
namespace {

// The length check comes first, so a prefix such as "Content" never matches "Content-Length".
bool NameIs(std::string_view name, const char* expected) {
    return name.size() == std::char_traits<char>::length(expected) &&
           strncasecmp(name.data(), expected, name.size()) == 0;
}

}  // namespace

// Appends the bytes up to the next LF to line_. On a whole line it moves *at past the LF and drops
// one trailing CR. Without an LF it takes all the input and returns false, so the line carries on
// in the next call. The bound is checked before appending, so an over-long line sets
// line_overflow_ and leaves *at unchanged.
bool HttpResponseParser::TakeLine(std::span<const uint8_t> input, size_t* at) {
    const uint8_t* begin = input.data() + *at;
    const uint8_t* end = input.data() + input.size();
    const uint8_t* lf = std::find(begin, end, uint8_t{'\n'});
    const size_t n = static_cast<size_t>(lf - begin);
    if (line_.size() + n > kHttpMaxLine) {
        line_overflow_ = true;
        return false;
    }
    line_.append(reinterpret_cast<const char*>(begin), n);
    if (lf == end) {
        *at = input.size();
        return false;
    }
    *at += n + 1;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

// For example "HTTP/1.1  404 Not Found" gives 404. A code strtol cannot read gives 0, and huge
// codes are clamped to the int32 range. The length and chunking are reset here.
bool HttpResponseParser::ParseStatus() {
    // Words are separated by runs of blanks.
    std::string_view rest = line_;
    auto next_word = [&rest]() {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::string_view();
        rest.remove_prefix(start);
        const size_t stop = std::min(rest.find(' '), rest.size());
        std::string_view word = rest.substr(0, stop);
        rest.remove_prefix(stop);
        return word;
    };
    const std::string_view version = next_word();
    const std::string_view code = next_word();
    if (version.substr(0, 7) != "HTTP/1." || code.empty()) return false;
    const long value = std::strtol(std::string(code).c_str(), nullptr, 10);
    status_ = static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
    content_length_ = -1;
    chunked_ = false;
    return true;
}

// A line with no colon is ignored. Only one leading space is stripped from the value, so values
// are compared with any further blanks still in place.
bool HttpResponseParser::ParseHeader() {
    const size_t colon = line_.find(':');
    if (colon == std::string::npos) return true;
    const std::string_view name = std::string_view(line_).substr(0, colon);
    std::string value = line_.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);

    if (NameIs(name, "Content-Length")) {
        // Base 0 on purpose: servers have been seen sending octal and hex here. A length
        // that does not fit a signed 32-bit count is refused rather than read as "unknown".
        errno = 0;
        // "0x10" reads as 16 and "010" as 8. "-1" wraps to a value above INT32_MAX and is refused.
        const unsigned long length = std::strtoul(value.c_str(), nullptr, 0);
        if (errno == ERANGE || length > INT32_MAX) {
            error_ = kHttpInvalidReply;
            return false;
        }
        content_length_ = static_cast<int64_t>(length);
    } else if (NameIs(name, "Transfer-Encoding")) {
        // Only the exact value "chunked" is accepted, so "gzip, chunked" fails the response.
        if (value != "chunked") {
            error_ = kHttpInvalidTransferEncoding;
            return false;
        }
        chunked_ = true;
    } else if (NameIs(name, "Content-Encoding")) {
        if (value == "gzip") gzip_ = true;
    } else if (NameIs(name, "Location")) {
        location_ = std::move(value);
    }
    return true;
}

// A gzip body stays in memory even when a file is wanted, capped at kGzipMaxCoded. A chunked body
// starts at a size line. Otherwise a missing Content-Length (-1) means reading until the stream
// ends.
void HttpResponseParser::StartBody() {
    const bool in_memory = !to_file_ || gzip_;
    if (gzip_) max_body_ = std::min<uint64_t>(max_body_, kGzipMaxCoded);
    if (chunked_) {
        state_ = State::kChunkSize;
        return;
    }
    until_end_ = content_length_ < 0;
    remaining_ = until_end_ ? 0 : static_cast<uint64_t>(content_length_);
    state_ = in_memory ? State::kMemory : State::kFile;
}

// The size is hex, so "1a" means 26 bytes, and strtoull stops at any ";" extension. Before a chunk
// is taken, the total so far (in memory or in the file) plus this chunk must fit max_body_.
bool HttpResponseParser::StartChunk() {
    errno = 0;
    const unsigned long long size = std::strtoull(line_.c_str(), nullptr, 16);
    if (errno == ERANGE || size > UINT32_MAX) return false;
    if (size == 0) {
        state_ = State::kChunkEnd;
        return true;
    }
    const bool in_memory = !to_file_ || gzip_;
    const uint64_t so_far = in_memory ? body_.size() : file_bytes_;
    if (so_far + size > max_body_) return false;
    remaining_ = size;
    state_ = in_memory ? State::kChunkData : State::kFile;
    return true;
}

// The percentage is known only for an in-memory body with a non-zero Content-Length; 250 of 1000
// bytes gives 25.
std::optional<int> HttpResponseParser::BodyPercent() const {
    if (state_ != State::kMemory || until_end_ || content_length_ <= 0) return std::nullopt;
    return static_cast<int>(body_.size() * 100 / static_cast<uint64_t>(content_length_));
}

// consumed tells the caller how far the input was read before the failure.
HttpStep HttpResponseParser::Fail(size_t consumed, const char* text) {
    state_ = State::kFailed;
    error_ = text;
    return {consumed, HttpEvent::kError, {}};
}

// The line states loop until a line yields an event, while the body states return after one pass,
// so each call reports at most one event.
HttpStep HttpResponseParser::Step(std::span<const uint8_t> input, bool end_of_stream) {
    size_t at = 0;
    for (;;) {
        const size_t available = input.size() - at;
        switch (state_) {
            case State::kStatus:
            case State::kHeaders:
            case State::kChunkSize:
            case State::kChunkEnd: {
                const size_t line_start = at;
                const bool whole = TakeLine(input, &at);
                // Header lines that never end would keep the request alive on nothing.
                if (state_ == State::kStatus || state_ == State::kHeaders) {
                    // Counting CR and LF across calls keeps the bound however the head is split.
                    head_bytes_ += at - line_start;
                    if (head_bytes_ > kHttpMaxHead) return Fail(at, kHttpInvalidReply);
                }
                if (!whole) {
                    // Over-long lines fail; a short partial line just waits for more input.
                    if (line_overflow_) return Fail(at, kHttpInvalidReply);
                    return {at, HttpEvent::kNeedMore, {}};
                }
                const State was = state_;
                bool ok = true;
                HttpEvent event = HttpEvent::kNeedMore;
                if (was == State::kStatus) {
                    ok = ParseStatus();
                    if (ok)
                        state_ = State::kHeaders;
                    else
                        error_ = kHttpInvalidReply;
                } else if (was == State::kHeaders) {
                    if (line_.empty()) {
                        StartBody();
                        event = HttpEvent::kHead;
                    } else {
                        ok = ParseHeader();
                    }
                } else if (was == State::kChunkSize) {
                    // Blank lines (the CR LF after each chunk's data) are skipped.
                    if (!line_.empty()) {
                        ok = StartChunk();
                        if (!ok) error_ = kHttpInvalidReply;
                    }
                } else {
                    // The first line after the zero-size chunk ends the response, and any further
                    // trailer lines are dropped by kDone.
                    state_ = State::kDone;
                    // An in-memory body ends with kBody, a file body with kFileDone.
                    event = (!to_file_ || gzip_) ? HttpEvent::kBody : HttpEvent::kFileDone;
                }
                line_.clear();
                if (!ok) return Fail(at, error_);
                if (event != HttpEvent::kNeedMore) return {at, event, {}};
                continue;
            }
            case State::kMemory: {
                // A declared length above the cap fails before its bytes are stored.
                if (!until_end_ && remaining_ > max_body_) return Fail(at, kHttpInvalidReply);
                const size_t n = until_end_ ? available : std::min<uint64_t>(remaining_, available);
                if (body_.size() + n > max_body_) return Fail(at, kHttpInvalidReply);
                body_.insert(body_.end(), input.begin() + at, input.begin() + at + n);
                at += n;
                if (!until_end_) remaining_ -= n;
                // A body without a length ends only at the end of the stream once all input is
                // taken. With Content-Length 10 and 4 bytes in, this returns kNeedMore with 6
                // remaining.
                if (until_end_ ? (end_of_stream && at == input.size()) : remaining_ == 0) {
                    state_ = State::kDone;
                    return {at, HttpEvent::kBody, {}};
                }
                return {at, HttpEvent::kNeedMore, {}};
            }
            case State::kChunkData: {
                // No cap check here, since StartChunk already checked the whole chunk.
                const size_t n = std::min<uint64_t>(remaining_, available);
                body_.insert(body_.end(), input.begin() + at, input.begin() + at + n);
                at += n;
                remaining_ -= n;
                if (remaining_ > 0) return {at, HttpEvent::kNeedMore, {}};
                state_ = State::kChunkSize;
                return {at, HttpEvent::kChunk, {}};
            }
            case State::kFile: {
                // bounded means the size is known, from Content-Length or from the current chunk.
                const bool bounded = chunked_ || !until_end_;
                if (!chunked_ && bounded && remaining_ > max_body_) {
                    return Fail(at, kHttpInvalidReply);
                }
                // Content-Length 0 finishes here without any data.
                if (bounded && remaining_ == 0) {
                    state_ = State::kDone;
                    return {at, HttpEvent::kFileDone, {}};
                }
                size_t n = bounded ? std::min<uint64_t>(remaining_, available) : available;
                if (n == 0) {
                    if (!bounded && end_of_stream) {
                        state_ = State::kDone;
                        return {at, HttpEvent::kFileDone, {}};
                    }
                    return {at, HttpEvent::kNeedMore, {}};
                }
                // Chunked totals were already checked in StartChunk.
                if (!chunked_ && file_bytes_ + n > max_body_) return Fail(at, kHttpInvalidReply);
                const std::span<const uint8_t> data = input.subspan(at, n);
                at += n;
                file_bytes_ += n;
                if (bounded) remaining_ -= n;
                // After a chunk's data, the parser goes back to the size line, and the CR LF
                // between them is skipped there as a blank line.
                if (chunked_ && remaining_ == 0) state_ = State::kChunkSize;
                return {at, HttpEvent::kFileData, data};
            }
            case State::kDone:
                // Whatever follows a complete response is not ours.
                return {input.size(), HttpEvent::kNeedMore, {}};
            case State::kFailed:
                // Consumes nothing and reports the stored error again.
                return {0, HttpEvent::kError, {}};
        }
    }
}

}  // namespace kv
