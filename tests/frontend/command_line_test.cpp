/*
 * Checks how ParseCommandLine turns an argument vector into a CommandLine. Each result is compared
 * with an expected value built by small helpers that set only the fields a case should change. One
 * table drives the switch cases, and a separate test covers an empty vector.
 */
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

// Puts a program name in front as argv[0], so each case lists only the arguments that follow it.
CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kavolin");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

CommandLine StartupFile(std::string file) {
    CommandLine c;
    c.startup_file = std::move(file);
    return c;
}

CommandLine AutoUpdate(std::string target) {
    CommandLine c;
    c.auto_update = true;
    c.update_target = std::move(target);
    return c;
}

CommandLine Recover(std::optional<std::string> dump) {
    CommandLine c;
    c.recovery = true;
    c.crash_dump_file = std::move(dump);
    return c;
}

// Takes an expectation that is already built and adds the flag, so it can wrap either StartupFile
// or Recover.
CommandLine BigDump(CommandLine c) {
    c.big_dump = true;
    return c;
}

// As the table shows, a switch matches only a whole argument, in any letter case. A switch that
// lacks the value it needs is itself taken as the startup file, and arguments after the first file
// or target are ignored.
TEST(CommandLineTest, SwitchesAndStartupFile) {
    struct Case {
        std::vector<const char*> args;
        CommandLine expected;
    } cases[] = {
        {{}, CommandLine{}},
        {{"a.torrent"}, StartupFile("a.torrent")},
        {{"a.torrent", "b.torrent", "/RECOVER"}, StartupFile("a.torrent")},
        {{"http://tracker.example/x.torrent"}, StartupFile("http://tracker.example/x.torrent")},
        {{""}, StartupFile("")},
        {{"/AUTOUPDATE", "/opt/kavolin/kavolin"}, AutoUpdate("/opt/kavolin/kavolin")},
        {{"/autoUpdate", "/opt/k", "extra"}, AutoUpdate("/opt/k")},
        {{"/AUTOUPDATE"}, StartupFile("/AUTOUPDATE")},  // needs the target after it
        {{"/BIGDUMP"}, StartupFile("/BIGDUMP")},        // needs something after it
        {{"/BigDump", "a.torrent"}, BigDump(StartupFile("a.torrent"))},
        {{"/BIGDUMP", "/recover", "core.dmp"}, BigDump(Recover("core.dmp"))},
        {{"/BIGDUMP", "/AUTOUPDATE", "x"}, BigDump(StartupFile("/AUTOUPDATE"))},
        {{"/BIGDUMP", "/BIGDUMP"}, BigDump(StartupFile("/BIGDUMP"))},
        {{"/recover"}, Recover(std::nullopt)},
        {{"/RECOVER", "crash.dmp"}, Recover("crash.dmp")},
        {{"/Recover", "a.dmp", "b"}, Recover(std::nullopt)},  // only exactly one dump file
        {{"/RECOVERY"}, StartupFile("/RECOVERY")},            // whole arguments only
        {{"/recover.torrent"}, StartupFile("/recover.torrent")},
    };
    // Brackets each argument for the failure message, so an empty argument shows as " []" and
    // stays visible.
    for (const Case& c : cases) {
        std::string shown;
        for (const char* a : c.args)
            shown += std::string(" [") + a + "]";
        EXPECT_EQ(Parse(c.args), c.expected) << "arguments:" << shown;
    }
}

TEST(CommandLineTest, EmptyArgumentVectorHasNoArguments) {
    EXPECT_EQ(ParseCommandLine(0, nullptr), CommandLine{});
}

}  // namespace
}  // namespace kv
