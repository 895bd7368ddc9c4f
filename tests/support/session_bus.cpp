/*
 * Starts a private dbus-daemon from a configuration written to a temporary folder and takes the
 * bus address from the first line it prints. A Python file manager service is then started with
 * that address in its environment, and the constructor waits for it to print a JSON ready line.
 * Each later line the service prints is returned by next_call as parsed JSON. Both processes are
 * held in optionals that the constructors emplace.
 */
#include "support/session_bus.hpp"

#include <boost/json/parse.hpp>
#include <stdexcept>

namespace holvex::test {

namespace {

// The policy lets any connection own any name and send to any destination, and the bus listens on
// a fresh socket under /tmp.
constexpr std::string_view bus_config =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr auto start_limit = std::chrono::seconds(30);

}  // namespace

SessionBus::SessionBus() {
    const auto config = dir_.write("session.conf", std::string(bus_config));
    auto options = capturing_stdout();
    options.stderr_path = (dir_ / "dbus-daemon.log").string();
    daemon_.emplace(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
        options);
    auto address = daemon_->read_line(start_limit);
    // No line within 30 seconds, or an empty one, throws.
    if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = *address;
}

FileManagerService::FileManagerService(const SessionBus& bus, bool present) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(HOLVEX_SOURCE_DIR) + "/tests/support/file_manager_service.py"};
    if (!present) argv.push_back("--absent");
    auto options = capturing_stdout();
    options.extra_env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    process_.emplace(argv, options);
    auto ready = process_->read_line(start_limit);
    if (!ready || !boost::json::parse(*ready).as_object().contains("address"))
        throw std::runtime_error("the file manager service did not start");
}

std::optional<boost::json::value> FileManagerService::next_call(std::chrono::milliseconds timeout) {
    auto line = process_->read_line(timeout);
    if (!line) return std::nullopt;
    return boost::json::parse(*line);
}

}  // namespace holvex::test
