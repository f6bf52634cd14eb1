// TrackerRequest: reads one HTTP request to the embedded tracker, a line at a time.
//
// The first line must be "GET <target> HTTP/1.x"; header lines follow until the empty line,
// and their contents are not used. The request line and the headers together may take at
// most kMaxBytes bytes of the stream: a connection cannot make the tracker hold an endless
// line or endless headers.
//
// Pure: lines in, a decision out. The socket side is TrackerConnection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class TrackerRequest {
  public:
    static constexpr size_t kMaxBytes = 8192;

    enum class Step : uint8_t {
        kMore,     // read the next line
        kAnswer,   // the request is complete: answer target()
        kInvalid,  // not a request this tracker answers, or too long: "invalid request"
    };

    // One line without its line end; `taken` counts the bytes it took from the stream,
    // line end included.
    Step Line(std::string_view line, size_t taken);
    // No line end has come yet while `pending` bytes wait: true when the request can no
    // longer fit.
    bool TooLong(size_t pending) const { return bytes_ + pending > kMaxBytes; }

    const std::string& target() const { return target_; }

  private:
    size_t bytes_ = 0;
    bool in_headers_ = false;
    std::string target_;
};

}  // namespace kv
