// Captures the log events of a test: installs a sink with a capturing output
// (and the default or a given filter) and puts the previous sink back when it
// goes out of scope.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/log.hpp"

namespace holvex::test {

class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<const holvex::core::log::EventFilter> filter = nullptr)
        : output_(std::make_shared<Output>()) {
        auto config = std::make_shared<holvex::core::log::SinkConfig>();
        config->filter = std::move(filter);
        config->outputs.push_back(output_);
        previous_ = holvex::core::log::install(std::move(config));
    }
    ~LogCapture() { holvex::core::log::install(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<holvex::core::log::Event> events() const { return output_->events(); }

private:
    class Output : public holvex::core::log::Output {
    public:
        void write(const holvex::core::log::Event& e) override {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        std::vector<holvex::core::log::Event> events() const {
            std::lock_guard lock(mutex_);
            return events_;
        }

    private:
        mutable std::mutex mutex_;
        std::vector<holvex::core::log::Event> events_;
    };

    std::shared_ptr<Output> output_;
    std::shared_ptr<const holvex::core::log::SinkConfig> previous_;
};

}  // namespace holvex::test
