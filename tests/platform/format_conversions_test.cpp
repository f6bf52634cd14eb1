/*
 * Tests FormatArguments, which reduces a printf-style format to one letter per argument it
 * consumes. Also tests TranslationFits, which accepts a translation only when each NUL-separated
 * item asks for the same arguments as the English item.
 */
#include "platform/format_conversions.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

TEST(FormatConversionsTest, ListsTheArgumentsInStrFormatsGrammar) {
    // A '*' width or precision consumes an int and adds 'i', as "%-*.*s" gives "iis". '%%', an
    // unknown conversion and a trailing lone '%' add nothing.
    const struct {
        const char* format;
        const char* arguments;
    } cases[] = {
        {"%d of %d connected (%d in swarm)", "ddd"},
        {"Checked %:.1d%%", "d"},
        {"%s\r\n%d(%d) downloading", "sdd"},
        {"%-*.*s|%Lu %lx %hd %c %p %.20U", "iisUudipb"},
        {"100%% done, %q unknown, %", ""},
        {"%+08.3X", "u"},
        {"no conversions", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatArguments(c.format), c.arguments) << c.format;
    }
}

TEST(FormatConversionsTest, TranslationMustAskForTheSameArgumentsAndItems) {
    const struct {
        std::string english;
        std::string translation;
        bool fits;
    } cases[] = {
        {"%d of %d connected", "%d von %d verbunden", true},
        {"%d of %d connected", "%5d von %-3d", true},  // widths are the translator's
        {"%d of %d connected", "%s von %d", false},
        {"%d of %d connected", "%d verbunden", false},
        {"%d of %d connected", "%d von %d von %d", false},
        {"Unable to load \"%s\".", "Kann \"%s\" nicht laden, %d", false},
        {"Mon\0Tue\0"s, "Mo\0Di\0"s, true},
        {"Mon\0Tue\0"s, "Mo\0"s, false},
        {"Name", "Na\0me"s, false},
        {"a %s\0b %d\0"s, "a %d\0b %s\0"s, false},  // each item keeps its own arguments
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranslationFits(c.english, c.translation), c.fits) << c.translation;
    }
}

}  // namespace
}  // namespace kv
