/*
 * These tests cover the single-instance hand-over: a receiver listens on a Unix socket, and a
 * sender passes it one optional text. Raw sockets stand in for either side, so the wire format is
 * checked byte by byte. A message is a 4-byte tag and a 4-byte length, each least significant byte
 * first, then the payload, and the answer is the tag alone. HandOverCopy decides whether a payload
 * reaches the Deliver callback as text or as null, and Deliveries gathers those deliveries for the
 * test to wait on. Further tests cover time-outs, stale or foreign socket files, and how the
 * socket's folder is chosen.
 */
#include "os/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "os/clock.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes each value least significant byte first, then the payload unchanged. For example, tag 1
// with length 3 gives 01 00 00 00 03 00 00 00 followed by three bytes. The length is a separate
// argument, so a test can make it disagree with the payload.
Bytes Message(uint32_t tag, uint32_t length, std::string_view payload) {
    Bytes out;
    for (uint32_t v : {tag, length}) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, so the zeroed last byte always ends the path.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

FileHandle RawConnect(const std::string& path) {
    FileHandle s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a = Address(path);
    // An empty handle means nothing accepted the connection, which is how a socket file left
    // without a listener shows up.
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return FileHandle();
    return s;
}

// A listening socket of the test's own, which answers only when the test says so.
FileHandle RawListen(const std::string& path) {
    FileHandle s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a = Address(path);
    // bind fails if the path already exists. The backlog of 4 lets senders connect even though
    // this socket never calls accept.
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s.fd(), 4) != 0) {
        return FileHandle();
    }
    return s;
}

// Reads up to `count` bytes, waiting at most timeout_ms for each part. Returns what arrived
// before EOF, the count or the time-out.
Bytes ReadSome(const FileHandle& s, size_t count, uint32_t timeout_ms, bool* eof = nullptr) {
    Bytes out;
    if (eof) *eof = false;
    while (out.size() < count) {
        pollfd p{s.fd(), POLLIN, 0};
        // A poll time-out or error ends the read with whatever has arrived. The limit applies to
        // each wait, not to the read as a whole.
        if (::poll(&p, 1, static_cast<int>(timeout_ms)) <= 0) break;
        uint8_t buf[512];
        // Asks for no more than is still missing, so any bytes past count stay unread in the
        // socket.
        ssize_t n = ::recv(s.fd(), buf, std::min(sizeof buf, count - out.size()), 0);
        // Zero means the peer closed the connection. An error is treated the same way, and both
        // set eof.
        if (n <= 0) {
            if (eof) *eof = true;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

bool SendAll(const FileHandle& s, const Bytes& bytes) {
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A partial send counts as failure.
    return ::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// Collects what a receiver delivers, with a bounded wait for the next copy.
class Deliveries {
  public:
    // The lock guards copies_ between the thread that delivers and WaitFor, and the notify wakes
    // any waiter.
    HandOverReceiver::Deliver Sink() {
        return [this](std::optional<std::string> copy) {
            std::lock_guard lock(mutex_);
            copies_.push_back(std::move(copy));
            cv_.notify_all();
        };
    }
    // Returns every copy so far once count have arrived or the time-out passes, so callers must
    // check the size.
    std::vector<std::optional<std::string>> WaitFor(size_t count, uint32_t timeout_ms = 5000) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                     [&] { return copies_.size() >= count; });
        return copies_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::optional<std::string>> copies_;
};

TEST(HandOverCopyTest, KeepsOnlyShortNulTerminatedTexts) {
    // The maximum length counts the NUL. kHandOverMaxLength bytes carry one character fewer than
    // that.
    const std::string max_text(kHandOverMaxLength - 1, 'x');
    struct Case {
        uint32_t length;
        std::string payload;
        std::optional<std::string> copy;
    } cases[] = {
        {0, "", std::nullopt},
        {1, std::string(1, '\0'), ""},
        {4, std::string("abc\0", 4), "abc"},
        {3, "abc", std::nullopt},                                       // no NUL at the end
        {kHandOverMaxLength, max_text + '\0', max_text},                // 255 characters
        {kHandOverMaxLength + 1, max_text + "y" + '\0', std::nullopt},  // 256 characters
        {5, std::string("abc\0", 4), std::nullopt},                     // length and bytes disagree
        {4, std::string("a\0b\0", 4), "a"},  // text ends at its first NUL
    };
    for (const Case& c : cases) {
        auto bytes = reinterpret_cast<const uint8_t*>(c.payload.data());
        // Length and bytes are passed separately, so the case claiming 5 over 4 bytes shows that
        // they must agree.
        EXPECT_EQ(HandOverCopy(c.length, {bytes, c.payload.size()}), c.copy)
            << "length " << c.length;
    }
}

TEST(HandOverDirectoryTest, UsesPrivateRuntimeDirectoryElseMakesOneOfItsOwn) {
    test::TempDir base;
    const std::string runtime = base / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // A trailing slash is removed from the folder that is returned.
    EXPECT_EQ(HandOverDirectory(runtime.c_str(), base.path()), runtime);
    EXPECT_EQ(HandOverDirectory((runtime + "/").c_str(), base.path()), runtime);

    // Unset, relative, or open to others: the fallback, made 0700.
    const std::string fallback = base / ("kavolin-" + std::to_string(::geteuid()));
    // Once it is 0755, the runtime folder is open to others and is refused just like an unset or
    // relative value.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/dir", runtime.c_str()}) {
        EXPECT_EQ(HandOverDirectory(xdg, base.path()), fallback);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    // lstat confirms that the fallback is a real folder, not a link, with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HandOverDirectoryTest, RefusesFallbackThatIsALinkOrOpenToOthers) {
    test::TempDir base;
    const std::string fallback = base / ("kavolin-" + std::to_string(::geteuid()));
    const std::string elsewhere = base / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // A link at the fallback name is refused even though its target is private.
    ASSERT_EQ(::symlink(elsewhere.c_str(), fallback.c_str()), 0);
    EXPECT_EQ(HandOverDirectory(nullptr, base.path()), std::nullopt);

    ASSERT_EQ(::unlink(fallback.c_str()), 0);
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
    EXPECT_EQ(HandOverDirectory(nullptr, base.path()), std::nullopt);

    // Only root can give the folder a different owner, so the check for foreign ownership runs
    // only then.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(fallback.c_str(), 0700), 0);
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        EXPECT_EQ(HandOverDirectory(nullptr, base.path()), std::nullopt);
    }
}

class HandOverChannelTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    const std::string path_ = dir_ / "Kavolin4823DF041B09.sock";
    Deliveries deliveries_;

    // One test shortens the receiver's read time-out so that silent connections are dropped within
    // 300 ms.
    std::unique_ptr<HandOverReceiver> Listen(uint32_t read_timeout_ms = kHandOverReadTimeoutMs) {
        HandOverReceiverOptions options;
        options.read_timeout_ms = read_timeout_ms;
        return HandOverReceiver::Listen(path_, deliveries_.Sink(), nullptr, options);
    }
};

TEST_F(HandOverChannelTest, SenderWritesTagLengthWithNulAndPayloadThenWaitsForTheAnswer) {
    FileHandle listener = RawListen(path_);
    ASSERT_TRUE(listener);
    const std::string file = "/home/u/a file.torrent";
    // The send runs on its own thread because HandOverSend blocks until it gets an answer or times
    // out.
    auto sent = std::async(std::launch::async, [&] { return HandOverSend(path_, file, 3000); });
    FileHandle peer(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer);
    // The length counts the closing NUL: file.size() + 1.
    const Bytes expected = Message(kHandOverTag, file.size() + 1, file + '\0');
    EXPECT_EQ(ReadSome(peer, expected.size(), 3000), expected);
    // Still pending after 100 ms shows that the sender waits for the answer instead of returning
    // once it has written.
    ASSERT_EQ(sent.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    Bytes answer = Message(kHandOverTag, 0, "");
    answer.resize(4);  // the answer is the tag alone
    ASSERT_TRUE(SendAll(peer, answer));
    EXPECT_EQ(sent.get(), HandOverResult::kDelivered);
}

TEST_F(HandOverChannelTest, SenderLeavesOutPayloadThatCannotBecomeAText) {
    FileHandle listener = RawListen(path_);
    ASSERT_TRUE(listener);
    for (const std::optional<std::string>& argument :
         {std::optional<std::string>(), std::optional<std::string>(std::string(300, 'p'))}) {
        auto sent =
            std::async(std::launch::async, [&] { return HandOverSend(path_, argument, 3000); });
        FileHandle peer(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(peer);
        // A null argument sends length 0, and 300 characters send 301, counting the NUL. Either
        // way the payload is left out, so only the 8 header bytes arrive.
        const uint32_t length = argument ? 301 : 0;
        EXPECT_EQ(ReadSome(peer, 8, 3000), Message(kHandOverTag, length, ""));
        peer.Close();  // no answer
        // Closing without sending the tag back makes the sender report kNoAnswer.
        EXPECT_EQ(sent.get(), HandOverResult::kNoAnswer);
    }
}

TEST_F(HandOverChannelTest, ReceiverDeliversEachMessageByTheRulesAndAnswers) {
    auto receiver = Listen();
    ASSERT_TRUE(receiver);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The socket file is made with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // All three sends are answered, but only the first passes HandOverCopy. The empty one and the
    // one of 300 characters both arrive as null.
    EXPECT_EQ(HandOverSend(path_, std::string("a.torrent")), HandOverResult::kDelivered);
    EXPECT_EQ(HandOverSend(path_, std::nullopt), HandOverResult::kDelivered);
    EXPECT_EQ(HandOverSend(path_, std::string(300, 'p')), HandOverResult::kDelivered);
    // A foreign sender's text without its NUL: acknowledged, but null.
    FileHandle raw = RawConnect(path_);
    ASSERT_TRUE(SendAll(raw, Message(kHandOverTag, 3, "abc")));
    // The four bytes read back are the tag answer.
    EXPECT_EQ(ReadSome(raw, 4, 3000).size(), 4u);

    const auto copies = deliveries_.WaitFor(4);
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies[0], "a.torrent");
    EXPECT_EQ(copies[1], std::nullopt);
    EXPECT_EQ(copies[2], std::nullopt);
    EXPECT_EQ(copies[3], std::nullopt);
}

TEST_F(HandOverChannelTest, WrongTagIsIgnoredWithoutAnswer) {
    auto receiver = Listen();
    ASSERT_TRUE(receiver);
    FileHandle raw = RawConnect(path_);
    // A message with any tag other than kHandOverTag is closed without an answer, which shows as
    // end of file with no bytes. A proper send afterwards is still delivered.
    ASSERT_TRUE(SendAll(raw, Message(0xDEADBEEF, 2, std::string("a\0", 2))));
    bool eof = false;
    EXPECT_TRUE(ReadSome(raw, 4, 3000, &eof).empty());
    EXPECT_TRUE(eof);

    EXPECT_EQ(HandOverSend(path_, std::string("b")), HandOverResult::kDelivered);
    const auto copies = deliveries_.WaitFor(1);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], "b");
}

TEST_F(HandOverChannelTest, SilentConnectionNeitherBlocksOthersNorStaysOpen) {
    auto receiver = Listen(300);
    ASSERT_TRUE(receiver);
    FileHandle silent = RawConnect(path_);
    FileHandle half = RawConnect(path_);
    ASSERT_TRUE(silent && half);
    // Claims 10 payload bytes but sends only 3, which leaves the receiver waiting on this
    // connection.
    ASSERT_TRUE(SendAll(half, Message(kHandOverTag, 10, "abc")));  // and then nothing more

    // This send is delivered while both stalled connections are still open. Each stalled
    // connection is then closed once the 300 ms read time-out passes.
    EXPECT_EQ(HandOverSend(path_, std::string("c")), HandOverResult::kDelivered);
    bool eof = false;
    EXPECT_TRUE(ReadSome(silent, 4, 5000, &eof).empty());
    EXPECT_TRUE(eof);
    EXPECT_TRUE(ReadSome(half, 4, 5000, &eof).empty());
    EXPECT_TRUE(eof);
    const auto copies = deliveries_.WaitFor(1);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], "c");
}

TEST_F(HandOverChannelTest, SenderGivesUpWhenNobodyAnswersInTime) {
    FileHandle listener = RawListen(path_);  // accepts into its backlog, never answers
    ASSERT_TRUE(listener);
    const uint64_t start = MonotonicNanos();
    EXPECT_EQ(HandOverSend(path_, std::string("a"), 300), HandOverResult::kNoAnswer);
    // Checks that the sender waited about the full 300 ms before giving up.
    EXPECT_GE((MonotonicNanos() - start) / 1000000, 290u);
}

TEST_F(HandOverChannelTest, StaleSocketMeansNoReceiverAndIsReplacedByTheNextListener) {
    // With no socket file at all, the send reports kNoReceiver.
    EXPECT_EQ(HandOverSend(path_, std::string("a")), HandOverResult::kNoReceiver);
    RawListen(path_);  // closed at once: the file stays behind
    ASSERT_TRUE(PathExists(path_));
    // A socket file with nobody listening also gives kNoReceiver. The next Listen then takes over
    // the path.
    EXPECT_EQ(HandOverSend(path_, std::string("a")), HandOverResult::kNoReceiver);

    auto receiver = Listen();
    ASSERT_TRUE(receiver);
    EXPECT_EQ(HandOverSend(path_, std::string("d")), HandOverResult::kDelivered);
    EXPECT_EQ(deliveries_.WaitFor(1).size(), 1u);
    receiver.reset();
    // Destroying the receiver removes its own socket file.
    EXPECT_FALSE(PathExists(path_));
}

TEST_F(HandOverChannelTest, SecondListenerGivesWayToALiveOne) {
    auto first = Listen();
    ASSERT_TRUE(first);
    ErrorCode error = 0;
    Deliveries other;
    // A second Listen on a live socket fails with kErrAddressInUse, and the first receiver keeps
    // working.
    EXPECT_EQ(HandOverReceiver::Listen(path_, other.Sink(), &error), nullptr);
    EXPECT_EQ(error, kErrAddressInUse);
    EXPECT_EQ(HandOverSend(path_, std::string("e")), HandOverResult::kDelivered);
    EXPECT_EQ(deliveries_.WaitFor(1).size(), 1u);

    // A file that is not a socket is never removed.
    first.reset();
    ASSERT_TRUE(FileWriteAll(path_, std::string("not a socket")));
    // Listen fails on a regular file and leaves it in place.
    EXPECT_EQ(HandOverReceiver::Listen(path_, other.Sink(), &error), nullptr);
    EXPECT_TRUE(PathExists(path_));
}

TEST_F(HandOverChannelTest, ReceiverLeavesASocketThatReplacedItsOwn) {
    auto receiver = Listen();
    ASSERT_TRUE(receiver);
    // Once another socket has taken over the path, destroying the receiver must leave that file
    // alone.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    FileHandle other = RawListen(path_);
    ASSERT_TRUE(other);
    receiver.reset();
    EXPECT_TRUE(PathExists(path_));
}

}  // namespace
}  // namespace kv
