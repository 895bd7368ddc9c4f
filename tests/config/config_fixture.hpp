// A temporary HOME for the per-user folders (set before their first use in
// the process), a runtime, and a capture of log events.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/rw_lock.hpp"
#include "support/run_async.hpp"
#include "util.hpp"

namespace holvex::test {

// The static initializer runs once per process. mkdtemp rewrites the XXXXXX in place, hence
// pattern.data(). HOME is set and the XDG variables are cleared so per-user paths resolve under
// this folder. If mkdtemp fails, the process aborts.
inline const std::filesystem::path& temp_home() {
    static const std::filesystem::path home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "holvex-config-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        ::setenv("HOME", pattern.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        return std::filesystem::path(pattern);
    }();
    return home;
}

class CapturedEvents : public core::log::Output {
public:
    // Writes may come from runtime threads, so both the push and the read take the mutex.
    void write(const core::log::Event& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Returns a copy, so callers can inspect events while logging goes on.
    std::vector<core::log::Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<core::log::Event> events_;
};

class ConfigTest : public ::testing::Test {
protected:
    // Every test gets the same path. It is wiped and recreated so each test starts from an empty
    // home. The previous log config is kept for TearDown to reinstall.
    void SetUp() override {
        home_ = temp_home();
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        previous_ =
            core::log::install(std::make_shared<core::log::SinkConfig>(core::log::SinkConfig{nullptr, {events_}}));
    }
    void TearDown() override {
        core::log::install(previous_);
        std::filesystem::remove_all(home_);
    }

    // run_for yields nothing on timeout. That is turned into an exception because there is no
    // value to return.
    template <class T>
    T run(core::awaitable<T> a) {
        auto r = run_for(runtime_, std::move(a));
        if (!r) throw std::runtime_error("coroutine timed out");
        return std::move(*r);
    }

    // A copy of what a lock holds.
    template <class T>
    T contents(core::RwLock<T>& lock) {
        // The read guard is held only while the value is copied out.
        return run([](core::RwLock<T>& l) -> core::awaitable<T> {
            auto guard = co_await l.read();
            co_return *guard;
        }(lock));
    }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::filesystem::path& p, std::string_view text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // The files in a folder other than `except`.
    static std::vector<std::string> others(const std::filesystem::path& dir, const std::string& except) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename() != except) names.push_back(e.path().filename().string());
        return names;
    }

    std::filesystem::path home_;
    core::Runtime runtime_{2, 2};
    std::shared_ptr<CapturedEvents> events_ = std::make_shared<CapturedEvents>();
    std::shared_ptr<const core::log::SinkConfig> previous_;
};

}  // namespace holvex::test
