#pragma once

// The application handle of the window framework: shared objects found by
// type, and the open windows that named events are emitted to. The desktop
// shell plugs its real windows in; tests and the command runner plug in their
// own event sinks.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "platform/window.hpp"

namespace holvex::platform {

class App {
public:
    // Registers `object` as the shared object of type T, replacing an earlier one.
    template <class T>
    void manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        objects_[std::type_index(typeid(T))] = std::move(object);
    }

    // The shared object of type T, or null when none is registered.
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    void add_window(std::shared_ptr<Window> window);
    void remove_window(std::string_view label);
    std::shared_ptr<Window> get_window(std::string_view label) const;
    std::vector<std::shared_ptr<Window>> windows() const;

    // Emits to every open window in turn; stops at the first window that fails.
    core::Status emit_all(std::string_view name, std::string_view payload_json) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
    std::vector<std::shared_ptr<Window>> windows_;
};

}  // namespace holvex::platform
