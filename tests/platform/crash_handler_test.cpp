// The crash handler in a real process: a program that crashes leaves a dump whose backtrace
// names the crashing function, holds nothing of the heap, and starts "/RECOVER <dump>".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crash_marker.h"
#include "platform/crash_dump_reader.h"
#include "platform/crash_handler.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace kv {
namespace {

struct CrashRun {
    int status = 0;
    std::string recovery_line;  // what the restarted program wrote
};

// Starts the child, waits for it and then for its restarted copy to close the pipe.
CrashRun RunCrashChild(const std::string& mode, const std::string& dir, unsigned seed) {
    // The status comes from waitpid; recovery_line holds everything read from the pipe until it
    // reaches end of file.
    CrashRun run;
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Only the write end reaches the crashing child, since the read end is close-on-exec; the
    // restarted copy finds the descriptor's number in CRASH_CHILD_FD.
    const std::string fd_env = "CRASH_CHILD_FD=" + std::to_string(fds[1]);
    const std::string seed_text = std::to_string(seed);
    std::string program = KV_CRASH_CHILD_PATH;
    char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(dir.c_str()),
                    const_cast<char*>(seed_text.c_str()), nullptr};
    // The child's whole environment is this one variable.
    char* envp[] = {const_cast<char*>(fd_env.c_str()), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp), 0);
    ::close(fds[1]);
    ::waitpid(pid, &run.status, 0);
    char buffer[4096];
    // End of file comes only once every holder of the write end has closed it, the restarted copy
    // included, so this loop also waits for the restart; the 20-second poll limit bounds a restart
    // that never comes.
    for (;;) {
        pollfd waiting{fds[0], POLLIN, 0};
        if (::poll(&waiting, 1, 20'000) <= 0) break;
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        run.recovery_line.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    return run;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the path of the directory's one entry, or an empty string when there is none; a second
// entry or a name not shaped like "kavolin.NNNN.dmp" fails the test.
std::string OnlyDump(const std::string& dir) {
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(found.empty()) << "a second dump " << name;
        EXPECT_EQ(name.size(), std::string("kavolin.0000.dmp").size()) << name;
        EXPECT_TRUE(name.starts_with("kavolin.") && name.ends_with(".dmp")) << name;
        found = entry.path().string();
    }
    return found;
}

struct CrashCase {
    const char* mode;
    int signal_number;
    const char* function;
};

class CrashHandlerTest : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashHandlerTest, DumpNamesTheFunctionKeepsNoHeapAndRestarts) {
    if (!CrashHandlerAvailable()) GTEST_SKIP() << "the sanitizer owns the crash signals";
    const CrashCase& c = GetParam();
    test::TempDir dir;
    // Seeding from the process id lets the parent rebuild the same marker the child put on its
    // heap.
    const unsigned seed = static_cast<unsigned>(::getpid());
    const CrashRun run = RunCrashChild(c.mode, dir.path(), seed);

    // The old process still ends through the signal, as it would have without the handler.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), c.signal_number);

    const std::string dump_path = OnlyDump(dir.path());
    ASSERT_FALSE(dump_path.empty());
    EXPECT_EQ(run.recovery_line, "recovered " + dump_path + "\n");

    const std::string text = ReadFile(dump_path);
    char marker[test::kCrashMarkerLength + 1];
    test::CrashMarkerFill(marker, seed);
    // The marker was only ever on the child's heap, so finding it anywhere in the dump means heap
    // bytes were written.
    EXPECT_EQ(text.find(marker), std::string::npos) << "heap memory in the dump";

    const std::optional<CrashDump> dump = CrashDumpParse(text);
    ASSERT_TRUE(dump);
    EXPECT_TRUE(dump->complete);
    EXPECT_EQ(dump->signal_number, c.signal_number);
    EXPECT_FALSE(dump->registers.empty());
    // The function name must appear for every mode, but " main" only where the stack was kept.
    const bool overflow = std::string(c.mode) == "overflow";
    // Past an overflow the stack pointer lies in the guard page: there is no stack to keep.
    if (!overflow) {
        EXPECT_FALSE(dump->stack.empty());
    }
    const std::string described = CrashDumpDescribe(*dump);
    EXPECT_NE(described.find(c.function), std::string::npos) << described;
    if (!overflow) {
        EXPECT_NE(described.find(" main"), std::string::npos) << described;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashHandlerTest,
                         testing::Values(CrashCase{"segv", SIGSEGV, "CrashChildSegv"},
                                         CrashCase{"abort", SIGABRT, "CrashChildAbort"},
                                         // "/BIGDUMP" keeps more of the stack, still no heap.
                                         CrashCase{"segv-big", SIGSEGV, "CrashChildSegv"},
                                         // A worker thread out of stack.
                                         CrashCase{"overflow", SIGSEGV, "CrashChildRecurse"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "segv-big" becomes "segvbig".
                             std::string name = info.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

TEST(CrashDumpParseTest, RefusesWhatIsNotADumpAndCutsNothingShort) {
    EXPECT_FALSE(CrashDumpParse("hello\n"));
    // The maps item announces 100 bytes but only five follow.
    EXPECT_FALSE(CrashDumpParse("KAVOLIN-CRASH-DUMP 1\nmaps 100\nshort"));
    EXPECT_FALSE(CrashDumpParse("KAVOLIN-CRASH-DUMP 1\nframe zz\n"));
    // A dump that is well formed but stops after a frame still parses; complete is false and the
    // description says it ends early.
    const std::optional<CrashDump> cut = CrashDumpParse("KAVOLIN-CRASH-DUMP 1\nframe 0x10\n");
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->complete);
    EXPECT_NE(CrashDumpDescribe(*cut).find("ends early"), std::string::npos);
}

TEST(CrashDumpParseTest, FrameModuleUsesTheFileOffset) {
    const std::string maps =
        "5000-6000 r--p 00000000 08:01 12 /opt/kv/bin\n"
        "6000-8000 r-xp 00001000 08:01 12 /opt/kv/bin\n"
        "9000-a000 rw-p 00000000 00:00 0 [heap]\n";
    // 0x6010 lies in the 6000-8000 mapping with file offset 0x1000, so the offset is 0x6010 -
    // 0x6000 + 0x1000 = 0x1010, not its distance from the file's first mapping at 0x5000.
    const std::optional<FrameModule> module = CrashFrameModule(maps, 0x6010);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->path, "/opt/kv/bin");
    EXPECT_EQ(module->offset, 0x1010u);
    // The [heap] mapping names no file, and 0x4000 lies below every mapping; neither yields a
    // module.
    EXPECT_FALSE(CrashFrameModule(maps, 0x9010));
    EXPECT_FALSE(CrashFrameModule(maps, 0x4000));
}

}  // namespace
}  // namespace kv
