// The HTTP client: one HTTP/1.1 GET on the network thread, for tracker announces and
// scrapes, torrents added from a URL and update checks.
//
// HttpGet parses an "http://" URL (optional user:password@ and :port), connects directly or
// through the configured proxy, follows up to two redirects, reads a body delimited by
// Content-Length, chunked coding or the end of the connection, undoes gzip, and hands the
// body to the completion in memory or streams it into a file. Every request ends with
// exactly one call of the completion, unless the caller cancels it first.
//
// Completion(user, error, data, length), on the network thread with EngineLock held:
//   in memory, status 200:     (nullptr, body, length); body is NUL-terminated, freed after
//   in memory, other status:   ("HTTP Error <status>", body, length)
//   to a file:                 (nullptr, nullptr, 0), or ("HTTP Error <status>", nullptr, 0)
//   any failure:               (text, nullptr, 0); callers ignore length without data
// Progress(user, percent 0..100) runs once a second while the request runs.
//
// Threads: HttpGet and HttpCancel are called on the network thread or with EngineLock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

class HttpConnection;
class NetworkThread;

using HttpCompletion = void (*)(void* user, const char* error, const uint8_t* data, size_t length);
using HttpProgress = void (*)(void* user, int percent);

// Starts a request; its first processing on the network thread sends it. file_path empty =
// the body is delivered in memory. The connection stays valid until its completion has run
// or HttpCancel was called.
HttpConnection* HttpGet(NetworkThread& net, std::string_view url, void* user,
                        HttpCompletion completion, std::string_view file_path = {},
                        HttpProgress progress = nullptr);

// Ends a request without calling its completion; a file being written is closed and kept.
void HttpCancel(HttpConnection& connection);

}  // namespace kv
