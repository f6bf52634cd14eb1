/*
 * Reads a gzip wrapper with a running offset `at` that must stay before `end`, the start of the
 * 8-byte trailer, then inflates the raw DEFLATE data inside with zlib into a buffer sized from the
 * trailer.
 */
#include "http/gzip_body.h"

#include <zlib.h>

#include "util/encoding.h"

namespace kv {
namespace {

constexpr uint8_t kFlagHeaderCrc = 2;
constexpr uint8_t kFlagExtra = 4;
constexpr uint8_t kFlagName = 8;
constexpr uint8_t kFlagComment = 16;
constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;

}  // namespace

std::optional<GzipWrapper> GzipUnwrap(std::span<const uint8_t> body) {
    // 18 bytes is the 10-byte fixed header plus the 8-byte trailer.
    if (body.size() < 18 || body[0] != 31 || body[1] != 139 || body[2] != 8) return std::nullopt;
    const uint8_t flags = body[3];
    // Every optional field is checked against `end`, so none can run into the trailer; `at` never
    // passes `end`, which keeps `end - at` from wrapping.
    const size_t end = body.size() - kTrailerSize;
    size_t at = kHeaderSize;
    if (flags & kFlagExtra) {
        if (end - at < 2) return std::nullopt;
        // The extra field's length is two bytes, low byte first.
        const size_t extra = body[at] | size_t{body[at + 1]} << 8;
        at += 2;
        if (end - at < extra) return std::nullopt;
        at += extra;
    }
    for (uint8_t text_flag : {kFlagName, kFlagComment}) {
        if (!(flags & text_flag)) continue;
        while (at < end && body[at] != 0)
            ++at;
        // A name or comment without its NUL before the trailer is cut short.
        if (at >= end) return std::nullopt;
        ++at;  // the NUL
    }
    if (flags & kFlagHeaderCrc) {
        if (end - at < 2) return std::nullopt;
        at += 2;
    }
    if (at >= end) return std::nullopt;
    GzipWrapper wrapper;
    wrapper.deflate = body.subspan(at, end - at);
    // The last four bytes hold the inflated size, little-endian.
    wrapper.inflated_size = ReadLE32(body.data() + body.size() - 4);
    return wrapper;
}

std::optional<std::vector<uint8_t>> GzipInflate(std::span<const uint8_t> body) {
    const std::optional<GzipWrapper> wrapper = GzipUnwrap(body);
    if (!wrapper || wrapper->inflated_size > kGzipMaxInflated) return std::nullopt;

    // One byte of spare room tells a stream that is longer than announced from one that
    // fits exactly.
    std::vector<uint8_t> out(size_t{wrapper->inflated_size} + 1);
    z_stream stream{};
    // Negative window bits make zlib read raw DEFLATE data without a header of its own, since the
    // wrapper has already been taken off.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(wrapper->deflate.data());
    stream.avail_in = static_cast<uInt>(wrapper->deflate.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    // A body announcing 100 bytes that inflates to 101 fills the spare byte and fails the size
    // test; one longer still runs out of room before Z_STREAM_END.
    if (result != Z_STREAM_END || produced != wrapper->inflated_size) return std::nullopt;
    out.resize(produced);
    return out;
}

}  // namespace kv
