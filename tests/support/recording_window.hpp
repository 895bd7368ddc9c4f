/*
 * A test double for platform::Window that stores each emitted event under a mutex and hands out
 * copies, with the fixed label "main" and a focus call that does nothing.
 */
#pragma once

// A window that records the events emitted to it, as "NAME PAYLOAD" lines.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace holvex::test {

class RecordingWindow : public platform::Window {
public:
    const std::string& label() const override { return label_; }
    core::Status emit(std::string_view name, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        // Name and payload are joined by one space, so an empty payload leaves a trailing space.
        events_.push_back(std::string(name) + " " + std::string(payload));
        return {};
    }
    core::Status set_focus() override { return {}; }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::string label_ = "main";
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace holvex::test
