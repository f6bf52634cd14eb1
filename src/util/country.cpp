/*
 * Maps a host name's top-level domain to an index into kCountryCodes, or -1. Two-letter domains
 * are upper-cased and looked up as they are. .com and .net count as US except under the two
 * Swedish providers, and .edu and .gov count as US too.
 */
#include "util/country.h"

#include <algorithm>

namespace kv {

const std::array<std::string_view, kCountryCount> kCountryCodes = {
    "AE", "AF", "AR", "AT", "AU", "BE", "BG", "BJ", "BR", "CA", "CH", "CL", "CN", "CO", "CR",
    "DE", "DJ", "DK", "DO", "EE", "ES", "ET", "EU", "FI", "FR", "GR", "HK", "HU", "ID", "IE",
    "IL", "IN", "IQ", "IS", "IT", "JP", "KR", "KW", "LA", "LB", "LT", "LU", "LV", "LY", "MG",
    "MX", "MY", "NE", "NG", "NI", "NL", "NO", "NZ", "PA", "PE", "PH", "PK", "PL", "PR", "PS",
    "QA", "RO", "RU", "RW", "SA", "SD", "SE", "SG", "SL", "SN", "SO", "SR", "TD", "TH", "TN",
    "TR", "TW", "UA", "UG", "UK", "UN", "US", "UY", "VE", "VN", "WS", "YE", "YU",
};

namespace {

// Two Swedish providers whose customers' host names end in .com or .net.
constexpr std::string_view kSwedishProviders[] = {"telia.com", "bredband.net"};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // ORing 0x20 makes an upper-case letter equal to its lower-case form.
               return (x | 0x20) == (y | 0x20);
           });
}

int IndexOf(std::string_view code) {
    // Linear search; -1 when the code is not in the table.
    const auto* it = std::find(kCountryCodes.begin(), kCountryCodes.end(), code);
    return it == kCountryCodes.end() ? -1 : static_cast<int>(it - kCountryCodes.begin());
}

}  // namespace

int CountryOfHost(std::string_view host) {
    const size_t dot = host.rfind('.');
    if (dot == std::string_view::npos) return -1;
    char code[4];
    size_t length = 0;
    // Reads at most four characters after the last dot and upper-cases them by clearing bit 0x20.
    // Anything that is not then A-Z, such as a digit or hyphen, gives -1.
    for (size_t i = dot + 1; i < host.size() && length < 4; ++i) {
        const char c = static_cast<char>(host[i] & ~0x20);
        if (c < 'A' || c > 'Z') return -1;
        code[length++] = c;
    }
    // Only 2 or 3 letters pass: "foo." reads 0 and "x.info" reads 4, so both give -1.
    if (length < 2 || length >= 4) return -1;
    const std::string_view tld(code, length);
    if (tld == "COM" || tld == "NET") {
        // The dot == 0 check keeps dot - 1 from wrapping. Example: "a.telia.com" finds the earlier
        // dot and matches SE, while "telia.com" has no earlier dot and gives US.
        const size_t before = dot == 0 ? std::string_view::npos : host.rfind('.', dot - 1);
        if (before != std::string_view::npos) {
            const std::string_view last_two = host.substr(before + 1);
            for (const std::string_view provider : kSwedishProviders) {
                if (SameIgnoringCase(last_two, provider)) return IndexOf("SE");
            }
        }
        return IndexOf("US");
    }
    if (tld == "EDU" || tld == "GOV") return IndexOf("US");
    // Any other three-letter domain gives -1 here, since the table holds only two-letter codes.
    return IndexOf(tld);
}

}  // namespace kv
