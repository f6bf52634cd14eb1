// The update: the server's reply acted on, and an update installed only with a valid
// signature in a place the program may replace itself.
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bencode/bvalue.h"
#include "frontend/update_check.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "platform/update_install.h"
#include "platform/update_reply.h"
#include "platform/update_signature.h"
#include "settings/settings.h"
#include "tests/http/script_server.h"
#include "tests/support/temp_dir.h"
#include "util/front_end.h"
#include "util/sha1.h"

extern char** environ;

namespace kv {
namespace {

using test::ScriptServer;
using test::TempDir;

// An Ed25519 key pair of the test's own.
class SigningKey {
  public:
    // Each instance makes a fresh Ed25519 key pair, so maker and stranger hold different keys.
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key_);
        EVP_PKEY_CTX_free(context);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Gives the raw 32-byte public key as 64 lowercase hex characters, the form UpdatePublicKeys
    // and g_settings.update_key take.
    std::string PublicHex() const {
        uint8_t raw[32];
        size_t length = sizeof(raw);
        EVP_PKEY_get_raw_public_key(key_, raw, &length);
        std::string hex;
        for (const uint8_t byte : raw) {
            hex += "0123456789abcdef"[byte >> 4];
            hex += "0123456789abcdef"[byte & 15];
        }
        return hex;
    }
    // Returns the raw 64-byte signature, not hex; the signature test shows that the hex form
    // followed by a newline is accepted too.
    std::string Sign(const std::string& data) const {
        std::string signature(64, '\0');
        size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(context);
        return signature;
    }

  private:
    EVP_PKEY* key_ = nullptr;
};

// Returns the whole file as bytes, or an empty string when it cannot be opened.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mode is set after the stream has written and closed the file, so an executable gets 0755
// however the file was created.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// update_child reports the single character after the last "KVTEST-VERSION " in its own file, so
// Version(2) starts up printing "started 2"; only one-digit numbers work.
std::string Version(int n) {
    return ReadFile(KV_UPDATE_CHILD_PATH) + "\nKVTEST-VERSION " + std::to_string(n) + "\n";
}

TEST(UpdateSignatureTest, OnlyTheRightKeyOverTheWholeFileVerifies) {
    SigningKey maker;
    SigningKey other;
    const std::string data = "the new program";
    const auto keys = UpdatePublicKeys(maker.PublicHex());
    ASSERT_EQ(keys.size(), 1u);  // this build carries no key of its own
    std::string hex_signature;
    // The cast before the shift keeps a signed char from giving a negative index; the low four
    // bits need no cast.
    for (const char c : maker.Sign(data)) {
        hex_signature += "0123456789abcdef"[static_cast<uint8_t>(c) >> 4];
        hex_signature += "0123456789abcdef"[c & 15];
    }
    EXPECT_TRUE(UpdateSignatureValid(data, maker.Sign(data), keys));
    EXPECT_TRUE(UpdateSignatureValid(data, hex_signature + "\n", keys));
    EXPECT_FALSE(UpdateSignatureValid("the new programme", maker.Sign(data), keys));
    EXPECT_FALSE(UpdateSignatureValid(data, other.Sign(data), keys));
    EXPECT_FALSE(UpdateSignatureValid(data, "", keys));
    // A signature one byte short, 63 bytes, is refused.
    EXPECT_FALSE(UpdateSignatureValid(data, maker.Sign(data).substr(1), keys));
    // With no keys, even a correct signature does not verify.
    EXPECT_FALSE(UpdateSignatureValid(data, maker.Sign(data), {}));
    EXPECT_TRUE(UpdatePublicKeys("not a key").empty());
}

TEST(UpdatePlaceTest, APackagedProgramIsLeftToThePackageManager) {
    if (::access("/usr/bin/dpkg-query", X_OK) != 0) GTEST_SKIP() << "no dpkg";
    // A file owned by a package gets a reason that names the package manager, a file in our own
    // folder gets the empty string, which means it may be replaced, and a relative path gets a
    // reason.
    EXPECT_NE(UpdateReplaceProblem("/usr/bin/dpkg-query").find("package manager"),
              std::string::npos);
    TempDir dir;
    WriteFile(dir / "kavolin", "x", 0755);
    EXPECT_EQ(UpdateReplaceProblem(dir / "kavolin"), "");
    EXPECT_NE(UpdateReplaceProblem("kavolin"), "");
}

// The program, its update and the signature in a folder of their own; the program is started
// to install the update over itself, as the window does once a download is done.
class UpdateInstallTest : public testing::Test {
  protected:
    // The temporary folder is opened to 0755 so that a child that has dropped to the unprivileged
    // user can still reach the app folder.
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0755);
        folder = dir.path() + "/app";
        ::mkdir(folder.c_str(), 0755);
        app = folder + "/update_child";
        WriteFile(app, Version(1), 0755);
    }

    struct Run {
        // Stays -1 until waitpid fills it in.
        int status = -1;
        std::string started;  // what the restarted program wrote
    };
    // With `as_nobody`, a root test drops to the unprivileged user first, so that folder
    // permissions apply.
    Run Offer(const std::string& data, const std::string& signature, const std::string& key,
              bool as_nobody = false) {
        WriteFile(dir / "update", data);
        WriteFile(dir / "update.sig", signature);
        // The child learns the write end's number from UPDATE_CHILD_FD; the read end is
        // close-on-exec, but the write end is inherited by the updater and the program it
        // restarts.
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd_env = "UPDATE_CHILD_FD=" + std::to_string(fds[1]);
        const std::string runtime_env = "XDG_RUNTIME_DIR=" + dir.path();
        const std::string data_path = dir / "update";
        const std::string signature_path = dir / "update.sig";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Exit codes 99 (dropping privileges failed) and 98 (execve failed) differ from every
            // code update_child itself returns.
            if (as_nobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(99);
            }
            const char* argv[] = {app.c_str(), "offer", data_path.c_str(), signature_path.c_str(),
                                  key.c_str(), nullptr};
            // The child gets only these three variables, so the test's own environment cannot
            // change how the update runs.
            const char* envp[] = {fd_env.c_str(), runtime_env.c_str(), "PATH=/usr/bin:/bin",
                                  nullptr};
            ::execve(app.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
            ::_exit(98);
        }
        ::close(fds[1]);
        Run run;
        ::waitpid(pid, &run.status, 0);
        // The pipe closes once the updater and the program it started have ended.
        char buffer[256];
        // The parent has already closed its own write end, so reading reaches end of file only
        // once every process holding the pipe has ended; each wait is capped at 30 s.
        for (;;) {
            pollfd waiting{fds[0], POLLIN, 0};
            if (::poll(&waiting, 1, 30'000) <= 0) break;
            const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            run.started.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        return run;
    }
    // Lists the app folder so that the tests can check no staged or helper file was left behind.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir;
    std::string folder;
    std::string app;
    SigningKey maker;
};

TEST_F(UpdateInstallTest, ASignedUpdateReplacesTheProgramAndStartsIt) {
    // A valid update is the program with version marker 2, signed by the key that is passed in.
    const std::string update = Version(2);
    const Run run = Offer(update, maker.Sign(update), maker.PublicHex());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.started, "started 2\n");
    EXPECT_EQ(ReadFile(app), update);
    // Neither the updater's file nor the staged copy is left behind.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"update_child"});
}

TEST_F(UpdateInstallTest, RefusalsLeaveTheProgramAsItWas) {
    SigningKey stranger;
    const std::string update = Version(2);
    std::string tampered = update;
    // Flips the lowest bit of the middle byte, while the signature below is still made over the
    // unchanged update.
    tampered[tampered.size() / 2] ^= 1;
    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        std::string key;
        bool read_only = false;
    };
    const Case cases[] = {
        {"tampered file", tampered, maker.Sign(update), maker.PublicHex()},
        {"wrong key", update, stranger.Sign(update), maker.PublicHex()},
        // What a forged reply can give: the right digest and size, but no signature of ours.
        {"bad signature", update, std::string(64, 'x'), maker.PublicHex()},
        {"no key", update, maker.Sign(update), ""},
        {"read-only folder", update, maker.Sign(update), maker.PublicHex(), true},
    };
    for (const Case& c : cases) {
        ::chmod(folder.c_str(), c.read_only ? 0555 : 0755);
        const Run run = Offer(c.data, c.signature, c.key, c.read_only);
        ::chmod(folder.c_str(), 0755);
        ASSERT_TRUE(WIFEXITED(run.status)) << c.name;
        // 3 is update_child's code for a refused update.
        EXPECT_EQ(WEXITSTATUS(run.status), 3) << c.name;
        EXPECT_EQ(run.started, "") << c.name;
        EXPECT_EQ(ReadFile(app), Version(1)) << c.name;
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"update_child"}) << c.name;
    }
}

// Writes a dictionary from values that are already bencoded, in the order given; the tests list
// keys sorted, as bencode dictionaries require.
std::string Bencoded(const std::vector<std::pair<std::string, std::string>>& raw_entries) {
    std::string out = "d";
    for (const auto& [key, value] : raw_entries)
        out += std::to_string(key.size()) + ":" + key + value;
    return out + "e";
}
// Bencodes a string, for example "hello" as "5:hello".
std::string Str(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

TEST(UpdateReplyDecodeTest, KeysAndTheirBadValues) {
    EXPECT_FALSE(UpdateReplyDecode("garbage"));
    // A list holding the integer 1 decodes as bencode but is refused, just like text that is not
    // bencode at all.
    EXPECT_FALSE(UpdateReplyDecode("li1ee"));
    const std::string sha(20, 'S');
    const auto reply = UpdateReplyDecode(Bencoded({{"die", "i7e"},
                                                   {"info", Str("hello")},
                                                   {"infotype", "i1e"},
                                                   {"k", Str("token")},
                                                   {"u.msg", Str("Install?")},
                                                   {"u.sha", Str(sha)},
                                                   {"u.siz", "i100e"},
                                                   {"u.url", Str("http://h/u.bin")},
                                                   {"u.ver", "i36634914e"},
                                                   {"url", Str("https://h/news")}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->info, "hello");
    // infotype 1 gives the warning icon; a missing infotype gives information, and 9 gives error.
    EXPECT_EQ(reply->info_icon, UpdateInfoIcon::kWarning);
    EXPECT_EQ(reply->page, "https://h/news");
    ASSERT_TRUE(reply->offer);
    EXPECT_EQ(reply->offer->url, "http://h/u.bin");
    EXPECT_EQ(reply->offer->size, 100);
    EXPECT_EQ(reply->offer->version, 36634914);
    EXPECT_EQ(std::string(reply->offer->sha1.begin(), reply->offer->sha1.end()), sha);
    EXPECT_EQ(reply->offer->question, "Install?");
    EXPECT_EQ(reply->token, "token");
    EXPECT_TRUE(reply->die);

    // Each of these offers nothing, opens nothing, or reads as its default.
    const auto empty = UpdateReplyDecode("de");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->info || empty->page || empty->offer || empty->token || empty->die);
    EXPECT_EQ(empty->info_icon, UpdateInfoIcon::kInformation);
    // Each case lacks one thing an offer needs: a digest of exactly 20 bytes given as a string, a
    // size (a missing one reads as 0), or an http URL.
    const std::vector<std::pair<const char*, std::string>> no_offer = {
        {"no digest", Bencoded({{"u.siz", "i1e"}, {"u.url", Str("http://h/u")}})},
        {"19-byte digest", Bencoded({{"u.sha", Str(std::string(19, 's'))},
                                     {"u.siz", "i1e"},
                                     {"u.url", Str("http://h/u")}})},
        {"size 0", Bencoded({{"u.sha", Str(sha)}, {"u.url", Str("http://h/u")}})},
        {"not http",
         Bencoded({{"u.sha", Str(sha)}, {"u.siz", "i1e"}, {"u.url", Str("file:///bin/sh")}})},
        {"digest as a number",
         Bencoded({{"u.sha", "i5e"}, {"u.siz", "i1e"}, {"u.url", Str("http://h/u")}})},
    };
    for (const auto& [name, body] : no_offer) {
        const auto decoded = UpdateReplyDecode(body);
        ASSERT_TRUE(decoded) << name;
        EXPECT_FALSE(decoded->offer) << name;
    }
    // Pages other than well-formed http addresses are dropped, including one with a space in it.
    for (const char* page : {"file:///etc/passwd", "javascript:x", "httpx://h", "http://h/a b"}) {
        EXPECT_FALSE(UpdateReplyDecode(Bencoded({{"url", Str(page)}}))->page) << page;
    }
    EXPECT_EQ(UpdateReplyDecode(Bencoded({{"infotype", "i9e"}}))->info_icon,
              UpdateInfoIcon::kError);
    EXPECT_FALSE(UpdateReplyDecode(Bencoded({{"die", "i0e"}}))->die);
    // die counts only as a non-zero integer; the string "1" does not.
    EXPECT_FALSE(UpdateReplyDecode(Bencoded({{"die", Str("1")}}))->die);
}

// The check against a server of the test's own, with the prompts answered by the test.
class UpdateCheckTest : public testing::Test {
  protected:
    // Starts the network thread and keeps a copy of g_settings for TearDown; notices are recorded
    // as prompts with only text, and both handlers take `mutex` because the test reads `prompts`
    // from its own thread.
    void SetUp() override {
        ASSERT_EQ(net.Init(), kErrSuccess);
        net.Start({});
        saved = g_settings;
        SetPromptHandler([this](const Prompt& prompt) {
            std::lock_guard lock(mutex);
            prompts.push_back(prompt);
            return answer;
        });
        SetNoticeHandler([this](std::string_view text) {
            std::lock_guard lock(mutex);
            prompts.push_back(Prompt{std::string(text)});
        });
    }
    void TearDown() override {
        SetPromptHandler({});
        SetNoticeHandler({});
        net.Stop();
        g_settings = saved;
    }
    // Serves `reply` for the check and `files` by path; records the request lines.
    void Serve(std::string reply, std::map<std::string, std::string> files = {}) {
        // reply_body is read under `mutex` on every request, so a test may change it after Serve,
        // as the download test does once the port is known.
        reply_body = std::move(reply);
        server = std::make_unique<ScriptServer>([this, files](int fd, int) {
            const std::string head = ScriptServer::ReadHead(fd);
            // The head starts with "GET ", so the target runs from offset 4 to the next space:
            // "GET /u.bin HTTP/1.1" gives "/u.bin".
            const std::string target = head.substr(4, head.find(' ', 4) - 4);
            std::string body;
            {
                std::lock_guard lock(mutex);
                requests.push_back(target);
                body = reply_body;
            }
            // Any path other than the check itself is served from `files`, or answered with 404.
            if (!target.starts_with("/checkupdate.php")) {
                const auto file = files.find(target);
                if (file == files.end()) {
                    ScriptServer::Write(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                    return;
                }
                body = file->second;
            }
            ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        g_settings.update_server = Base();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
    template <class Ready>
    bool WaitFor(Ready ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Starts the check under EngineLock, waits until its reply is waiting, then hands the reply to
    // UpdateReply along with the temporary settings folder.
    UpdateReplyOutcome Check(int mode) {
        {
            std::lock_guard lock(EngineLock);
            EXPECT_TRUE(UpdateCheck(net, mode));
        }
        EXPECT_TRUE(WaitFor(UpdateReplyWaiting));
        return UpdateReply(net, mode, settings.path());
    }

    NetworkThread net;
    TempDir settings;
    Settings saved;
    std::unique_ptr<ScriptServer> server;
    std::mutex mutex;
    std::vector<Prompt> prompts;
    std::vector<std::string> requests;
    std::string reply_body;
    PromptAnswer answer = PromptAnswer::kNo;
};

TEST_F(UpdateCheckTest, NoServerContactsNothing) {
    g_settings.update_server.clear();
    std::lock_guard lock(EngineLock);
    // With no server set, nothing is contacted and the request URL is empty.
    EXPECT_FALSE(UpdateCheck(net, kUpdateFromMenu));
    EXPECT_EQ(UpdateRequestUrl(kUpdateFromMenu), "");
}

TEST_F(UpdateCheckTest, TheReplyIsShownKeptAndObeyedButRunsNothing) {
    const std::string sha(20, 'S');
    Serve(Bencoded({{"die", "i1e"},
                    {"info", Str("Hello from the server")},
                    {"infotype", "i2e"},
                    {"k", Str("tok en")},
                    {"u.msg", Str("Get version 9?")},
                    {"u.sha", Str(sha)},
                    {"u.siz", "i10e"},
                    {"u.url", Str("http://127.0.0.1:1/u.bin")},
                    {"u.ver", "i9e"},
                    {"url", Str("http://127.0.0.1/news")}}));
    // dw is sent as qv, so the first request carries qv=5; after version 9 is declined, the next
    // carries qv=9.
    g_settings.dw = 5;
    answer = PromptAnswer::kNo;  // declines the update
    const UpdateReplyOutcome outcome = Check(kUpdateAutomatic);
    EXPECT_EQ(outcome.page, "http://127.0.0.1/news");
    // die=1 in the reply asks the program to quit.
    EXPECT_TRUE(outcome.quit);
    // The token is kept as given and sent back percent-encoded at the end of the next request, as
    // "&k=tok%20en".
    EXPECT_EQ(g_settings.k, "tok en");
    EXPECT_EQ(g_settings.dw, 9);  // declined: the server hears of it next time
    // Declining the offer starts no download.
    EXPECT_FALSE(UpdateDownloadWaiting());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(prompts.size(), 2u);
        EXPECT_EQ(prompts[0].text, "Hello from the server");
        // The info text comes first with the error icon from infotype 2, and the offer's question
        // follows with Yes, No and Cancel.
        EXPECT_EQ(prompts[0].icon, PromptIcon::kError);
        EXPECT_EQ(prompts[1].text, "Get version 9?");
        EXPECT_EQ(prompts[1].buttons, PromptButtons::kYesNoCancel);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].find("&v=36634913&qv=5&i=1&"), std::string::npos) << requests[0];
        requests.clear();
        prompts.clear();
    }
    Check(kUpdateFromMenu);
    std::lock_guard lock(mutex);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("&qv=9&i=2&"), std::string::npos) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("&k=tok%20en")) << requests[0];
}

TEST_F(UpdateCheckTest, AFailedCheckSpeaksOnlyWhenAskedFromTheMenu) {
    Serve("not bencode");
    // A reply that is not bencode gives no message on an automatic check, and one "unable to
    // contact" notice when the check comes from the menu.
    Check(kUpdateAutomatic);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(prompts.empty());
    }
    Check(kUpdateFromMenu);
    std::lock_guard lock(mutex);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "Unable to contact Kavolin update server.");
}

// Yes downloads the file and its signature; a body of the wrong size fails, and a whole one
// whose signature does not verify installs nothing and offers the web page.
TEST_F(UpdateCheckTest, DownloadedUpdatesAreCheckedBeforeAnythingRuns) {
    // The body is a shell script, so the unchanged "old" file shows that nothing downloaded was
    // ever run.
    const std::string body = "#!/bin/sh\necho owned\n";
    const Sha1Digest sha = Sha1Hash(body);
    const std::string sha_text(sha.begin(), sha.end());
    SigningKey maker;
    g_settings.update_key = maker.PublicHex();
    struct Case {
        const char* name;
        int64_t size;
        std::string expected_prompt;
    };
    const Case cases[] = {
        {"one byte short", static_cast<int64_t>(body.size()) + 1,
         "There was a problem downloading the update"},
        {"right digest, no signature of ours", static_cast<int64_t>(body.size()),
         "is not signed with Kavolin's update key"},
    };
    for (const Case& c : cases) {
        prompts.clear();
        requests.clear();
        const std::string url = "/u.bin";
        // Serve starts with an empty reply, because the offer's URL needs Base(), and the port is
        // known only once the server exists.
        Serve("", {{"/u.bin", body}, {"/u.bin.sig", std::string(64, 'x')}});
        {
            // The offer names this server's own file.
            std::lock_guard lock(mutex);
            reply_body = Bencoded({{"u.sha", Str(sha_text)},
                                   {"u.siz", "i" + std::to_string(c.size) + "e"},
                                   {"u.url", Str(Base() + url)}});
        }
        answer = PromptAnswer::kNo;  // for the web page question
        Check(kUpdateFromMenu);
        ASSERT_TRUE(WaitFor(UpdateDownloadWaiting)) << c.name;
        const std::string executable = settings / "kavolin";
        WriteFile(executable, "old", 0755);
        // In both cases the outcome neither exits nor opens a page, and the executable keeps its
        // old content.
        const UpdateDoneOutcome done = UpdateDownloadDone(settings.path(), executable);
        EXPECT_FALSE(done.exit) << c.name;
        EXPECT_FALSE(done.page) << c.name;
        EXPECT_EQ(ReadFile(executable), "old") << c.name;
        std::lock_guard lock(mutex);
        ASSERT_FALSE(prompts.empty()) << c.name;
        // The last message is the one that explains the failure, so that is the one checked for
        // the case's text.
        EXPECT_NE(prompts.back().text.find(c.expected_prompt), std::string::npos)
            << c.name << ": " << prompts.back().text;
    }
}

}  // namespace
}  // namespace kv
