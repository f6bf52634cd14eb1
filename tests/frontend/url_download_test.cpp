/*
 * Tests the URL download front end: how a URL becomes a file name, which URLs count as downloads,
 * and how UrlDownloads runs downloads on a started NetworkThread against local script servers.
 * Start returns at once, and outcomes are collected by polling Take. Each download keeps a
 * "url-download-" folder under the settings directory. Leftovers counts those folders, so the
 * tests can check that RemoveUrlDownload, a failure, Cancel and destruction each remove them.
 */
#include "frontend/url_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/network_thread.h"
#include "tests/http/script_server.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using test::ScriptServer;
using test::TempDir;

// Each pair is a URL and the name expected for it. The query and fragment are dropped and the last
// path component is kept. Characters such as '%' and blank become '_', so an escaped slash stays
// plain text. ".torrent" is appended unless the name already ends in it, in any case. An empty,
// ".." or missing component falls back to "download.torrent".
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
    // Only http and https count; the scheme is matched in any case, but only at the very start of
    // the string.
    EXPECT_TRUE(IsTorrentUrl("HTTP://h/x"));
    EXPECT_TRUE(IsTorrentUrl("HTTPS://h/x"));
    EXPECT_FALSE(IsTorrentUrl("ftp://h/x"));
    EXPECT_FALSE(IsTorrentUrl("./http://x"));
}

// Downloads against a server of the test's own: what the front end's loop sees, and what is
// left in the settings directory afterwards.
class UrlDownloadsTest : public ::testing::Test {
  protected:
    // The network thread must be initialised and started before any UrlDownloads is built on it.
    void SetUp() override {
        ASSERT_EQ(net.Init(), kErrSuccess);
        net.Start({});
    }
    void TearDown() override { net.Stop(); }

    // Polls Take every 5 ms for up to 15 s and returns the first non-empty batch. On time-out it
    // returns an empty vector, so the callers' size assertions fail instead of the test hanging.
    std::vector<UrlDownload> WaitForOutcome(UrlDownloads& downloads) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<UrlDownload> taken = downloads.Take();
            if (!taken.empty()) return taken;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    // The download folders left in the settings directory.
    size_t Leftovers() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(settings.path()))
            n += entry.path().filename().string().starts_with("url-download-");
        return n;
    }
    std::string Url(const ScriptServer& server, const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    NetworkThread net;
    TempDir settings;
};

// Start hands back at once, whatever the server does; the outcome comes later through Take.
TEST_F(UrlDownloadsTest, OutcomesArriveLaterAndFailuresLeaveNothing) {
    // Holds the server's reply back, for up to 1000 × 10 ms, so the test can look at the download
    // while it is still running.
    std::atomic<bool> answer = false;
    ScriptServer server([&](int fd, int) {
        const std::string head = ScriptServer::ReadHead(fd);
        for (int i = 0; i < 1000 && !answer; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Only /t.torrent gets a 5-byte body; any other path gets an empty 404, which drives the
        // failure half of the test.
        ScriptServer::Write(fd, head.starts_with("GET /t.torrent")
                                    ? "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nd1:xe"
                                    : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    UrlDownloads downloads(net, settings.path());
    downloads.Start(Url(server, "/t.torrent"));
    // One download is counted while the server holds its answer, and there is nothing to take yet.
    EXPECT_EQ(downloads.busy(), 1u);
    EXPECT_TRUE(downloads.Take().empty());
    answer = true;
    std::vector<UrlDownload> outcome = WaitForOutcome(downloads);
    ASSERT_EQ(outcome.size(), 1u);
    ASSERT_TRUE(outcome[0].ok) << outcome[0].error;
    EXPECT_EQ(outcome[0].url, Url(server, "/t.torrent"));
    std::ifstream in(outcome[0].path);
    std::stringstream body;
    body << in.rdbuf();
    EXPECT_EQ(body.str(), "d1:xe");
    // Taking the outcome ends the count, but the file stays until RemoveUrlDownload removes its
    // folder.
    EXPECT_EQ(downloads.busy(), 0u);
    RemoveUrlDownload(outcome[0]);
    EXPECT_EQ(Leftovers(), 0u);

    downloads.Start(Url(server, "/missing"));
    outcome = WaitForOutcome(downloads);
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_FALSE(outcome[0].ok);
    // The client's reason "HTTP Error 404" comes wrapped in the front end's message.
    EXPECT_EQ(outcome[0].error, "Error 'HTTP Error 404' while downloading URL.");
    // A failed download leaves no folder, even though RemoveUrlDownload was never called for it.
    EXPECT_EQ(Leftovers(), 0u);
}

// Cancelled (the program exits) or destroyed, the downloads take their folders along: those
// still running and those finished but not taken.
TEST_F(UrlDownloadsTest, CancelRemovesWhatIsRunningAndWhatWasNotTaken) {
    std::atomic<bool> stop = false;
    // Sends a head with no length, then one byte every 20 ms, at most 500, so this download is
    // still running when Cancel comes. A failed send means the client has closed, and MSG_NOSIGNAL
    // keeps that from raising SIGPIPE.
    ScriptServer trickle([&](int fd, int) {
        ScriptServer::ReadHead(fd);
        ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\n\r\n");
        for (int i = 0; i < 500 && !stop; ++i) {
            if (::send(fd, "d", 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Finishes at once, so its outcome is waiting, untaken, when Cancel runs.
    ScriptServer quick([](int fd, int) {
        ScriptServer::ReadHead(fd);
        ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nde");
    });
    {
        UrlDownloads downloads(net, settings.path());
        downloads.Start(Url(trickle, "/slow.torrent"));
        downloads.Start(Url(quick, "/quick.torrent"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Both servers must have seen a connection before the folders are counted; the deadline
        // turns a stall into a failure.
        while (quick.connections() == 0 || trickle.connections() == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(Leftovers(), 2u);
        // Cancel removes both folders before it returns, since the count is checked straight
        // after, with no waiting.
        downloads.Cancel();
        EXPECT_EQ(Leftovers(), 0u);
        EXPECT_EQ(downloads.busy(), 0u);

        // UrlDownloads can still be used after Cancel; this download is left for the destructor at
        // the end of the block.
        downloads.Start(Url(quick, "/again.torrent"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (quick.connections() < 2) {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Set only after the block, so the trickle server's loop can end; the count shows the
    // destructor removed the last folder.
    stop = true;
    EXPECT_EQ(Leftovers(), 0u);
}

}  // namespace
}  // namespace kv
