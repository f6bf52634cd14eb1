/*
 * Reads and checks a language pack through a PackReader, a callback for byte ranges backed either
 * by memory or by an open file. LanguagePackRecords checks the header's magic text and version
 * word, then decodes the fixed-size records that follow it. LanguageBlockRead uses one record to
 * bound, read, hash-check and inflate that language's block. No state is kept between calls.
 */
#include "platform/language_pack.h"

#include <zlib.h>

#include <cstring>

#include "util/encoding.h"

namespace kv {
namespace {

// why may be null when the caller does not need the reason.
void Fail(const char** why, const char* reason) {
    if (why != nullptr) *why = reason;
}

}  // namespace

// Testing offset > size first keeps the subtraction from wrapping. The view is captured, not the
// bytes, so they must outlive the reader.
PackReader PackReaderOfBytes(std::string_view bytes) {
    return [bytes](uint64_t offset, void* out, size_t size) {
        if (offset > bytes.size() || bytes.size() - offset < size) return false;
        if (size != 0) std::memcpy(out, bytes.data() + offset, size);
        return true;
    };
}

// The handle is captured by reference and must outlive the reader.
PackReader PackReaderOfFile(const FileHandle& file) {
    return [&file](uint64_t offset, void* out, size_t size) {
        return FileReadAt(file, out, size, offset) == kErrSuccess;
    };
}

std::optional<std::vector<LanguageRecord>> LanguagePackRecords(const PackReader& read) {
    uint8_t header[kLanguagePackHeaderSize];
    if (!read(0, header, sizeof header)) return std::nullopt;
    // The rest of the zeroed buffer stays 0, so the header must hold the text followed by NUL
    // padding up to 24 bytes.
    char magic[kLanguagePackMagicSize] = {};
    std::memcpy(magic, kLanguagePackMagic, sizeof kLanguagePackMagic - 1);
    if (std::memcmp(header, magic, sizeof magic) != 0) return std::nullopt;
    // The version word follows the 24-byte magic field.
    if (ReadLE32(header + 24) != kLanguagePackVersion) return std::nullopt;

    // One byte, so at most 255 records.
    const size_t count = header[28];
    std::vector<uint8_t> raw(count * kLanguageRecordSize);
    // All records are read in one call right after the header; a short read rejects the whole
    // pack.
    if (!read(kLanguagePackHeaderSize, raw.data(), raw.size())) return std::nullopt;
    std::vector<LanguageRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = raw.data() + i * kLanguageRecordSize;
        LanguageRecord& record = records[i];
        record.key = ReadLE32(r);
        const char* name = reinterpret_cast<const char*>(r + 4);
        // The name field is 32 bytes from offset 4; strnlen stops at the first NUL, or keeps all
        // 32 bytes when there is none.
        record.name.assign(name, strnlen(name, 32));
        record.offset = ReadLE32(r + 36);
        record.compressed_size = ReadLE32(r + 40);
        record.inflated_size = ReadLE32(r + 44);
        // The 20-byte SHA-1 from offset 48 ends the 68-byte record.
        std::memcpy(record.digest.data(), r + 48, kSha1Size);
    }
    return records;
}

std::optional<std::string> LanguageBlockRead(const PackReader& read, const LanguageRecord& record,
                                             const char** why) {
    // The sizes are bounded before anything is allocated, so a damaged record cannot ask for a
    // large buffer.
    if (record.compressed_size >= kLanguageBlockLimit ||
        record.inflated_size >= kLanguageBlockLimit) {
        Fail(why, "block too large");
        return std::nullopt;
    }
    std::string compressed(record.compressed_size, '\0');
    if (!read(record.offset, compressed.data(), compressed.size())) {
        Fail(why, "block beyond the end of the file");
        return std::nullopt;
    }
    // The digest covers the compressed bytes, before inflating.
    Sha1 sha1;
    sha1.Update(compressed);
    if (sha1.Final() != record.digest) {
        Fail(why, "digest mismatch");
        return std::nullopt;
    }

    std::string block(record.inflated_size, '\0');
    z_stream stream{};
    // Negative window bits select raw DEFLATE, with no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        Fail(why, "inflate failed");
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(block.data());
    stream.avail_out = static_cast<uInt>(block.size());
    // One call with all input and the whole output buffer; Z_STREAM_END comes only when the stream
    // ends within inflated_size bytes. A stream that needs more room fails, and a shorter one is
    // trimmed to total_out.
    const int result = inflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        Fail(why, "inflate failed");
        return std::nullopt;
    }
    block.resize(produced);
    return block;
}

// For example, "de" gives 0x64 | 0x65 << 8 = 0x6564. An empty name gives 0, the key that
// LanguageIndex treats as English.
uint32_t LanguageKeyOf(std::string_view name) {
    uint32_t key = 0;
    for (size_t i = 0; i < name.size() && i < 4; ++i) {
        key |= uint32_t{static_cast<uint8_t>(name[i])} << (8 * i);
    }
    return key;
}

}  // namespace kv
