// Second starts of the program as real processes (the handover_peer helper) handing their
// command line to a running instance in this process.
#include "frontend/hand_over.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "os/clock.h"
#include "tests/support/temp_dir.h"

// posix_spawn gets this process's environment, which includes the XDG_RUNTIME_DIR set in SetUp, so
// the helper looks for the socket in the same folder.
extern char** environ;

namespace kv {
namespace {

struct PeerRun {
    std::optional<int> exit_code;  // nullopt: killed after the time limit
    // Stays 0 when the spawn fails or the helper is killed; only a normal exit measures it.
    uint64_t elapsed_ms = 0;
};

// Runs the helper with the arguments and waits at most 15 s for it.
PeerRun RunPeer(const std::vector<std::string>& args) {
    // argv[0] is the helper's own path; the const_cast is needed because posix_spawn takes
    // non-const strings, and `args` outlives the child's start.
    std::vector<char*> argv{const_cast<char*>(KV_HANDOVER_PEER_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    PeerRun run;
    const uint64_t start = MonotonicNanos();
    pid_t pid = 0;
    // A failed spawn returns with no exit code, the same as a timeout, so either one fails every
    // comparison with an exit code.
    if (::posix_spawn(&pid, KV_HANDOVER_PEER_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
        return run;
    }
    int status = 0;
    for (;;) {
        // Polls with WNOHANG every 5 ms instead of blocking, so that the 15 s limit can be checked
        // between polls.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (MonotonicNanos() - start > 15'000'000'000ull) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return run;
        }
        SleepMs(5);
    }
    run.elapsed_ms = (MonotonicNanos() - start) / 1000000;
    // A helper ended by a signal leaves exit_code empty, which matches neither kHandedOver nor
    // kGoesOnAlone.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

// These match the helper's exit codes: 0 when the running instance took the command line, 3 when
// the helper would go on as a new instance.
constexpr int kHandedOver = 0;
constexpr int kGoesOnAlone = 3;

class HandOverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old value is kept for TearDown; pointing the variable at a temporary folder puts the
        // socket there, away from any instance the user is running.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir_ = old;
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1), 0);
    }
    void TearDown() override {
        // The receiver is closed first, while runtime_dir_ and its socket still exist, because
        // members are destroyed only after TearDown.
        receiver_.reset();
        if (saved_runtime_dir_) {
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    void StartRunningInstance() {
        receiver_ = ListenForLaterStarts(inbox_);
        ASSERT_TRUE(receiver_);
        // The socket name is fixed; the stale-socket test and the other-user test create files
        // under this same name.
        EXPECT_EQ(receiver_->socket_path(), runtime_dir_ / "Kavolin4823DF041B09.sock");
    }

    // Everything the inbox got, once it holds `count` copies or the wait is over.
    std::vector<std::optional<std::string>> Copies(size_t count, uint32_t wait_ms = 5000) {
        const uint64_t start = MonotonicNanos();
        // Drains the inbox every 5 ms until `count` copies have arrived or `wait_ms` is over;
        // copies_ keeps growing across calls, so a later call returns earlier copies too.
        while (copies_.size() < count && (MonotonicNanos() - start) / 1000000 < wait_ms) {
            for (auto& c : inbox_.TakeAll())
                copies_.push_back(std::move(c));
            SleepMs(5);
        }
        // One last drain catches copies posted just as the wait ended.
        for (auto& c : inbox_.TakeAll())
            copies_.push_back(std::move(c));
        return copies_;
    }

    test::TempDir runtime_dir_;
    std::optional<std::string> saved_runtime_dir_;
    HandOverInbox inbox_;
    std::unique_ptr<HandOverReceiver> receiver_;
    std::vector<std::optional<std::string>> copies_;
};

TEST_F(HandOverTest, SecondStartHandsItsFileOverAndEndsWithZero) {
    StartRunningInstance();
    EXPECT_EQ(RunPeer({"/home/user/Downloads/some file.torrent"}).exit_code, kHandedOver);
    EXPECT_EQ(RunPeer({"/BIGDUMP", "http://tracker.example/b.torrent"}).exit_code, kHandedOver);
    // Each RunPeer waits for its helper to exit, so the copies arrive in run order; from the
    // second run only the URL arrives, not the /BIGDUMP switch.
    const auto copies = Copies(2);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], "/home/user/Downloads/some file.torrent");
    EXPECT_EQ(copies[1], "http://tracker.example/b.torrent");
}

TEST_F(HandOverTest, NoArgumentOrOneTooLongArrivesAsNull) {
    StartRunningInstance();
    // 255 characters arrive unchanged; a start with no argument, one of 256 characters and one of
    // 300 each arrive as null.
    const std::string longest(255, 'a');
    EXPECT_EQ(RunPeer({}).exit_code, kHandedOver);
    EXPECT_EQ(RunPeer({longest}).exit_code, kHandedOver);
    EXPECT_EQ(RunPeer({longest + "b"}).exit_code, kHandedOver);
    EXPECT_EQ(RunPeer({std::string(300, 'c')}).exit_code, kHandedOver);
    const auto copies = Copies(4);
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies[0], std::nullopt);
    EXPECT_EQ(copies[1], longest);
    EXPECT_EQ(copies[2], std::nullopt);
    EXPECT_EQ(copies[3], std::nullopt);
}

TEST_F(HandOverTest, RecoveryStartNeverHandsOver) {
    StartRunningInstance();
    // A recovery start exits with 3 whatever the switch's case, and Copies waits only 200 ms to
    // show nothing was posted.
    EXPECT_EQ(RunPeer({"/recover"}).exit_code, kGoesOnAlone);
    EXPECT_EQ(RunPeer({"/Recover", "crash.dmp"}).exit_code, kGoesOnAlone);
    EXPECT_TRUE(Copies(1, 200).empty());
}

TEST_F(HandOverTest, WithoutRunningInstanceTheSecondStartGoesOnWithoutWaiting) {
    const PeerRun run = RunPeer({"a.torrent"});
    EXPECT_EQ(run.exit_code, kGoesOnAlone);
    EXPECT_LT(run.elapsed_ms, kHandOverTimeoutMs);

    // An instance that died left its socket behind: still nobody to hand over to, and the
    // next instance takes the name over.
    ASSERT_EQ(::mknod((runtime_dir_ / "Kavolin4823DF041B09.sock").c_str(), S_IFSOCK | 0600, 0), 0);
    const PeerRun stale = RunPeer({"a.torrent"});
    EXPECT_EQ(stale.exit_code, kGoesOnAlone);
    EXPECT_LT(stale.elapsed_ms, kHandOverTimeoutMs);

    // Listening again replaces the stale file under the same name, and hand-over works again.
    StartRunningInstance();
    EXPECT_EQ(RunPeer({"a.torrent"}).exit_code, kHandedOver);
    EXPECT_EQ(Copies(1), std::vector<std::optional<std::string>>{"a.torrent"});
}

TEST_F(HandOverTest, AnotherUserCannotHandFilesOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    // A socket everybody could reach, so that only the peer check stands in the way.
    test::TempDir open_dir;
    ASSERT_EQ(::chmod(open_dir.path().c_str(), 0777), 0);
    const std::string path = open_dir / "Kavolin4823DF041B09.sock";
    // Listen is called directly with a path in a folder anyone may write to, so the
    // peer-credential check on the socket is the only thing that decides.
    receiver_ = HandOverReceiver::Listen(
        path, [this](std::optional<std::string> copy) { inbox_.Post(std::move(copy)); });
    ASSERT_TRUE(receiver_);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // The unprivileged uid is refused even though the socket is mode 0666, while uid 0, the
    // receiver's own user, is accepted; the inbox holds only the second text.
    EXPECT_EQ(RunPeer({"--as-uid", "65534", path, "/tmp/planted.torrent"}).exit_code, kGoesOnAlone);
    EXPECT_EQ(RunPeer({"--as-uid", "0", path, "mine.torrent"}).exit_code, kHandedOver);
    EXPECT_EQ(Copies(1), std::vector<std::optional<std::string>>{"mine.torrent"});
}

}  // namespace
}  // namespace kv
