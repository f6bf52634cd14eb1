// A fixture that points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at a fresh temporary tree for
// one test and puts the old values (and g_settings) back afterwards, so that the shell
// functions, which read the process's environment by default, never reach the real home.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "os/file.h"
#include "platform/shell_context.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

namespace kv::test {

class ShellTreeTest : public ::testing::Test {
  protected:
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};

    void SetUp() override {
        ASSERT_FALSE(tree_.path().empty());
        saved_settings_ = g_settings;
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (const char* value = std::getenv(kVariables[i])) saved_[i] = value;
        }
        home_ = tree_ / "home";
        config_ = tree_ / "config";
        data_ = tree_ / "data";
        ASSERT_EQ(CreateDirectories(home_), kErrSuccess);
        ASSERT_EQ(::setenv("HOME", home_.c_str(), 1), 0);
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config_.c_str(), 1), 0);
        ASSERT_EQ(::setenv("XDG_DATA_HOME", data_.c_str(), 1), 0);
    }

    void TearDown() override {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i]) {
                ::setenv(kVariables[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kVariables[i]);
            }
        }
        g_settings = saved_settings_;
    }

    // The process's own context, with a made-up executable.
    static ShellContext Context(const std::string& exe_path) {
        ShellContext context = ShellContextOfProcess();
        context.exe_path = exe_path;
        return context;
    }

    static std::string Read(const std::string& path) { return FileReadAll(path).value_or(""); }

    TempDir tree_;
    std::string home_;
    std::string config_;  // $XDG_CONFIG_HOME, not created in advance
    std::string data_;    // $XDG_DATA_HOME, not created in advance

  private:
    std::optional<std::string> saved_[std::size(kVariables)];
    Settings saved_settings_;
};

}  // namespace kv::test
