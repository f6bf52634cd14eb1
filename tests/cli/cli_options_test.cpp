/*
 * Tests the main command-line parser and the help text. The --set tables check that a value is
 * refused when the key's settings row cannot hold it. That covers ranges, 0/1 flags, http
 * addresses, dotted IPv4 addresses and keys that take no value. Further tests cover the forms of
 * each flag, the options OptionsNotHandedOver lists, and the warning when two ports of one address
 * meet in the peer list. The last checks that CliUsage names every exit code and option. Each case
 * is a fresh, independent parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_peers.h"

namespace kv {
namespace {

// Prepends the program name as argv[0] before parsing.
CliParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kavolin-cli");
    return ParseCliOptions(static_cast<int>(args.size()), args.data());
}

// --set takes what the key's row in the settings tables can hold, and says so otherwise.
TEST(CliOptionsTest, SetValuesAreCheckedAgainstTheSettingsTables) {
    // A refused value must give the whole message, quoting the argument exactly as typed (spaces
    // and all) before the key's rule.
    const struct {
        const char* arg;
        const char* error;  // empty: accepted
    } cases[] = {
        {"max_ul_rate=51200", ""},
        {"max_ul_rate=0x100", ""},
        {"max_ul_rate=-1",
         "--set max_ul_rate=-1: max_ul_rate takes a whole number from 0 to "
         "2097151"},
        {"max_ul_rate=banana",
         "--set max_ul_rate=banana: max_ul_rate takes a whole number from 0 to 2097151"},
        {"max_ul_rate=12 kB",
         "--set max_ul_rate=12 kB: max_ul_rate takes a whole number from 0 to 2097151"},
        {"max_ul_rate=", "--set max_ul_rate=: max_ul_rate takes a whole number from 0 to 2097151"},
        {"max_ul_rate=2147483648",
         "--set max_ul_rate=2147483648: max_ul_rate takes a whole number from 0 to 2097151"},
        {"language=-2147483648", ""},
        {"language=2147483648",
         "--set language=2147483648: language takes a whole number from -2147483648 to "
         "2147483647"},
        {"bind_port=65535", ""},
        {"bind_port=0", "--set bind_port=0: bind_port takes a whole number from 1 to 65535"},
        {"bind_port=70000",
         "--set bind_port=70000: bind_port takes a whole number from 1 to 65535"},
        {"upnp=0", ""},
        {"upnp=255", ""},
        {"upnp=256", "--set upnp=256: upnp takes a whole number from 0 to 255"},
        {"upnp=off", "--set upnp=off: upnp takes a whole number from 0 to 255"},
        {"ipfilter=1", ""},
        {"ipfilter=2", "--set ipfilter=2: ipfilter takes 0 or 1"},
        {"update_gui_every=4", ""},
        {"update_gui_every=5",
         "--set update_gui_every=5: update_gui_every takes a whole "
         "number from 0 to 4"},
        {"td=99999999999", ""},
        {"update_server=http://127.0.0.1:8080", ""},
        {"update_server=", ""},
        {"crash_server=https://127.0.0.1/",
         "--set crash_server=https://127.0.0.1/: crash_server takes an http:// address or nothing"},
        {"update_server=http://h/a b",
         "--set update_server=http://h/a b: update_server takes an http:// address or nothing"},
        {"bind_ip=127.0.0.1", ""},
        {"bind_ip=", ""},
        {"bind_ip=999.1.1.1",
         "--set bind_ip=999.1.1.1: bind_ip takes a dotted IPv4 address (a.b.c.d) or nothing"},
        {"bind_ip=localhost",
         "--set bind_ip=localhost: bind_ip takes a dotted IPv4 address (a.b.c.d) or nothing"},
        {"bind_ip=1.2.3",
         "--set bind_ip=1.2.3: bind_ip takes a dotted IPv4 address (a.b.c.d) "
         "or nothing"},
        {"bind_ip= 1.2.3.4",
         "--set bind_ip= 1.2.3.4: bind_ip takes a dotted IPv4 address "
         "(a.b.c.d) or nothing"},
        {"tracker_ip=10.0.0.1", ""},
        {"proxy=anything at all", ""},
        {"mainwnd=1", "--set mainwnd=1: mainwnd takes no value from the command line"},
        {"lv_peers=x", "--set lv_peers=x: lv_peers takes no value from the command line"},
        {"diskio.write_queue_size=500", ""},
    };
    // Hex such as 0x100 is taken, while 2147483648 (one past the 32-bit signed maximum) is refused
    // for every key whose range is smaller. td=99999999999 shows that some keys take values wider
    // than 32 bits.
    for (const auto& c : cases) {
        const CliParseResult r = Parse({"--set", c.arg});
        if (*c.error == '\0') {
            EXPECT_TRUE(r.options) << c.arg << ": " << r.error;
        } else {
            EXPECT_FALSE(r.options) << c.arg;
            EXPECT_EQ(r.error, c.error);
        }
    }
}

// Every count, rate and time has a range: a value that would leave torrents queued for good
// (or a limit that wraps once multiplied into bytes) is refused with the range.
TEST(CliOptionsTest, CountsAreRangeChecked) {
    const struct {
        const char* arg;
        // Only the range part of the message is checked, since the rest repeats the argument and
        // key.
        const char* range;  // null: accepted
    } cases[] = {
        {"max_active_downloads=-1", "from 1 to 65535"},
        {"max_active_downloads=0", "from 1 to 65535"},
        {"max_active_downloads=1", nullptr},
        {"max_active_downloads=65535", nullptr},
        {"max_active_downloads=65536", "from 1 to 65535"},
        {"max_active_torrent=-1", "from 1 to 65535"},
        {"conns_globally=-5", "from 1 to 65535"},
        {"conns_per_torrent=0", "from 1 to 65535"},
        {"ul_slots_per_torrent=0", nullptr},
        {"ul_slots_per_torrent=-1", "from 0 to 1000"},
        {"max_dl_rate=-1", "from 0 to 2097151"},
        {"sched_dl_rate=2097152", "from 0 to 2097151"},
        {"limit_less_ul=-1", "from 0 to 2097151"},
        {"seed_prio_limitul=-1", "from 0 to 2097151"},
        {"seed_ratio=-1", "from 0 to 2147483647"},
        {"seed_time=-1", "from 0 to 2147483647"},
        {"queue.start_hysteresis=-1", "from 0 to 100000"},
        {"diskio.delay=-1", "from 0 to 10000"},
        {"diskio.write_queue_size=-1", "from 0 to 1048576"},
    };
    for (const auto& c : cases) {
        const CliParseResult r = Parse({"--set", c.arg});
        if (c.range == nullptr) {
            EXPECT_TRUE(r.options) << c.arg << ": " << r.error;
        } else {
            EXPECT_FALSE(r.options) << c.arg;
            // Looks for "takes a whole number from A to B" anywhere in the error, so the test
            // holds however the message begins.
            EXPECT_NE(r.error.find(std::string("takes a whole number ") + c.range),
                      std::string::npos)
                << c.arg << ": " << r.error;
        }
    }
}

TEST(CliOptionsTest, UpnpRootUrlMustBeUsable) {
    EXPECT_TRUE(Parse({"--upnp-root-url", "http://127.0.0.1:5000/rootDesc.xml"}).options);
    // Refused: a port above 65535, a CR LF inside the address, and a scheme other than http.
    for (const char* url : {"http://127.0.0.1:99999/rootDesc.xml", "http://h/a\r\nX: y",
                            "ftp://127.0.0.1/rootDesc.xml"}) {
        EXPECT_FALSE(Parse({"--upnp-root-url", url}).options) << url;
    }
}

TEST(CliOptionsTest, FlagsAndTheirForms) {
    const struct {
        std::vector<const char*> args;
        const char* error;  // empty: accepted
    } cases[] = {
        {{"--help"}, ""},
        {{"-h"}, ""},
        {{"--version"}, ""},
        {{"-V"}, ""},
        {{"--log"}, ""},
        {{"--log=all"}, ""},
        {{"--log=peers"}, "--log: expected --log or --log=all, got --log=peers"},
        {{"--quiet=1"}, "--quiet takes no value"},
        {{"--peers"}, ""},
        {{"--peers=all"}, "--peers takes no value"},
        {{"--", "--odd-name.torrent"}, ""},
        {{"-"}, ""},
        {{"-x"}, "unknown option -x"},
    };
    for (const auto& c : cases) {
        const CliParseResult r = Parse(c.args);
        if (*c.error == '\0') {
            EXPECT_TRUE(r.options) << c.args[0] << ": " << r.error;
        } else {
            EXPECT_FALSE(r.options) << c.args[0];
            EXPECT_EQ(r.error, c.error);
        }
    }
    // The accepted forms must also set their fields: --log=all gives CliLog::kAll, and --quiet
    // leaves show_peers off.
    EXPECT_TRUE(Parse({"--version"}).options->version);
    EXPECT_EQ(Parse({"--log=all"}).options->log, CliLog::kAll);
    EXPECT_TRUE(Parse({"--peers"}).options->show_peers);
    EXPECT_FALSE(Parse({"--quiet"}).options->show_peers);
    EXPECT_EQ(Parse({"--", "--odd-name.torrent"}).options->torrents,
              std::vector<std::string>{"--odd-name.torrent"});
}

// A later start may hand over only torrents: everything else needs an instance of its own.
TEST(CliOptionsTest, OptionsARunningInstanceCannotHonour) {
    // Config dir, quiet, logging and torrent names raise no complaint when handed to a running
    // instance.
    EXPECT_TRUE(OptionsNotHandedOver(
                    *Parse({"--config-dir", "/c", "--quiet", "--log", "a.torrent"}).options)
                    .empty());
    const CliParseResult r =
        Parse({"--download-dir", "/d", "--port", "7000", "--set", "upnp=0", "--peer", "127.0.0.1:1",
               "--exit-when-done", "--upnp-root-url", "http://127.0.0.1:1/"});
    ASSERT_TRUE(r.options) << r.error;
    // Each option given is named once, by its long form, in the order shown.
    EXPECT_EQ(OptionsNotHandedOver(*r.options),
              (std::vector<std::string>{"--download-dir", "--port", "--set", "--peer",
                                        "--exit-when-done", "--upnp-root-url"}));
}

// A torrent keeps one port per address: a second port of the same address is said to win.
TEST(CliPeersTest, TwoPortsOfOneAddressAreNamed) {
    const std::vector<CliPeer> peers = {
        {"127.0.0.1", 7000}, {"127.0.0.2", 7000}, {"127.0.0.1", 7001}, {"127.0.0.2", 7000}};
    std::vector<PeerAddress> addresses;
    ASSERT_EQ(ResolveCliPeers(peers, &addresses), "");
    EXPECT_EQ(SharedAddressWarnings(peers, addresses),
              std::vector<std::string>{
                  "--peer 127.0.0.1:7001 replaces --peer 127.0.0.1:7000: a torrent keeps one "
                  "port per address (give a second local peer another 127.x.y.z address)"});
}

// Every exit code the program uses is in --help.
TEST(CliOptionsTest, UsageListsEveryExitCode) {
    const std::string usage = CliUsage();
    for (const int code : {kCliExitOk, kCliExitError, kCliExitUsage, kCliExitNotHanded,
                           kCliExitInterrupted, kCliExitTerminated}) {
        // Each code must start a line of the usage, indented two spaces and followed by a space,
        // as in an exit-code table.
        EXPECT_NE(usage.find("\n  " + std::to_string(code) + " "), std::string::npos) << code;
    }
    for (const char* option :
         {"--config-dir", "--download-dir", "--port", "--set", "--peer", "--exit-when-done",
          "--quiet", "--log", "--log=all", "--upnp-root-url", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kv
