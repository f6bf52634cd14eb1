#include "os/process_run.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ProcessRunTest, ReportsHowTheProgramEnded) {
    EXPECT_EQ(ProcessRun({"true"}, 5000), ProcessRunResult::kSucceeded);
    EXPECT_EQ(ProcessRun({"false"}, 5000), ProcessRunResult::kFailed);
    EXPECT_EQ(ProcessRun({"kavolin-no-such-program"}, 5000), ProcessRunResult::kNotFound);
    EXPECT_EQ(ProcessRun({}, 5000), ProcessRunResult::kNotFound);
}

TEST(ProcessRunTest, ArgumentsReachTheProgramUnparsed) {
    // A shell would run the second command; as one argument of test it is only a string.
    EXPECT_EQ(ProcessRun({"test", "a; false", "=", "a; false"}, 5000),
              ProcessRunResult::kSucceeded);
}

TEST(ProcessRunTest, KillsAProgramThatOutlivesTheTimeOut) {
    EXPECT_EQ(ProcessRun({"sleep", "30"}, 100), ProcessRunResult::kTimedOut);
}

}  // namespace
}  // namespace kv
