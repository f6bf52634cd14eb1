/*
 * Checks the hour-of-week schedule: how a broken-down time maps to one of 168 cells counted from
 * Monday 00:00, and which transfer mode a cell yields.
 */
#include "settings/schedule.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

std::tm At(int wday, int hour) {
    std::tm t{};
    t.tm_wday = wday;
    t.tm_hour = hour;
    return t;
}

TEST(ScheduleTest, WeekStartsOnMondayAndEndsSundayNight) {
    EXPECT_EQ(ScheduleIndex(At(1, 0)), 0u);     // Monday 00:xx
    EXPECT_EQ(ScheduleIndex(At(0, 23)), 167u);  // Sunday 23:xx
    // tm_wday counts Sunday as 0, so Wednesday (3) is the schedule week's third day: 2 * 24 + 5 =
    // 53.
    EXPECT_EQ(ScheduleIndex(At(3, 5)), 2u * 24 + 5);
}

TEST(ScheduleTest, ModeIsFullSpeedWhileDisabledAndTheCellOtherwise) {
    Settings settings;
    settings.sched_table.fill(kScheduleTurnOff);
    settings.sched_table[167] = kScheduleLimited;
    settings.sched_table[0] = 7;  // out of range: reads as full speed
    settings.sched_enable = 0;
    // While sched_enable is 0 the table is not consulted, even though Sunday 23:xx holds the
    // limited mode.
    EXPECT_EQ(ScheduleModeAt(settings, At(0, 23)), kScheduleFullSpeed);
    settings.sched_enable = 1;
    EXPECT_EQ(ScheduleModeAt(settings, At(0, 23)), kScheduleLimited);
    EXPECT_EQ(ScheduleModeAt(settings, At(2, 0)), kScheduleTurnOff);
    // At(1, 0) is index 0, which holds the out-of-range 7.
    EXPECT_EQ(ScheduleModeAt(settings, At(1, 0)), kScheduleFullSpeed);
}

}  // namespace
}  // namespace kv
