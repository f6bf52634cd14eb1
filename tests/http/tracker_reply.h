// Reading the embedded tracker's replies in tests: the status line, the body that the
// Content-Length names, and the peers of a bencoded announce reply.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bencode/bvalue.h"
#include "util/identifiers.h"

namespace kv::test {

// Every byte %-escaped, as clients send info hashes and peer ids.
inline std::string Escape(std::string_view bytes) {
    // Each byte becomes three characters, "%" and two upper-case hex digits, so 0x2F gives "%2F"
    // and a 20-byte id gives 60 characters. The loop takes unsigned char so that bytes above 0x7F
    // print as two digits and not as a sign-extended int.
    std::string out;
    char hex[4];
    for (unsigned char c : bytes) {
        // hex holds the three characters plus the terminating NUL that snprintf writes.
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// Twenty copies of the tag: the length of an info hash or a peer id.
inline std::string Id20(char tag) {
    return std::string(20, tag);
}

// The defaults already make a complete announce, so a test sets only the fields it varies. The
// setters return *this so that calls can be chained.
struct AnnounceParams {
    std::string info_hash = Id20('H');
    std::string peer_id = Id20('P');
    std::string port = "6881";
    std::string left = "100";
    std::string event;  // none when empty

    // The comma operator assigns first and then yields *this.
    AnnounceParams& Hash(std::string v) { return info_hash = std::move(v), *this; }
    AnnounceParams& Id(std::string v) { return peer_id = std::move(v), *this; }
    AnnounceParams& Port(std::string v) { return port = std::move(v), *this; }
    AnnounceParams& Left(std::string v) { return left = std::move(v), *this; }
    AnnounceParams& Event(std::string v) { return event = std::move(v), *this; }
};

// uploaded, downloaded and compact are fixed. port and left go in unescaped, and event is added
// only when it is set.
inline std::string AnnounceQueryText(const AnnounceParams& p) {
    std::string q = "info_hash=" + Escape(p.info_hash) + "&peer_id=" + Escape(p.peer_id) +
                    "&port=" + p.port + "&uploaded=0&downloaded=0&left=" + p.left + "&compact=1";
    if (!p.event.empty()) q += "&event=" + p.event;
    return q;
}

struct TrackerPeerSeen {
    std::string ip;
    std::string peer_id;
    int64_t port = 0;
    // Orders by ip, then peer_id, then port, so that seen peers can be kept in a std::set and
    // compared regardless of reply order.
    bool operator<(const TrackerPeerSeen& o) const {
        return std::tie(ip, peer_id, port) < std::tie(o.ip, o.peer_id, o.port);
    }
};

struct ParsedReply {
    bool ok = false;  // status 200 with a Content-Length that matches a decodable body
    std::string failure;
    // Stays -1 when the reply has no interval.
    int64_t interval = -1;
    std::vector<TrackerPeerSeen> peers;
};

inline ParsedReply ParseReply(const std::string& reply) {
    ParsedReply r;
    // The head must match byte for byte up to the Content-Length value. stoul reads the leading
    // digits of what follows and stops at the first non-digit.
    constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: ";
    if (!reply.starts_with(kHead)) return r;
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    const size_t length = std::stoul(reply.substr(kHead.size(), end - kHead.size()));
    const std::string body = reply.substr(end + 4);
    // A body one byte longer or shorter than the named length leaves ok false.
    if (body.size() != length) return r;
    BValue v;
    // BDecode must consume the whole body. Trailing bytes after the value fail the parse, as does
    // a value that is not a dict.
    if (BDecode(body.data(), body.data() + body.size(), v) != body.data() + body.size() ||
        !v.IsDict()) {
        return r;
    }
    // Set before the fields are read, so a failure reply with no interval or peers still counts as
    // ok.
    r.ok = true;
    if (const std::string* f = BDictGetString(v, "failure reason")) r.failure = *f;
    r.interval = BDictGetInt64(v, "interval", -1);
    if (const BValue* list = BDictGetList(v, "peers")) {
        for (size_t i = 0; i < list->list().size(); ++i) {
            const BValue* p = BListGetDict(*list, i);
            // Entries that are not dicts are skipped. A missing ip or peer id leaves an empty
            // string, and a missing port gives -1.
            if (p == nullptr) continue;
            TrackerPeerSeen seen;
            if (const std::string* ip = BDictGetString(*p, "ip")) seen.ip = *ip;
            if (const std::string* id = BDictGetString(*p, "peer id")) seen.peer_id = *id;
            seen.port = BDictGetInt64(*p, "port", -1);
            r.peers.push_back(seen);
        }
    }
    return r;
}

}  // namespace kv::test
