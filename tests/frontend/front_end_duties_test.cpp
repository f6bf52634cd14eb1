/*
 * Tests the periodic duties both front ends run, against a program brought up by StartupSteps
 * inside a temporary folder. SetUp creates the settings, drop and data folders and answers every
 * prompt with its default answer. It overrides settings so that UPnP and the update check are off,
 * the program binds to loopback on a free port, and torrents load from the drop folder already
 * stopped. Each test builds a FrontEndDuties with a start time in milliseconds, then calls Tick
 * with chosen times to see what each tick does.
 */
#include "frontend/front_end_duties.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "engine/engine.h"
#include "frontend/startup.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "os/file_ops.h"
#include "settings/settings.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_fixture.h"
#include "util/front_end.h"

namespace kv {
namespace {

// The duties both front ends run, over a program started as either of them starts it.
class FrontEndDutiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(settings_dir().c_str(), 0700);
        ::mkdir(drop().c_str(), 0700);
        ::mkdir((dir / "data").c_str(), 0700);
        // Any question asked during start-up gets its default answer, so StartupSteps runs with
        // nobody at the keyboard.
        SetPromptHandler([](const Prompt& prompt) { return prompt.default_answer; });
        state.settings_dir_override = settings_dir();
        state.setting_overrides = {
            {"upnp", "0"},
            {"check_update", "0"},
            {"bind_ip", "127.0.0.1"},
            {"bind_port", std::to_string(test::FreePort())},
            {"dir_active_download_flag", "1"},
            {"dir_active_download", dir / "data"},
            {"torrents_start_stopped", "1"},
            {"dir_autoload_flag", "1"},
            {"dir_autoload", drop()},
        };
        // Asserting inside SetUp stops the test before its body runs if the program failed to
        // start.
        ASSERT_EQ(StartupSteps(state, CommandLine{}), 0);
    }

    std::string settings_dir() const { return dir / "settings"; }
    std::string drop() const { return dir / "drop"; }
    std::string resume() const { return settings_dir() + "/resume.dat"; }
    // The engine's torrent list is read under EngineLock, the same lock the duties take when they
    // add torrents.
    size_t TorrentCount() {
        std::lock_guard lock(EngineLock);
        return state.runtime.engine().torrents.size();
    }

    test::TempDir dir;
    StartupState state;
};

TEST_F(FrontEndDutiesTest, WhatTheFolderAddsIsSavedAtOnceAndResumeIsSavedEveryThirtyRefreshes) {
    const uint64_t start = 1'000'000;
    FrontEndDuties duties(FrontEndContextOf(state), start);
    ASSERT_TRUE(FileWriteAll(drop() + "/one.torrent", test::SmallSingleFile().Bencode()));
    ::unlink(resume().c_str());

    // The first tick already loads the torrent from the drop folder and writes resume.dat at once,
    // yet resume_saved stays false because it reports only the periodic save.
    FrontEndDutiesResult result = duties.Tick(start);
    EXPECT_EQ(result.autoloaded, 1u);
    EXPECT_EQ(TorrentCount(), 1u);
    EXPECT_TRUE(PathSize(resume()).has_value()) << "the added torrent is kept at once";
    EXPECT_FALSE(result.resume_saved);

    ::unlink(resume().c_str());
    // The periodic save comes every kResumeSaveRefreshes GUI refreshes; with thirty refreshes and
    // a 500 ms interval, for example, the period is 15000 ms after start.
    const uint64_t period = uint64_t{kResumeSaveRefreshes} * GuiUpdateIntervalMs(g_settings);
    // One millisecond before the period nothing is saved, exactly at it the save happens, and one
    // millisecond later it does not repeat, so the count restarts from the save.
    result = duties.Tick(start + period - 1);
    EXPECT_EQ(result.autoloaded, 0u);
    EXPECT_FALSE(result.resume_saved);
    EXPECT_FALSE(PathSize(resume()).has_value());
    EXPECT_TRUE(duties.Tick(start + period).resume_saved);
    EXPECT_TRUE(PathSize(resume()).has_value());
    EXPECT_FALSE(duties.Tick(start + period + 1).resume_saved);
}

TEST_F(FrontEndDutiesTest, ASchedulerModeChangeIsAppliedOnce) {
    FrontEndDuties duties(FrontEndContextOf(state), 0);
    ASSERT_EQ(state.schedule_mode, kScheduleFullSpeed);
    g_settings.sched_enable = 1;
    g_settings.sched_table.fill(kScheduleTurnOff);
    // Every hour of the table is now "turn off", so the first tick applies that mode; the second
    // tick at the same time finds no change and applies nothing.
    EXPECT_TRUE(duties.Tick(0).schedule_applied);
    EXPECT_EQ(state.schedule_mode, kScheduleTurnOff);
    EXPECT_FALSE(duties.Tick(0).schedule_applied);
}

}  // namespace
}  // namespace kv
