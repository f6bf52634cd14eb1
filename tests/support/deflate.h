// Compressing test data with zlib, in the forms the program reads: raw DEFLATE (language packs)
// and gzip (HTTP bodies).
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace kv::test {

// zlib's window bits choose the wrapper: -MAX_WBITS raw, MAX_WBITS + 16 gzip.
inline std::string Deflate(std::string_view bytes, int window_bits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves out the gzip header and trailer.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::string DeflateRaw(std::string_view bytes) {
    return Deflate(bytes, -MAX_WBITS);
}

// Gzip coding with a full wrapper (zlib's own), as servers send it.
inline std::string Gzip(std::string_view text) {
    return Deflate(text, MAX_WBITS + 16);
}

}  // namespace kv::test
