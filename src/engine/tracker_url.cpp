/*
 * Builds the HTTP tracker URLs: AnnounceUrl appends every announce field to the tier's URL, and
 * ScrapeUrl rewrites the last "/announce" component as "/scrape". Both choose '?' or '&' with
 * QuerySeparator, write the 20-byte hashes through the buffer formatter's %.20U, and hand back the
 * buffer's bytes as a string.
 */
#include "engine/tracker_url.h"

#include "engine/tracker_tier.h"
#include "util/byte_buffer.h"
#include "util/ipv4.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr int kNumWant = 200;
constexpr std::string_view kAnnounce = "/announce";

char QuerySeparator(std::string_view text) {
    return text.find('?') == std::string_view::npos ? '?' : '&';
}

}  // namespace

const char* AnnounceEventText(TrackerEvent event) {
    switch (event) {
        case TrackerEvent::kStarted:
            return "&event=started";
        case TrackerEvent::kCompleted:
            return "&event=completed";
        case TrackerEvent::kStopped:
            return "&event=stopped";
        // kNone, and any other value, adds no event parameter at all.
        default:
            return "";
    }
}

std::string AnnounceUrl(const AnnounceParams& p) {
    // %s stops at a NUL, so the URL goes in as bytes and the rest is formatted after it.
    ByteBuffer out;
    BufAppendText(out, p.url);
    std::string ip;
    // Built before the format call so that the trailing %s receives an empty string when no
    // address is reported.
    if (p.reported_address != 0) ip = std::string("&ip=") + FormatIPv4Temp(p.reported_address);
    BufAppendFormat(out,
                    "%cinfo_hash=%.20U&peer_id=%.20U&port=%d&uploaded=%Ld&downloaded=%Ld"
                    "&left=%Ld%s&numwant=%d&compact=1&no_peer_id=1%s",
                    QuerySeparator(p.url), p.info_hash.data(), p.peer_id.data(),
                    static_cast<int>(p.port), static_cast<int64_t>(p.uploaded),
                    static_cast<int64_t>(p.downloaded), static_cast<int64_t>(p.left),
                    AnnounceEventText(p.event), p.event == TrackerEvent::kStopped ? 0 : kNumWant,
                    ip.c_str());
    return BufDetach(out);
}

std::string ScrapeUrl(std::string_view url, const InfoHash& info_hash) {
    const size_t slash = url.rfind('/');
    // substr clamps at the end of the view, so a component shorter than "/announce" just compares
    // unequal; "/announce.php" matches and keeps its ".php".
    if (slash == std::string_view::npos || url.substr(slash, kAnnounce.size()) != kAnnounce) {
        return {};
    }
    const std::string_view rest = url.substr(slash + kAnnounce.size());
    ByteBuffer out;
    BufAppendText(out, url.substr(0, slash));
    BufAppendText(out, "/scrape");
    BufAppendText(out, rest);
    BufAppendFormat(out, "%cinfo_hash=%.20U", QuerySeparator(rest), info_hash.data());
    return BufDetach(out);
}

}  // namespace kv
