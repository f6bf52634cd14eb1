#include "frontend/url_download.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(UrlDownloadTest, NamesTheFileAfterTheUrlsLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/dir/Ubuntu.iso.torrent?passkey=1#x", "Ubuntu.iso.torrent"},
        {"http://h/get.php?id=7", "get.php.torrent"},
        {"http://h/a%2F..%2Fb c", "a_2F.._2Fb_c.torrent"},
        {"http://h/..", "download.torrent"},
        {"http://h/", "download.torrent"},
        {"http://host.example", "download.torrent"},
        {"http://h/X.TORRENT", "X.TORRENT"},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(UrlDownloadName(url), name) << url;
    EXPECT_TRUE(IsTorrentUrl("HTTP://h/x"));
    EXPECT_FALSE(IsTorrentUrl("https://h/x"));
    EXPECT_FALSE(IsTorrentUrl("./http://x"));
}

}  // namespace
}  // namespace kv
