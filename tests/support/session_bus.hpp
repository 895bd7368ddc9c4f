#pragma once

// A private D-Bus session bus for a test (Debian's dbus-daemon with a
// configuration of its own: no service can be started on demand), and a file
// manager on it (tests/support/file_manager_service.py) that records the
// org.freedesktop.FileManager1.ShowItems calls it gets.

#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace holvex::test {

class SessionBus {
public:
    SessionBus();  // throws std::runtime_error when the bus does not come up
    const std::string& address() const { return address_; }

private:
    TempDir dir_{"holvex-bus"};
    std::optional<Subprocess> daemon_;
    std::string address_;
};

class FileManagerService {
public:
    // With `present` false the service is on the bus without the file manager's name.
    FileManagerService(const SessionBus& bus, bool present = true);

    // The next call as {"method", "uris", "startup_id"}, or nothing in time.
    std::optional<boost::json::value> next_call(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::optional<Subprocess> process_;
};

}  // namespace holvex::test
