#include "engine/port_mapping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/engine_shutdown.h"
#include "platform/upnp.h"
#include "tests/platform/igd_responder.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

// The engine's seconds map the listening port while `upnp` is on, follow a new port, and the
// exit waits for the mapping to be removed.
TEST(PortMappingTest, TickFollowsTheSettingAndThePortAndShutdownRemovesTheMapping) {
    test::IgdResponder igd;
    ASSERT_TRUE(igd.ok());
    UpnpResetForTest();
    UpnpSetRootUrl(igd.root_url());
    test::EngineHarness h;
    h.engine_config.bind_port = 6881;
    h.Second();
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_TRUE(igd.mappings().empty());  // off: nothing asked

    h.engine_config.upnp = 1;
    h.Second();
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpExternalPort(), 6881);

    h.engine_config.bind_port = 6990;  // the listener moved
    h.Second();
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(UpnpExternalPort(), 6990);
    ASSERT_EQ(igd.mappings().size(), 1u);
    EXPECT_EQ(igd.mappings().begin()->first, 6990);

    igd.HoldChanges();
    EXPECT_NE(EngineShutdownStep(*h.engine) & kShutdownUpnp, 0u);
    ASSERT_TRUE(test::WaitFor([&] { return igd.ChangeWaiting(); }));
    EXPECT_NE(EngineShutdownStep(*h.engine) & kShutdownUpnp, 0u);
    igd.ReleaseChanges();
    ASSERT_TRUE(test::UpnpRequestEnds());
    EXPECT_EQ(EngineShutdownStep(*h.engine) & kShutdownUpnp, 0u);
    EXPECT_TRUE(igd.mappings().empty());
    EXPECT_EQ(UpnpExternalPort(), 0);
    UpnpSetRootUrl("");
    UpnpResetForTest();
}

}  // namespace
}  // namespace kv
