/*
 * Tests the crash report path. CrashUpload posts a dump file to a scripted local HTTP server and
 * returns an empty string on success or an error text otherwise. CrashRecoveryRun asks exactly one
 * prompt through the installed handler and calls the sender only after a Yes. Each server case
 * checks both what the client returned and what the server received.
 */
#include "frontend/crash_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/http/script_server.h"
#include "tests/support/temp_dir.h"
#include "util/front_end.h"

namespace kv {
namespace {

using test::ScriptServer;

// The file and the expected body both take the first 18 bytes of the same literal, and the server
// reads exactly 18 body bytes, so all three lengths must change together.
std::string WriteDump(const test::TempDir& dir) {
    const std::string path = dir / "kavolin.1a2b.dmp";
    std::ofstream(path, std::ios::binary) << std::string("KAVOLIN-CRASH-DUMP 1\n\0\xff end\n", 18);
    return path;
}

std::string Server(const ScriptServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port());
}

TEST(CrashUploadTest, PostsTheDumpAndReportsTheServersRefusal) {
    test::TempDir dir;
    const std::string dump = WriteDump(dir);
    struct Case {
        std::string status_line;
        std::string error;
    };
    // An empty error means success. Otherwise the code and reason phrase are joined as "Error
    // <code> : <reason>" and cut to 99 characters, and a status line that does not parse gives a
    // fixed text.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK", ""},
        {"HTTP/1.0 500 Internal Oops", "Error 500 : Internal Oops"},
        {"HTTP/1.1 404 " + std::string(200, 'x'),
         ("Error 404 : " + std::string(200, 'x')).substr(0, 99)},
        {"garbage", "HttpQueryInfo failed"},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::string head, body;
        // The handler runs on the server's thread, so what it read is stored under the mutex. It
        // stores before writing the reply, so the values are already set by the time CrashUpload
        // has its answer.
        ScriptServer server([&](int fd, int) {
            const std::string got_head = ScriptServer::ReadHead(fd);
            const std::string got_body = ScriptServer::ReadExact(fd, 18);
            {
                std::lock_guard lock(mutex);
                head = got_head;
                body = got_body;
            }
            // A Content-Length of 0 lets the client finish without waiting for a body.
            ScriptServer::Write(fd, c.status_line + "\r\nContent-Length: 0\r\n\r\n");
        });
        EXPECT_EQ(CrashUpload(dump, Server(server)), c.error) << c.status_line;
        std::lock_guard lock(mutex);
        EXPECT_TRUE(head.starts_with("POST /crash.php?ver=1171 HTTP/1.")) << head;
        EXPECT_NE(head.find("Content-type: application/binary\r\n"), std::string::npos);
        EXPECT_NE(head.find("User-Agent: Kavolin/1171\r\n"), std::string::npos);
        EXPECT_EQ(body, std::string("KAVOLIN-CRASH-DUMP 1\n\0\xff end\n", 18));
    }
}

TEST(CrashUploadTest, MissingDumpAndUnreachableServer) {
    test::TempDir dir;
    EXPECT_EQ(CrashUpload(dir / "none.dmp", "http://127.0.0.1:1"), "Can't load crash dump file");
    uint16_t closed_port = 0;
    {
        // The server is destroyed at the end of this block, so the port's listener is gone and the
        // later upload cannot connect.
        ScriptServer gone([](int, int) {});
        closed_port = gone.port();
    }
    EXPECT_EQ(CrashUpload(WriteDump(dir), "http://127.0.0.1:" + std::to_string(closed_port)),
              "InternetConnect failed");
    EXPECT_EQ(CrashUploadErrorMessage("InternetConnect failed"),
              "Unable to send crash report to server:\r\nInternetConnect failed");
}

// Only Yes sends; Cancel ends; without a server nothing is offered for sending.
TEST(CrashRecoveryTest, SendsOnlyAfterYes) {
    CommandLine recover;
    recover.recovery = true;
    recover.crash_dump_file = "/tmp/kavolin.0001.dmp";
    struct Case {
        PromptAnswer answer;
        std::string server;
        bool goes_on;
        bool sent;
        PromptButtons buttons;
    };
    // With a server address the prompt offers Yes/No/Cancel. With an empty address it offers only
    // OK/Cancel and nothing is sent. In either set, only Cancel makes the run return false.
    const Case cases[] = {
        {PromptAnswer::kYes, "http://127.0.0.1:9", true, true, PromptButtons::kYesNoCancel},
        {PromptAnswer::kNo, "http://127.0.0.1:9", true, false, PromptButtons::kYesNoCancel},
        {PromptAnswer::kCancel, "http://127.0.0.1:9", false, false, PromptButtons::kYesNoCancel},
        {PromptAnswer::kOk, "", true, false, PromptButtons::kOkCancel},
        {PromptAnswer::kCancel, "", false, false, PromptButtons::kOkCancel},
    };
    for (const Case& c : cases) {
        std::vector<Prompt> asked;
        // Records each prompt and gives this case's answer. It captures this iteration's locals by
        // reference, so it is cleared right after the run.
        SetPromptHandler([&](const Prompt& prompt) {
            asked.push_back(prompt);
            return c.answer;
        });
        std::vector<std::string> sent;
        const bool goes_on = CrashRecoveryRun(
            recover, c.server, [&](std::string dump, std::string) { sent.push_back(dump); });
        SetPromptHandler({});
        EXPECT_EQ(goes_on, c.goes_on);
        EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].buttons, c.buttons);
        EXPECT_NE(asked[0].text.find("/tmp/kavolin.0001.dmp"), std::string::npos);
    }
    // Nobody to answer: the default sends nothing.
    std::vector<std::string> sent;
    EXPECT_TRUE(CrashRecoveryRun(recover, "http://127.0.0.1:9",
                                 [&](std::string dump, std::string) { sent.push_back(dump); }));
    EXPECT_TRUE(sent.empty());
    // A plain start, or "/RECOVER" without a dump, asks nothing.
    CommandLine plain;
    CommandLine bare;
    bare.recovery = true;
    // Any prompt or send in the two runs below fails the test, since neither command line has a
    // dump to offer.
    SetPromptHandler([](const Prompt&) -> PromptAnswer {
        ADD_FAILURE();
        return PromptAnswer::kYes;
    });
    EXPECT_TRUE(CrashRecoveryRun(plain, "http://127.0.0.1:9",
                                 [](std::string, std::string) { ADD_FAILURE(); }));
    EXPECT_TRUE(CrashRecoveryRun(bare, "http://127.0.0.1:9",
                                 [](std::string, std::string) { ADD_FAILURE(); }));
    SetPromptHandler({});
}

}  // namespace
}  // namespace kv
