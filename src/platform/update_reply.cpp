/*
 * Turns the update server's bencoded reply into UpdateReplyFields, and rejects a body that is over
 * the size bound or is not a dictionary. Each field is read on its own. Texts are cut to 4096
 * bytes, and the page is kept only as an http(s) address that UrlProblem accepts. An offer is
 * built only when its address, digest and size all pass, so a reply with a bad or missing offer
 * key still yields its other fields.
 */
#include "platform/update_reply.h"

#include <cstring>

#include "bencode/bvalue.h"
#include "util/url_check.h"

namespace kv {

namespace {

// Texts shown or stored are bounded; a longer one is cut.
constexpr size_t kMaxTextBytes = 4096;

std::optional<std::string> Text(const BValue& dict, std::string_view key) {
    const std::string* text = BDictGetString(dict, key);
    if (!text) return std::nullopt;
    return text->substr(0, kMaxTextBytes);
}

bool IsWebAddress(std::string_view url) {
    return (url.starts_with("http://") || url.starts_with("https://")) &&
           UrlProblem(url) == nullptr;
}

}  // namespace

std::optional<UpdateReplyFields> UpdateReplyDecode(std::string_view body) {
    if (body.size() > kUpdateReplyMaxBytes) return std::nullopt;
    BValue reply;
    if (!BDecode(body.data(), body.data() + body.size(), reply) || !reply.IsDict()) {
        return std::nullopt;
    }
    UpdateReplyFields fields;
    fields.info = Text(reply, "info");
    // A missing infotype reads as 0 and gives the information icon; any value other than 0 or 1,
    // negative ones included, gives the error icon.
    switch (BDictGetInt64(reply, "infotype", 0)) {
        case 0:
            fields.info_icon = UpdateInfoIcon::kInformation;
            break;
        case 1:
            fields.info_icon = UpdateInfoIcon::kWarning;
            break;
        default:
            fields.info_icon = UpdateInfoIcon::kError;
            break;
    }
    if (const std::string* page = BDictGetString(reply, "url"); page && IsWebAddress(*page)) {
        fields.page = *page;
    }
    const std::string* url = BDictGetString(reply, "u.url");
    // Only a 20-byte digest is taken, which lets the memcpy below copy exactly sha1's 20 bytes
    // from it.
    const std::string* sha = BDictGetStringN(reply, "u.sha", 20);
    const int64_t size = BDictGetInt64(reply, "u.siz", 0);
    // Downloads go through the plain HTTP client; the signature, not the address, is the check.
    if (url && url->starts_with("http://") && UrlProblem(*url) == nullptr && sha && size > 0 &&
        size <= kUpdateMaxSize) {
        UpdateOffer offer;
        offer.url = *url;
        offer.size = size;
        offer.version = BDictGetInt(reply, "u.ver", 0);
        std::memcpy(offer.sha1.data(), sha->data(), offer.sha1.size());
        offer.question = Text(reply, "u.msg");
        fields.offer = std::move(offer);
    }
    fields.token = Text(reply, "k");
    // Any nonzero value, such as 7 or -1, sets die.
    fields.die = BDictGetInt64(reply, "die", 0) != 0;
    return fields;
}

}  // namespace kv
