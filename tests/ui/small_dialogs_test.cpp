// The add-from-URL dialog against a server of the test's own on 127.0.0.1 (a download, a
// 404, a cancel mid-way and a local path; no temporary file left behind), the debug box's
// counters and the input box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/network_thread.h"
#include "os/engine_lock.h"
#include "tests/http/script_server.h"
#include "tests/support/engine_harness.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/add_url_dialog.h"
#include "ui/dialogs/debug_info.h"
#include "ui/toolkit/input_box.h"

namespace kv {
namespace {

using test::ScriptServer;

// Starts a network thread for each test and stops it on teardown. The temporary folder stands in
// for the settings folder where downloads are written.
class AddUrlDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(net.Init(), kErrSuccess);
        net.Start({});
    }
    void TearDown() override { net.Stop(); }

    // Counts the files in the settings folder whose names start with "url-download-". Zero means
    // no download file was left behind.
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
    test::TempDir settings;
    std::vector<std::string> warnings;
    // Collects every warning the dialog would show, in order.
    AddUrlDialog::Warning Warn() {
        return [this](const std::string& text) { warnings.push_back(text); };
    }
};

TEST_F(AddUrlDialogTest, ClipboardPrefillsOnlyShortHttpAddresses) {
    EXPECT_EQ(UrlFromClipboardText("HTTP://h/x.torrent"), "HTTP://h/x.torrent");
    EXPECT_EQ(UrlFromClipboardText("http://h/" + QString(190, 'a')).size(), 199);
    EXPECT_TRUE(UrlFromClipboardText("http://h/" + QString(191, 'a')).isEmpty());
    EXPECT_EQ(UrlFromClipboardText("https://h/x"), "https://h/x");
    EXPECT_EQ(UrlFromClipboardText("ftp://h/x"), "");
    // The clipboard is set before the dialog is built, because the dialog fills its edit box from
    // the clipboard when it is constructed.
    QGuiApplication::clipboard()->setText("http://127.0.0.1/a.torrent");
    AddUrlDialog dialog(net, settings.path(), Warn(), nullptr);
    EXPECT_EQ(dialog.edit()->text(), "http://127.0.0.1/a.torrent");
}

TEST_F(AddUrlDialogTest, DownloadSucceedsOrFailsWithoutLeavingFiles) {
    // The server answers GET /t.torrent with a 5-byte body and anything else with a 404.
    ScriptServer server([&](int fd, int) {
        const std::string head = ScriptServer::ReadHead(fd);
        ScriptServer::Write(fd, head.starts_with("GET /t.torrent")
                                    ? "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nd1:xe"
                                    : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    {
        AddUrlDialog dialog(net, settings.path(), Warn(), nullptr);
        QSignalSpy ended(&dialog, &AddUrlDialog::downloadEnded);
        dialog.edit()->setText(QString::fromStdString(Url(server, "/missing")));
        dialog.ok_button()->click();
        // OK stays disabled while the download runs.
        EXPECT_FALSE(dialog.ok_button()->isEnabled());
        ASSERT_TRUE(ended.wait(test::kWaitMs));
        // downloadEnded carries false for a failed download, and the failure is reported as one
        // warning. OK and the edit box come back for another try.
        EXPECT_FALSE(ended.front().front().toBool());
        EXPECT_EQ(warnings,
                  std::vector<std::string>{"Error 'HTTP Error 404' while downloading URL."});
        EXPECT_TRUE(dialog.ok_button()->isEnabled() && dialog.edit()->isEnabled());
        EXPECT_EQ(Leftovers(), 0u);

        dialog.edit()->setText(QString::fromStdString(Url(server, "/t.torrent")));
        dialog.ok_button()->click();
        ASSERT_TRUE(ended.wait(test::kWaitMs));
        EXPECT_TRUE(ended.back().front().toBool());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // A successful download leaves its file in place until the caller removes it.
        EXPECT_EQ(Leftovers(), 1u);  // the result, until it is added
        std::optional<AddUrlDialog::Result> result = dialog.TakeResult();
        ASSERT_TRUE(result && result->temporary);
        std::ifstream in(result->path);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(body, "d1:xe");
        RemoveUrlDownload(result->download);
    }
    EXPECT_EQ(Leftovers(), 0u);
    // A result nobody took goes with the dialog.
    {
        AddUrlDialog dialog(net, settings.path(), Warn(), nullptr);
        QSignalSpy ended(&dialog, &AddUrlDialog::downloadEnded);
        dialog.edit()->setText(QString::fromStdString(Url(server, "/t.torrent")));
        // Accept starts the same download. No one calls TakeResult, so the dialog's destruction
        // must remove the file.
        dialog.Accept();
        ASSERT_TRUE(ended.wait(test::kWaitMs));
    }
    EXPECT_EQ(Leftovers(), 0u);
}

TEST_F(AddUrlDialogTest, CancelStopsTheDownloadAndASecondCancelCloses) {
    std::atomic<bool> stop = false;
    std::atomic<bool> sending = false;
    // The server promises 1000 bytes but sends one byte every 20 ms, so the download stays in
    // progress until stop is set. MSG_NOSIGNAL makes a send on a closed connection fail instead of
    // raising SIGPIPE.
    ScriptServer trickle([&](int fd, int) {
        ScriptServer::ReadHead(fd);
        ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        for (int i = 0; i < 500 && !stop; ++i) {
            if (::send(fd, "d", 1, MSG_NOSIGNAL) != 1) return;
            sending = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    AddUrlDialog dialog(net, settings.path(), Warn(), nullptr);
    dialog.show();
    dialog.edit()->setText(QString::fromStdString(Url(trickle, "/slow.torrent")));
    dialog.ok_button()->click();
    // Waits until at least one body byte has gone out, so the download is really under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sending.load(); }, test::kWaitMs));
    EXPECT_TRUE(dialog.downloading());
    EXPECT_EQ(Leftovers(), 1u);
    // A moving bar while the share of the body is not known.
    EXPECT_EQ(dialog.progress_bar()->maximum(), 0);
    // The first Cancel stops the download and deletes the partial file, but keeps the dialog open
    // with OK enabled. The bar also returns to a fixed range.
    dialog.cancel_button()->click();
    EXPECT_FALSE(dialog.downloading());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.ok_button()->isEnabled());
    EXPECT_EQ(Leftovers(), 0u);
    EXPECT_EQ(dialog.progress_bar()->maximum(), 100);
    // A second Cancel, with nothing downloading, closes the dialog as rejected.
    dialog.cancel_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Ends the server's send loop. The cancel produced no warning.
    stop = true;
    EXPECT_TRUE(warnings.empty());
}

TEST_F(AddUrlDialogTest, LocalPathIsTakenAsItIsAndAMissingOneIsNamed) {
    const std::string file = settings / "here.torrent";
    std::ofstream(file) << "d1:xe";
    AddUrlDialog dialog(net, settings.path(), Warn(), nullptr);
    // A path that does not exist is named in the warning.
    dialog.edit()->setText(QString::fromStdString(settings / "nothere.torrent"));
    dialog.Accept();
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Unable to find '" + (settings / "nothere.torrent") + "'."});
    dialog.edit()->setText(QString::fromStdString(file));
    dialog.Accept();
    const std::optional<AddUrlDialog::Result> result = dialog.TakeResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->path, file);
    // The local file is returned as it is and is not marked temporary.
    EXPECT_FALSE(result->temporary);
}

TEST(DebugInfoTest, CountersAndText) {
    test::EngineHarness harness;
    NetworkThread net;
    DebugCounters counters = DebugCountersRead(*harness.disk, net);
    EXPECT_EQ(counters.incoming, 0);
    EXPECT_EQ(counters.outgoing, 0);
    EXPECT_EQ(counters.free_buffers, 0);
    {
        // The buffers are taken and given back under EngineLock. Counters are read while one
        // buffer is out, so two are allocated and one is free.
        std::lock_guard lock(EngineLock);
        NetBuffer* a = net.buffers().Take();
        NetBuffer* b = net.buffers().Take();
        net.buffers().Give(a);
        counters = DebugCountersRead(*harness.disk, net);
        net.buffers().Give(b);
    }
    EXPECT_EQ(counters.free_buffers, 1);
    EXPECT_EQ(counters.allocated_buffers, 2);
    // The five numbers appear in order: queue size, incoming, outgoing, and then free/allocated as
    // "6/7".
    EXPECT_EQ(DebugInfoText({3, 4, 5, 6, 7}),
              "Size of disk queue: 3\r\n# Incoming conns: 4\r\n# Outgoing conns: 5\r\nFree "
              "network buffers: 6/7");
}

TEST(InputBoxTest, ReturnsTheTextAsTypedOrNothing) {
    struct Case {
        const char* typed;
        bool ok;
        std::optional<std::string> expected;
    } const cases[] = {
        {"", true, std::string()},
        {" 10.0.0.1:6881 ", true, std::string(" 10.0.0.1:6881 ")},
        {"x", false, std::nullopt},
    };
    for (const Case& c : cases) {
        // InputBox runs a modal loop, so the zero-delay timer fires inside it. The timer fills the
        // edit box and clicks OK or Cancel, found by their texts with the mnemonic ampersand.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            box->findChild<QLineEdit*>()->setText(c.typed);
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == (c.ok ? "&OK" : "&Cancel")) button->click();
        });
        // OK returns the text unchanged, including the empty text and surrounding spaces. Cancel
        // returns nothing.
        EXPECT_EQ(InputBox(nullptr, "Add Peer", "prompt", "start"), c.expected) << c.typed;
    }
}

}  // namespace
}  // namespace kv
