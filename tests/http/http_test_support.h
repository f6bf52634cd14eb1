// The network loop, the completion recorder and gzip coding shared by the HTTP tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "http/http_connection.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"
#include "settings/net_config.h"
#include "tests/support/deflate.h"

namespace kv::test {

// What the completion was called with, and how often.
struct Outcome {
    int calls = 0;
    bool has_error = false;
    std::string error;
    bool has_data = false;
    bool nul_terminated = false;
    std::string data;
    size_t length = 0;
    std::vector<int> progress;
};

inline void RecordCompletion(void* user, const char* error, const uint8_t* data, size_t length) {
    auto* outcome = static_cast<Outcome*>(user);
    ++outcome->calls;
    outcome->has_error = error != nullptr;
    outcome->error = error ? error : "";
    outcome->has_data = data != nullptr;
    if (data) {
        outcome->data.assign(reinterpret_cast<const char*>(data), length);
        outcome->nul_terminated = data[length] == 0;
    }
    outcome->length = length;
}

inline void RecordProgress(void* user, int percent) {
    static_cast<Outcome*>(user)->progress.push_back(percent);
}

// Waits until pred() holds, checking it under EngineLock; false after timeout_ms.
template <typename Pred>
bool WaitFor(Pred pred, int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard lock(EngineLock);
            if (pred()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A running network loop for HttpGet, with the proxy settings restored afterwards.
class HttpLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_config_ = g_net_config;
        ASSERT_EQ(net.Init(), kErrSuccess);
        net.Start({});
    }
    void TearDown() override {
        net.Stop();
        std::lock_guard lock(EngineLock);
        g_net_config = saved_config_;
    }

    void UseProxy(uint8_t kind, uint16_t port) {
        std::lock_guard lock(EngineLock);
        g_net_config.proxy_kind = kind;
        g_net_config.proxy_host = "127.0.0.1";
        g_net_config.proxy_port = port;
    }

    // Runs one request to its end: the completion has run and the connection is gone, so a
    // second completion would have been seen. `adjust` runs on the new connection under
    // EngineLock before the loop first looks at it.
    Outcome Get(const std::string& url, const std::string& file = {},
                void (*adjust)(HttpConnection&) = nullptr) {
        Outcome outcome;
        {
            std::lock_guard lock(EngineLock);
            HttpConnection* c = HttpGet(net, url, &outcome, RecordCompletion, file, RecordProgress);
            if (adjust) adjust(*c);
        }
        EXPECT_TRUE(WaitFor([&] { return outcome.calls > 0 && net.sockets().size() == 0; })) << url;
        std::lock_guard lock(EngineLock);
        return outcome;
    }

    NetworkThread net;

  private:
    NetConfig saved_config_;
};

}  // namespace kv::test
