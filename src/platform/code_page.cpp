/*
 * Maps a language key to an iconv code page name through a fixed table, then converts
 * language-pack bytes to UTF-8 run by run. CodePageToUtf8 splits the input at each 0x00 and 0x01
 * byte and copies pure-ASCII runs unchanged. It hands every other run to ConvertRun, which shares
 * one iconv descriptor across runs and resets its state after each bad byte and at each run's end.
 * When iconv_open fails, each non-ASCII byte becomes U+FFFD on its own.
 */
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>

#include "platform/language_pack.h"

namespace kv {
namespace {

struct CodePageOfLanguage {
    const char* language;
    const char* code_page;
};

// Windows' ANSI code page of each language; every language not listed uses Western (1252).
constexpr CodePageOfLanguage kCodePages[] = {
    {"cs", "CP1250"}, {"pl", "CP1250"}, {"hu", "CP1250"}, {"sk", "CP1250"}, {"sl", "CP1250"},
    {"hr", "CP1250"}, {"ro", "CP1250"}, {"sq", "CP1250"}, {"bs", "CP1250"}, {"sr", "CP1250"},
    {"ru", "CP1251"}, {"uk", "CP1251"}, {"be", "CP1251"}, {"bg", "CP1251"}, {"mk", "CP1251"},
    {"kk", "CP1251"}, {"ky", "CP1251"}, {"mn", "CP1251"}, {"tt", "CP1251"}, {"el", "CP1253"},
    {"tr", "CP1254"}, {"az", "CP1254"}, {"uz", "CP1254"}, {"he", "CP1255"}, {"iw", "CP1255"},
    {"yi", "CP1255"}, {"ar", "CP1256"}, {"fa", "CP1256"}, {"ur", "CP1256"}, {"lt", "CP1257"},
    {"lv", "CP1257"}, {"et", "CP1257"}, {"vi", "CP1258"}, {"th", "CP874"},  {"ja", "CP932"},
    {"zh", "CP936"},  {"ko", "CP949"},  {"zht", "CP950"},
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";

void ConvertRun(iconv_t cd, std::string_view run, std::string& out) {
    char* in = const_cast<char*>(run.data());
    size_t in_left = run.size();
    char buffer[256];
    while (in_left > 0) {
        char* to = buffer;
        size_t to_left = sizeof buffer;
        const size_t result = iconv(cd, &in, &in_left, &to, &to_left);
        out.append(buffer, static_cast<size_t>(to - buffer));
        // E2BIG only means the 256-byte buffer filled; the loop drains it into out and calls iconv
        // again from where it stopped.
        if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ, or EINVAL for a lead byte without its trail byte: one byte becomes U+FFFD.
        out += kReplacement;
        ++in;
        --in_left;
        // Resets the conversion state so the bytes after the skipped one start clean.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // What a stateful converter still holds (a Vietnamese base letter awaiting its mark).
    char* to = buffer;
    size_t to_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &to, &to_left);
    out.append(buffer, static_cast<size_t>(to - buffer));
}

}  // namespace

const char* LanguageCodePage(uint32_t key) {
    for (const CodePageOfLanguage& entry : kCodePages) {
        // The first entry whose key matches wins; a key matching none falls back to CP1252.
        if (LanguageKeyOf(entry.language) == key) return entry.code_page;
    }
    return "CP1252";
}

std::string CodePageToUtf8(std::string_view bytes, const char* code_page) {
    std::string out;
    // Reserves a quarter more than the input, as non-ASCII bytes grow to two or three UTF-8 bytes.
    out.reserve(bytes.size() + bytes.size() / 4);
    iconv_t cd = iconv_open("UTF-8", code_page);
    size_t p = 0;
    while (p < bytes.size()) {
        size_t end = p;
        bool ascii = true;
        while (end < bytes.size() && bytes[end] != '\0' && bytes[end] != '\x01') {
            ascii = ascii && static_cast<uint8_t>(bytes[end]) < 0x80;
            ++end;
        }
        const std::string_view run = bytes.substr(p, end - p);
        if (ascii) {
            out += run;
        } else if (cd == reinterpret_cast<iconv_t>(-1)) {
            for (char c : run)
                out += static_cast<uint8_t>(c) < 0x80 ? std::string(1, c) : kReplacement;
        } else {
            ConvertRun(cd, run, out);
        }
        // The separator itself is copied unchanged; when the input ends without one, end equals
        // the size and nothing is added. Example: "ab\x01c" gives the runs "ab" and "c", with \x01
        // kept between them.
        if (end < bytes.size()) out += bytes[end];
        p = end + 1;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return out;
}

}  // namespace kv
