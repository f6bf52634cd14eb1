/*
 * Tests the argument parser of the create command and its piece-size reader. One parse shows which
 * options go to the torrent and which to the seeding run in o.run. A table of bad command lines
 * pins each exact error message, and a table of piece-size texts pins the choice number each
 * gives, or none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_create_options.h"

namespace kv {
namespace {

CreateParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "create");
    return ParseCreateOptions(static_cast<int>(args.size()), args.data());
}

// Repeated --tracker values pile up in order, the "--opt value" and "--opt=value" forms both work,
// the seeding-run options (--config-dir, --port, --peer) are taken because --seed is given, and
// the positional SOURCE may sit between later options.
TEST(CliCreateOptionsTest, SplitsCreationOptionsFromTheSeedingRun) {
    const CreateParseResult r =
        Parse({"--tracker", "http://a/", "--tracker=http://b/", "--comment", "two words",
               "--private", "--seed", "--yes", "--piece-size=1m", "--config-dir", "/c", "-o",
               "out.torrent", "--port", "7000", "source", "--peer", "127.0.0.1:9"});
    ASSERT_TRUE(r.options) << r.error;
    const CreateOptions& o = *r.options;
    EXPECT_EQ(o.trackers, (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(o.comment, "two words");
    EXPECT_TRUE(o.private_torrent && o.seed && o.yes);
    // "1m" is 1024 KiB, which the piece-size table below also maps to choice 6.
    EXPECT_EQ(o.piece_choice, 6u);
    EXPECT_EQ(o.output, "out.torrent");
    EXPECT_EQ(o.source, "source");
    EXPECT_EQ(o.run.config_dir, "/c");
    EXPECT_EQ(o.run.port, 7000);
    EXPECT_EQ(o.run.peers.size(), 1u);
    // No torrent file is listed for the seeding run, so the positional SOURCE has not been counted
    // as one.
    EXPECT_TRUE(o.run.torrents.empty());
}

TEST(CliCreateOptionsTest, RefusesWhatItCannotUse) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // Each case must fail with no options and exactly this message.
    for (const Case& c : std::vector<Case>{
             {{"-o", "x.torrent"}, "no SOURCE given"},
             {{"-o", "x.torrent", "a", "b"}, "more than one SOURCE"},
             {{"src"}, "no output file given (-o OUT.torrent)"},
             {{"-o", "x", "src", "--port", "7000"}, "options of the seeding run need --seed"},
             {{"-o", "x", "src", "--piece-size", "48"},
              "--piece-size: not one of 32 to 4096 (KiB): 48"},
             {{"-o", "x", "src", "--bogus"}, "unknown option --bogus"},
             {{"-o", "x", "src", "--tracker"}, "--tracker needs a value"},
         }) {
        const CreateParseResult r = Parse(c.args);
        EXPECT_FALSE(r.options);
        EXPECT_EQ(r.error, c.error);
    }
    // --quiet is the creation's own as well; --help needs nothing else.
    EXPECT_TRUE(Parse({"--quiet", "-o", "x", "src"}).options);
    EXPECT_TRUE(Parse({"--help"}).options->help);
}

TEST(CliCreateOptionsTest, PieceSizesAreTheEightChoices) {
    // Bare numbers are KiB, k/K and m/M are suffixes, and choices 1 to 8 stand for the doubling
    // sizes 32 to 4096 KiB. Example: "2m" is 2048 KiB, six doublings past... no, five doublings
    // past 32, so choice 7. Sizes off that ladder, empty text, a sign or trailing junk give no
    // choice.
    const std::vector<std::pair<const char*, std::optional<uint32_t>>> cases = {
        {"32", 1},
        {"64k", 2},
        {"128K", 3},
        {"256", 4},
        {"512", 5},
        {"1024", 6},
        {"2m", 7},
        {"4M", 8},
        {"4096", 8},
        {"16", std::nullopt},
        {"8m", std::nullopt},
        {"", std::nullopt},
        {"1g", std::nullopt},
        {"-32", std::nullopt},
        {"1024x", std::nullopt}};
    for (const auto& [text, choice] : cases)
        EXPECT_EQ(ParsePieceSizeChoice(text), choice) << text;
}

}  // namespace
}  // namespace kv
