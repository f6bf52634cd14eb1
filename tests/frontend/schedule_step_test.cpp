#include "frontend/schedule_step.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>

#include "engine/queue_manager.h"
#include "engine/torrent_state.h"
#include "settings/net_config.h"
#include "settings/schedule.h"
#include "settings/settings_apply.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using test::EngineHarness;

constexpr uint8_t R = kStateRunning;
constexpr uint8_t D = kStateDataChecked;
constexpr uint8_t Q = kStateQueued;

std::tm Monday(int hour) {
    std::tm t{};
    t.tm_wday = 1;
    t.tm_hour = hour;
    return t;
}

// The timer at a fixed local time: Monday 10:xx is "Turn off", 11:xx "Limited", the rest of
// the week full speed.
TEST(ScheduleStepTest, EachHourAppliesItsModeToTheRatesAndTheQueue) {
    EngineHarness h;
    Settings s;
    s.sched_enable = 1;
    s.max_ul_rate = 100;
    s.max_dl_rate = 200;
    s.sched_ul_rate = 10;
    s.sched_dl_rate = 20;
    s.max_active_torrent = 8;
    s.max_active_downloads = 5;
    s.ul_slots_per_torrent = 4;
    s.sched_table.fill(kScheduleFullSpeed);
    s.sched_table[10] = kScheduleTurnOff;
    s.sched_table[11] = kScheduleLimited;
    NetConfig net;
    int applies = 0;
    const auto apply = [&](uint8_t mode) {
        ++applies;
        (void)SettingsApplyTo(s, mode, net, h.engine_config);
    };

    // Start-up: the mode first, then the apply.
    uint8_t applied = ScheduleModeAt(s, Monday(9));
    apply(applied);
    Torrent& queued = h.Add(test::SmallMultiFile());
    Torrent& forced = h.Add(test::SmallSingleFile());
    {
        std::lock_guard lock(EngineLock);
        TorrentStart(*h.engine, queued);
        TorrentForceStart(*h.engine, forced);
    }
    h.Second();
    EXPECT_FALSE(ScheduleTimerStep(applied, ScheduleModeAt(s, Monday(9)), apply));
    EXPECT_EQ(applies, 1);

    struct Hour {
        int hour;
        int32_t upload_limit;
        int32_t download_limit;
        uint8_t queued_state;
    };
    const Hour hours[] = {
        {10, 10 * 1024, 20 * 1024, D | Q},      // turned off: the queued torrent stops
        {11, 10 * 1024, 20 * 1024, R | D | Q},  // limited: it runs again, at the lower rates
        {12, 100 * 1024, 200 * 1024, R | D | Q},
    };
    for (const Hour& at : hours) {
        EXPECT_TRUE(ScheduleTimerStep(applied, ScheduleModeAt(s, Monday(at.hour)), apply))
            << at.hour;
        EXPECT_EQ(net.upload_limit, at.upload_limit) << at.hour;
        EXPECT_EQ(net.download_limit, at.download_limit) << at.hour;
        h.QueueRuns(1);
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(queued.state, at.queued_state) << at.hour;
        EXPECT_EQ(forced.state, R | D) << at.hour;  // never touched by the schedule
    }
    EXPECT_EQ(applies, 4);
}

}  // namespace
}  // namespace kv
