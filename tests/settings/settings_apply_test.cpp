/*
 * Checks SettingsApplyTo, which turns the settings record into the network configuration and the
 * engine record for a given schedule mode. It also reports whether the listening socket must be
 * reopened and whether the IP filter is in use. Tests change fields of s, an alias for r.main,
 * call Apply, and read net and r.engine. These persist across calls within a test, so the listener
 * check compares against the previous apply. Rates are stored in KiB/s and applied in bytes per
 * second, and proxy and address text is parsed here, with bad input turning into defaults or zero.
 */
#include "settings/settings_apply.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/settings_file.h"
#include "tests/settings/test_records.h"

namespace kv {
namespace {

class SettingsApplyTest : public ::testing::Test {
  protected:
    void SetUp() override { SettingsFromBValue(BValue(), r.records); }
    // Defaults to full speed, so most tests see the plain rates.
    SettingsApplyResult Apply(uint8_t mode = kScheduleFullSpeed) {
        return SettingsApplyTo(r.main, mode, net, r.engine);
    }
    test::TestRecords r;
    NetConfig net;
    Settings& s = r.main;
};

TEST_F(SettingsApplyTest, DefaultsGiveTheEnginesDocumentedValues) {
    SettingsApplyResult result = Apply();
    EXPECT_TRUE(result.listener_changed);  // nothing was listening yet
    EXPECT_TRUE(result.use_ipfilter);
    EXPECT_EQ(net.upload_limit, 0);
    EXPECT_EQ(net.download_limit, 0);
    EXPECT_EQ(net.proxy_kind, kProxyNone);
    EXPECT_EQ(net.low_cpu, 1);
    // Empty bind_ip and tracker_ip both apply as address 0.
    EXPECT_EQ(r.engine.bind_address, 0u);
    EXPECT_EQ(r.engine.bind_port, 32459);
    EXPECT_EQ(r.engine.reported_address, 0u);
    EXPECT_EQ(r.engine.conns_per_torrent, 50);
    // conns_per_torrent_connect is derived from conns_per_torrent: 50 gives 37 here, and 10 gives
    // 7 further down.
    EXPECT_EQ(r.engine.conns_per_torrent_connect, 37);
    EXPECT_EQ(r.engine.conns_globally, 200);
    // The default of 4 upload slots per torrent gives three regular slots, one fewer.
    EXPECT_EQ(r.engine.regular_upload_slots, 3);
    EXPECT_EQ(r.engine.max_active_torrents, 8);
    EXPECT_EQ(r.engine.max_active_downloads, 5);
    EXPECT_EQ(r.engine.seed_ratio, 1500);
    EXPECT_EQ(r.engine.goal_upload_limit, -1);
    EXPECT_EQ(r.engine.scrape_interval, 1800);
    EXPECT_EQ(r.engine.new_connection_allowance, 8);
    EXPECT_EQ(r.engine.upnp, 1);
    EXPECT_EQ(r.engine.extra_ulslots, 1);
    EXPECT_EQ(r.engine.resolve_peerips, 1);
    EXPECT_EQ(r.engine.completed_download_dir, "");
    EXPECT_EQ(r.engine.move_only_from_dir, "");  // move_if_defdir on, but no directory
}

TEST_F(SettingsApplyTest, RatesFollowTheScheduleModeInBytesPerSecond) {
    s.max_ul_rate = 50;
    s.max_dl_rate = 200;
    s.sched_ul_rate = 5;
    s.sched_dl_rate = 0;
    s.max_active_torrent = 6;
    s.max_active_downloads = 3;
    struct Case {
        uint8_t mode;
        int32_t up, down, active, downloads;
    };
    // Limited mode swaps in the scheduled rates. Turn-off keeps those rates and also stops every
    // torrent by setting both active counts to 0. The final case checks that full speed restores
    // every value.
    const Case cases[] = {
        {kScheduleFullSpeed, 50 * 1024, 200 * 1024, 6, 3},
        {kScheduleLimited, 5 * 1024, 0, 6, 3},
        {kScheduleTurnOff, 5 * 1024, 0, 0, 0},
        {kScheduleFullSpeed, 50 * 1024, 200 * 1024, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Apply(c.mode);
        EXPECT_EQ(net.upload_limit, c.up);
        EXPECT_EQ(net.download_limit, c.down);
        EXPECT_EQ(r.engine.max_active_torrents, c.active);
        EXPECT_EQ(r.engine.max_active_downloads, c.downloads);
    }
    // 3,000,000 KiB/s is 3,072,000,000 bytes per second, above INT32_MAX (2,147,483,647), so the
    // limit is capped rather than wrapped.
    s.max_ul_rate = 3'000'000;  // beyond 32 bits once in bytes: saturates
    Apply();
    EXPECT_EQ(net.upload_limit, INT32_MAX);
}

TEST_F(SettingsApplyTest, LessThanRuleAndUntouchedNetworkFields) {
    net.send_quantum = 999;
    net.download_minimum = 77;
    s.limit_less_ul = 10;
    s.limit_less_dl = 40;
    Apply();
    // The slow-upload limit applies even while limit_less is off, but the download threshold stays
    // 0 until limit_less is set.
    EXPECT_EQ(net.slow_upload_limit, 10 * 1024);
    EXPECT_EQ(net.slow_download_threshold, 0);
    s.limit_less = 1;
    s.net_low_cpu = 0;
    Apply();
    EXPECT_EQ(net.slow_download_threshold, 40 * 1024);
    EXPECT_EQ(net.low_cpu, 0);
    // Fields the settings do not cover keep whatever the caller had already put in net.
    EXPECT_EQ(net.send_quantum, 999);
    EXPECT_EQ(net.download_minimum, 77);
}

TEST_F(SettingsApplyTest, ProxyTextGivesHostPortAndKind) {
    struct Case {
        const char* proxy;
        uint8_t type;
        const char* host;
        uint16_t port;
        uint8_t kind;
    };
    // Surrounding whitespace is trimmed, and the text splits at the first colon; anything after a
    // second colon is ignored. A port that is empty, 0 or above 65535 falls back to 8000.
    // proxy_type 0 to 3 maps to Socks4, Socks5, HttpConnect and Http. An empty host turns the
    // proxy off, but a host with a space or line break leaves the kind set and the host empty.
    const Case cases[] = {
        {"10.0.0.1", 0, "10.0.0.1", 8000, kProxySocks4},
        {"", 3, "", 8000, kProxyNone},
        {"  \t", 1, "", 8000, kProxyNone},
        {" proxy.example:3128 ", 3, "proxy.example", 3128, kProxyHttp},
        {"host:1080:extra", 1, "host", 1080, kProxySocks5},
        {"host:", 2, "host", 8000, kProxyHttpConnect},
        {"host:99999", 2, "host", 8000, kProxyHttpConnect},
        {"host:0", 2, "host", 8000, kProxyHttpConnect},
        {":3128", 2, "", 3128, kProxyNone},
        {"host:8080", 7, "host", 8080, kProxySocks4},  // unknown kind reads as Socks4
        // A host that could not go into a URL: requests fail instead of going around the
        // proxy.
        {"evil\r\nX-Injected: yes", 3, "", 8000, kProxyHttp},
        {"two words:3128", 0, "", 3128, kProxySocks4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        s.proxy = c.proxy;
        s.proxy_type = c.type;
        Apply();
        EXPECT_EQ(net.proxy_host, c.host);
        EXPECT_EQ(net.proxy_port, c.port);
        EXPECT_EQ(net.proxy_kind, c.kind);
    }
}

TEST_F(SettingsApplyTest, ListenerReopensOnlyWhenAddressOrPortChange) {
    // The first apply compares against the freshly built engine record, so it reports a change,
    // and repeating it with the same settings does not.
    EXPECT_TRUE(Apply().listener_changed);
    EXPECT_FALSE(Apply().listener_changed);
    s.bind_ip = "192.168.1.20";
    EXPECT_TRUE(Apply().listener_changed);
    EXPECT_EQ(r.engine.bind_address, 0xC0A80114u);
    EXPECT_FALSE(Apply().listener_changed);
    s.bind_port = 6881;
    EXPECT_TRUE(Apply().listener_changed);
    EXPECT_EQ(r.engine.bind_port, 6881);
    s.bind_port = 70000;  // out of range: the default port
    EXPECT_TRUE(Apply().listener_changed);
    // 32459 differs from the 6881 applied before, so this still counts as a change.
    EXPECT_EQ(r.engine.bind_port, 32459);
}

TEST_F(SettingsApplyTest, AddressesThatAreNotDottedIPv4ApplyAsZero) {
    struct Case {
        const char* text;
        uint32_t want;
    };
    // Exactly four dot-separated parts from 0 to 255 are accepted, an empty part counts as 0, and
    // spaces before a number are skipped. A trailing space, a sign, a fifth part or a name gives
    // 0, and so does 255.255.255.255.
    const Case cases[] = {
        {"10.0.0.1", 0x0A000001},
        {"1.2..4", 0x01020004},
        {" 1. 2.3.4", 0x01020304},
        {"", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"256.0.0.1", 0},
        {"1.2.3.4 ", 0},
        {"255.255.255.255", 0},
        {"1.2.3.-1", 0},
        {"host.example", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s.tracker_ip = c.text;
        Apply();
        EXPECT_EQ(r.engine.reported_address, c.want);
    }
}

TEST_F(SettingsApplyTest, EngineLimitsSlotsGoalsAndDirectories) {
    struct Case {
        int32_t slots_setting;
        uint8_t regular_slots;
    };
    for (Case c :
         {Case{0, 1}, Case{2, 1}, Case{4, 3}, Case{11, 10}, Case{500, 10}, Case{INT32_MIN, 1}}) {
        s.ul_slots_per_torrent = c.slots_setting;
        Apply();
        EXPECT_EQ(r.engine.regular_upload_slots, c.regular_slots) << c.slots_setting;
    }

    s.conns_per_torrent = 10;
    s.conns_globally = 90;
    s.seed_prio_limitul_flag = 1;
    s.seed_prio_limitul = 0;
    s.enable_scrape = 0;
    s.bt_slow_connect = 0;
    s.seeds_prioritized = 1;
    s.seed_time = 5400;
    s.dir_completed_download = "/data/done";
    s.dir_completed_torrents = "/data/torrents";
    s.dir_completed_torrents_flag = 1;
    s.dir_active_download = "/data/active";
    s.ipfilter = 0;
    SettingsApplyResult result = Apply();
    // With the seed upload-limit flag on and a limit of 0, the goal becomes 0 instead of -1.
    // Turning scrape off makes the interval 0, and turning slow connect off raises the
    // new-connection allowance from 8 to 50.
    EXPECT_EQ(r.engine.conns_per_torrent_connect, 7);
    EXPECT_EQ(r.engine.conns_globally, 90);
    EXPECT_EQ(r.engine.goal_upload_limit, 0);
    EXPECT_EQ(r.engine.scrape_interval, 0);
    EXPECT_EQ(r.engine.new_connection_allowance, 50);
    EXPECT_EQ(r.engine.seeds_prioritized, 1);
    EXPECT_EQ(r.engine.seed_time, 5400);
    EXPECT_EQ(r.engine.completed_download_dir, "");  // its flag is off
    EXPECT_EQ(r.engine.completed_torrents_dir, "/data/torrents");
    // move_if_defdir is on by default, so the active-download directory is passed on as the only
    // place completed torrents are moved from.
    EXPECT_EQ(r.engine.move_only_from_dir, "/data/active");
    EXPECT_FALSE(result.use_ipfilter);
}

TEST_F(SettingsApplyTest, StoredZeroSlotsLoadAsZeroAndApplyAsOneSlot) {
    BValue dict;
    BMakeDict(dict);
    // Zeros stored in the dictionary go through the load rules: 0 is a valid slot count and is
    // kept, while 0 for conns_globally stands for the default of 200.
    BSetInt64(BDictSet(dict, "ul_slots_per_torrent"), 0);
    BSetInt64(BDictSet(dict, "conns_globally"), 0);
    SettingsFromBValue(dict, r.records);
    Apply();
    EXPECT_EQ(s.ul_slots_per_torrent, 0);
    EXPECT_EQ(r.engine.regular_upload_slots, 1);
    EXPECT_EQ(r.engine.conns_globally, 200);
}

}  // namespace
}  // namespace kv
