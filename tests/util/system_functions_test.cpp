/*
 * Tests LoadSystemFunctions, which fills a table of function pointers from NUL-separated groups.
 * Each group is a library name followed by function names and closed by an empty name. The tests
 * check that slots fill in order across groups, that loading stops at the first missing function
 * or library while keeping earlier entries, and that the span's size limits how far the table is
 * written.
 */
#include "util/system_functions.h"

#include <gtest/gtest.h>

#include <span>

namespace kv {
namespace {

TEST(SystemFunctionsTest, LoadsEveryFunctionOfEveryGroupInOrder) {
    void* table[3] = {};
    ASSERT_TRUE(LoadSystemFunctions(table, "libc.so.6\0strlen\0abs\0\0libm.so.6\0cos\0\0"));
    // The slots are filled in the order of the spec, even across groups: strlen, abs, then cos.
    EXPECT_EQ(reinterpret_cast<size_t (*)(const char*)>(table[0])("four"), 4u);
    EXPECT_EQ(reinterpret_cast<int (*)(int)>(table[1])(-3), 3);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(table[2])(0.0), 1.0);
}

TEST(SystemFunctionsTest, StopsAtWhatIsMissingAndKeepsWhatWasFound) {
    void* table[3] = {};
    EXPECT_FALSE(LoadSystemFunctions(table, "libc.so.6\0strlen\0no_such_function\0abs\0\0\0"));
    EXPECT_NE(table[0], nullptr);
    // Nothing after a missing function is filled, not even abs, which exists. The entry found
    // before it stays.
    EXPECT_EQ(table[1], nullptr);
    EXPECT_EQ(table[2], nullptr);

    void* other[1] = {};
    EXPECT_FALSE(LoadSystemFunctions(other, "libkavolin-missing.so.0\0f\0\0"));
    EXPECT_EQ(other[0], nullptr);
}

TEST(SystemFunctionsTest, NeverWritesPastTheTable) {
    void* table[2] = {};
    // With a span of one slot, abs is not written and the call fails.
    EXPECT_FALSE(LoadSystemFunctions(std::span<void*>(table, 1), "libc.so.6\0strlen\0abs\0\0"));
    EXPECT_NE(table[0], nullptr);
    EXPECT_EQ(table[1], nullptr);
}

}  // namespace
}  // namespace kv
