/*
 * Checks CountryOfHost, which maps a host's ending to an index into kCountryCodes, or to -1.
 * Matching ignores case. The endings .com, .net, .edu and .gov all give index 81, while .org,
 * .info, .gb, IP addresses and single labels give -1. A provider label under .com or .net can give
 * another country, but only when a host part sits beneath it.
 */
#include "util/country.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CountryOfHost, TopLevelDomains) {
    struct Case {
        const char* host;
        int index;
    };
    for (const Case& c : {
             Case{"dsl-1.example.de", 15},
             Case{"DSL-1.EXAMPLE.DE", 15},
             Case{"host.example.com", 81},
             Case{"example.com", 81},
             Case{"a.b.example.net", 81},
             Case{"h1.customer.TELIA.com", 66},
             Case{"x.bredband.net", 66},
             Case{"telia.com", 81},  // no host part under the provider: just .com
             Case{"campus.mit.edu", 81},
             Case{"www.nasa.gov", 81},
             Case{"x.example.uk", 79},
             Case{"x.example.gb", -1},
             Case{"example.org", -1},
             Case{"example.info", -1},
             Case{"10.0.0.1", -1},
             Case{"localhost", -1},
             Case{"trailing.", -1},
             Case{"x.d3", -1},
             Case{"first.ae", 0},
             Case{"last.yu", 87},
         }) {
        EXPECT_EQ(CountryOfHost(c.host), c.index) << c.host;
    }
    EXPECT_EQ(kCountryCodes[15], "DE");
    EXPECT_EQ(kCountryCodes[66], "SE");
}

}  // namespace
}  // namespace kv
