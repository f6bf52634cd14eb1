#include "platform/upnp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/platform/igd_responder.h"

namespace kv {
namespace {

using test::IgdResponder;

// Each test starts from a fresh state, pointed at its own responder.
class UpnpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::UpnpRequestEnds());
        UpnpResetForTest();
    }
    void TearDown() override {
        ASSERT_TRUE(test::UpnpRequestEnds());
        UpnpResetForTest();
        UpnpSetRootUrl("");
    }
    void Use(const IgdResponder& igd) {
        ASSERT_TRUE(igd.ok());
        UpnpSetRootUrl(igd.root_url());
    }
};

const IgdResponder::Mapping kOther{"192.168.1.77", 80, "someone else"};

TEST_F(UpnpTest, MapsTheListeningPortOnceAndRemovesItWhenTurnedOff) {
    IgdResponder igd;
    Use(igd);
    // The request runs on a thread of its own; on a loaded machine it may be over before the
    // caller looks, so only its outcome is checked.
    UpnpCheck(true, 6881);
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 6881);
    ASSERT_EQ(igd.mappings().count(6881), 1u);
    const IgdResponder::Mapping m = igd.mappings().at(6881);
    EXPECT_EQ(m.client, "127.0.0.1");
    EXPECT_EQ(m.internal_port, 6881);
    EXPECT_EQ(m.description, "Kavolin");

    // The same setting again asks nothing.
    const size_t asked = igd.actions().size();
    UpnpCheck(true, 6881);
    EXPECT_FALSE(UpnpBusy());
    EXPECT_EQ(igd.actions().size(), asked);

    UpnpCheck(false, 6881);
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 0);
    EXPECT_TRUE(igd.mappings().empty());
    EXPECT_EQ(igd.actions().back(), "DeletePortMapping 6881");
}

TEST_F(UpnpTest, TakenPortsAreSkippedAndOnlyTheOwnMappingIsRemoved) {
    IgdResponder igd;
    Use(igd);
    igd.Preset(7000, kOther);
    igd.Preset(7001, kOther);
    UpnpCheck(true, 7000);
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 7002);
    EXPECT_EQ(igd.mappings().at(7002).internal_port, 7000);

    // A reopened listener: the old mapping goes, the new port is mapped.
    UpnpListenerReopened();
    UpnpCheck(true, 7100);
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 7100);
    EXPECT_EQ(igd.CountActions("DeletePortMapping"), 1u);
    EXPECT_EQ(igd.mappings().count(7002), 0u);

    // The exit removes exactly that mapping, and nothing is mapped after it.
    UpnpStop();
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 0);
    UpnpListenerReopened();
    UpnpCheck(true, 7100);
    EXPECT_FALSE(UpnpBusy());
    const auto left = igd.mappings();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.begin()->first, 7000);
    EXPECT_EQ(left.rbegin()->first, 7001);
}

TEST_F(UpnpTest, SearchWindowIs256PortsUpToTheLastPort) {
    struct Case {
        const char* name;
        uint16_t listen_port;
        uint32_t taken;  // ports taken from the listening port up
        uint16_t reported;
    };
    const Case cases[] = {
        {"the last port of the window is free", 8000, 255, 8255},
        {"every port of the window is taken", 8000, 256, 0},
        {"no port above 65535", 65534, 2, 0},
    };
    for (const Case& c : cases) {
        IgdResponder igd;
        Use(igd);
        for (uint32_t i = 0; i < c.taken; ++i)
            igd.Preset(static_cast<uint16_t>(c.listen_port + i), kOther);
        UpnpResetForTest();
        UpnpCheck(true, c.listen_port);
        ASSERT_TRUE(test::UpnpRequestEnds()) << c.name;
        EXPECT_EQ(UpnpReportedPort(), c.reported) << c.name;
        EXPECT_EQ(igd.CountActions("AddPortMapping"), c.reported ? 1u : 0u) << c.name;
        EXPECT_EQ(igd.mappings().size(), c.taken + (c.reported ? 1 : 0)) << c.name;
    }
}

TEST_F(UpnpTest, NoMappingWithoutAnIPv4AddressOrARouter) {
    {
        IgdResponder igd(/*ipv6=*/true);
        Use(igd);
        UpnpCheck(true, 6881);
        ASSERT_TRUE(test::UpnpRequestEnds());
        EXPECT_EQ(UpnpReportedPort(), 0);
        EXPECT_EQ(igd.CountActions("GET"), 1u);  // the router was found
        EXPECT_EQ(igd.CountActions("AddPortMapping"), 0u);
    }
    UpnpResetForTest();
    std::string gone_url;
    {
        IgdResponder igd;
        gone_url = igd.root_url();
    }
    UpnpSetRootUrl(gone_url);
    UpnpCheck(true, 6881);
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 0);
    // A failed mapping is not tried again while nothing changes.
    UpnpCheck(true, 6881);
    EXPECT_FALSE(UpnpBusy());
}

TEST_F(UpnpTest, ChangesWhileARequestRunsWaitForItsEnd) {
    IgdResponder igd;
    Use(igd);
    igd.HoldChanges();
    UpnpCheck(true, 6881);
    ASSERT_TRUE(test::WaitFor([&] { return igd.ChangeWaiting(); }));
    UpnpCheck(false, 6881);  // picked up only after the request
    igd.ReleaseChanges();
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 6881);
    EXPECT_EQ(igd.mappings().size(), 1u);
    UpnpCheck(false, 6881);
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_TRUE(igd.mappings().empty());

    // The exit during a request: the request's mapping is removed before the thread ends.
    UpnpResetForTest();
    igd.HoldChanges();
    UpnpCheck(true, 6881);
    ASSERT_TRUE(test::WaitFor([&] { return igd.ChangeWaiting(); }));
    UpnpStop();
    EXPECT_TRUE(UpnpBusy());
    igd.ReleaseChanges();
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpReportedPort(), 0);
    EXPECT_TRUE(igd.mappings().empty());
    EXPECT_EQ(igd.CountActions("AddPortMapping"), 2u);
}

}  // namespace
}  // namespace kv
