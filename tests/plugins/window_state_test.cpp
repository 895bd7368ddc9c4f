// The window-state plugin: the ".state" bytes, the refresh rule, and loading
// and saving the file.

#include "plugins/window_state/window_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "core/runtime.hpp"
#include "platform/app.hpp"
#include "plugins/window_state/state_file.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace core = holvex::core;
namespace fs = std::filesystem;
namespace platform = holvex::platform;
using namespace holvex_desktop::plugins::window_state;
using Bytes = core::CompactBytes;

namespace {

// The data folders of this test process (fixed at first use): a home of its own.
const holvex::test::TempDir& data_home() {
    // Static locals create the folder and set XDG_DATA_HOME and XDG_CONFIG_HOME only on the first
    // call, so every later call in this process sees the same paths.
    static const holvex::test::TempDir home("holvex-window-state");
    static const bool set = ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1) == 0 &&
                            ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1) == 0;
    (void)set;
    return home;
}

// Joins byte runs in order, so expected files can be built from the named pieces below.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A label is a length byte followed by that many characters: 4, then main.
const Bytes main_label{0x04, 'm', 'a', 'i', 'n'};
const Bytes zero_sizes(16, 0x00);
const Bytes default_flags{0x00, 0x01, 0x01, 0x00};

}  // namespace

// Each record is encoded and the bytes compared, then the bytes are decoded and the result
// compared, so one table pins both directions. The full record round-trips a fractional size, a
// negative x, the largest 32-bit y and two labels.
TEST(WindowStateFile, EncodesRecordsInTheCompactForm) {
    struct Case {
        const char* what;
        WindowStateRecord record;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"the default record", {}, concat({{0x01}, main_label, zero_sizes, {0x00, 0x00}, default_flags})},
        {"x = -8", {.x = -8}, concat({{0x01}, main_label, zero_sizes, {0x0F, 0x00}, default_flags})},
        {"x = 200", {.x = 200}, concat({{0x01}, main_label, zero_sizes, {0xFB, 0x90, 0x01, 0x00}, default_flags})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowStates states{{"main", c.record}};
        EXPECT_EQ(encode_window_states(states), c.bytes);
        EXPECT_EQ(decode_window_states(c.bytes), states);
    }
    const WindowStateRecord full{1000.5, 800.25, -1, 2147483647, true, false, false, true};
    const WindowStates two{{"main", full}, {"other", {}}};
    EXPECT_EQ(decode_window_states(encode_window_states(two)), two);
}

// Decoding either yields a whole map or fails. A zero count followed by more bytes is still an
// empty map, not an error. Two entries under the same label decode to a single record.
TEST(WindowStateFile, DecodingFailsWholeOrKeepsTheLaterLabel) {
    const auto entry = [](std::uint8_t x) { return concat({main_label, zero_sizes, {x, 0x00}, default_flags}); };
    EXPECT_EQ(decode_window_states(Bytes{0x00}), WindowStates{});
    EXPECT_EQ(decode_window_states(concat({{0x00}, entry(2)})), WindowStates{}) << "bytes after the last entry";
    EXPECT_EQ(decode_window_states(concat({{0x02}, entry(2), entry(4)})), (WindowStates{{"main", {.x = 2}}}));

    // Each of these must make decode fail as a whole rather than return the entries read so far.
    // The count and label cases claim more bytes than the input holds.
    const std::vector<std::pair<const char*, Bytes>> undecodable = {
        {"empty", {}},
        {"flag byte 02", concat({{0x01}, main_label, zero_sizes, {0x00, 0x00, 0x00, 0x02, 0x01, 0x00}})},
        {"count beyond the bytes", concat({{0xFD}, Bytes(8, 0xFF)})},
        {"truncated", concat({{0x01}, main_label, Bytes(10, 0x00)})},
        {"label not UTF-8", concat({{0x01, 0x01, 0xFF}, zero_sizes, {0x00, 0x00}, default_flags})},
        {"label longer than the bytes", {0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"x wider than 32 bits", concat({{0x01}, main_label, zero_sizes, {0xFD}, Bytes(8, 0x01)})},
        {"reserved marker", concat({{0x01}, main_label, zero_sizes, {0xFE, 0x00}, default_flags})},
    };
    for (const auto& [what, bytes] : undecodable) EXPECT_FALSE(decode_window_states(bytes)) << what;
}

// Every case starts from old and compares the whole record, so any field the flags leave out must
// keep its old value. Normal sits at (100, 50) with an inner size of 1200 by 700 on a 1920 by 1080
// monitor at scale 1.
TEST(WindowStateRefresh, FollowsTheFlagsAndTheMonitorRule) {
    const platform::Monitor monitor{{0, 0}, {1920, 1080}, 1.0, {1920, 1080}};
    const platform::WindowGeometry normal{.visible = true,
                                          .maximized = false,
                                          .fullscreen = false,
                                          .decorated = false,
                                          .inner_size = {1200, 700},
                                          .outer_position = {100, 50},
                                          .current_monitor = monitor};
    const WindowStateRecord old{900, 600, 30, 40, false, true, true, false};
    auto with = [&](auto change) {
        auto g = normal;
        change(g);
        return g;
    };
    struct Case {
        const char* what;
        platform::WindowGeometry geometry;
        StateFlags flags;
        WindowStateRecord expected;
    };
    // Sizes are stored in logical units. A scale factor of 2 turns the 1200 by 700 inner size into
    // 600 by 350, and with no monitor the scale is taken as 1.
    const std::vector<Case> cases = {
        {"size and position", normal, app_state_flags, {1200, 700, 100, 50, false, true, true, false}},
        {"maximized keeps size and position",
         with([](auto& g) { g.maximized = true; }),
         app_state_flags,
         {900, 600, 30, 40, true, true, true, false}},
        {"top-left corner of the monitor is not inside",
         with([](auto& g) {
             // A window exactly at the monitor's origin counts as outside, and so does one
             // starting at x = 1920. In both cases the size is copied, but the position stays at
             // 30, 40.
             g.outer_position = {0, 0};
         }),
         app_state_flags,
         {1200, 700, 30, 40, false, true, true, false}},
        {"right of the monitor",
         with([](auto& g) {
             g.outer_position = {1920, 50};
         }),
         app_state_flags,
         {1200, 700, 30, 40, false, true, true, false}},
        {"no monitor: scale 1, position kept",
         with([](auto& g) { g.current_monitor.reset(); }),
         app_state_flags,
         {1200, 700, 30, 40, false, true, true, false}},
        {"scale 2 halves the size",
         with([](auto& g) { g.current_monitor->scale_factor = 2.0; }),
         app_state_flags,
         {600, 350, 100, 50, false, true, true, false}},
        {"an empty size keeps the old one",
         with([](auto& g) {
             // A zero width keeps both old sizes, 900 by 600, while the position is still copied.
             g.inner_size = {0, 700};
         }),
         app_state_flags,
         {900, 600, 100, 50, false, true, true, false}},
        {"fullscreen",
         with([](auto& g) { g.fullscreen = true; }),
         app_state_flags,
         {1200, 700, 100, 50, false, true, true, true}},
        {"maximized without its flag still keeps the size", with([](auto& g) { g.maximized = true; }),
         state_flags::size, old},
        {"visible and decorated only with their flags",
         with([](auto& g) { g.visible = false; }),
         state_flags::visible | state_flags::decorated,
         {900, 600, 30, 40, false, false, false, false}},
        {"position alone ignores maximized",
         with([](auto& g) { g.maximized = true; }),
         state_flags::position,
         {900, 600, 100, 50, false, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = old;
        refresh_record(record, c.geometry, c.flags);
        EXPECT_EQ(record, c.expected);
    }
}

// restored_size clamps each side separately to the monitor's work area in logical pixels. With no
// monitor it keeps the stored size. When either side is NaN or infinite it gives nothing, with or
// without a monitor.
TEST(WindowStateRestore, FitsTheStoredSizeIntoTheWorkAreaAndSkipsNonFiniteSizes) {
    // 2560 by 1440 physical pixels at scale 2, with a panel of 40: 1280 by 700 logical pixels to cover.
    const platform::Monitor monitor{{0, 0}, {2560, 1440}, 2.0, {2560, 1400}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        WindowStateRecord record;
        const platform::Monitor* monitor;
        std::optional<platform::LogicalSize> expected;
    };
    const std::vector<Case> cases = {
        {"inside", {1000, 600}, &monitor, platform::LogicalSize{1000, 600}},
        {"both sides too large", {70000, 70000}, &monitor, platform::LogicalSize{1280, 700}},
        {"one side too large", {900, 5000}, &monitor, platform::LogicalSize{900, 700}},
        {"no monitor: as stored", {70000, 600}, nullptr, platform::LogicalSize{70000, 600}},
        {"width not a number", {nan, 600}, &monitor, std::nullopt},
        {"height infinite", {900, inf}, &monitor, std::nullopt},
        {"width minus infinity", {-inf, 600}, nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(restored_size(c.record, c.monitor), c.expected) << c.what;
}

class WindowStateFiles : public ::testing::Test {
protected:
    // Sets the data folders before any path is taken, then removes the state folder so each test
    // starts with no file.
    void SetUp() override {
        data_home();
        fs::remove_all(holvex_desktop::util::state_file_path().parent_path());
    }

    static void write_state(const Bytes& bytes) {
        const auto path = holvex_desktop::util::state_file_path();
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Loads with a fresh plugin, then reads back the WindowStateMap the load placed in the App's
    // state. The states are copied out under its write lock from a coroutine run on the same
    // runtime.
    WindowStates loaded() {
        const WindowStatePlugin plugin({"splash"}, app_state_flags);
        holvex::test::run_for(runtime_, plugin.load_window_state(app_));
        auto map = app_.state<WindowStateMap>();
        EXPECT_TRUE(map);
        return *holvex::test::run_for(runtime_,
                                      [](std::shared_ptr<WindowStateMap> map) -> core::awaitable<WindowStates> {
                                          auto locking = map->states.write();
                                          auto states = co_await std::move(locking);
                                          co_return *states;
                                      }(map));
    }

    core::Runtime runtime_{2};
    platform::App app_;
};

// Each unreadable file loads as an empty map rather than an error, including a count far beyond
// the bytes and a 4 MiB file. The final valid file shows the same loader does read good data.
TEST_F(WindowStateFiles, UnreadableFilesLoadAsAnEmptyMap) {
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"garbage", {'g', 'a', 'r', 'b', 'a', 'g', 'e'}},
        {"truncated", concat({{0x01}, main_label, Bytes(3, 0)})},
        {"huge count", concat({{0xFD}, Bytes(8, 0xFF)})},
        {"huge file", Bytes(4 << 20, 0xFB)},
    };
    EXPECT_EQ(loaded(), WindowStates{}) << "no file";
    for (const auto& [what, bytes] : files) {
        write_state(bytes);
        EXPECT_EQ(loaded(), WindowStates{}) << what;
    }
    write_state(concat({{0x01}, main_label, zero_sizes, {0x0F, 0x00}, default_flags}));
    EXPECT_EQ(loaded(), (WindowStates{{"main", {.x = -8}}}));
}

// app_ has no windows, so saving must still write back the record loaded for main: a record
// without a live window is kept.
TEST_F(WindowStateFiles, SavingReplacesTheFileAndKeepsRecordsOfMissingWindows) {
    write_state(concat({{0x01}, main_label, zero_sizes, {0x0F, 0x00}, default_flags}));
    EXPECT_EQ(loaded().size(), 1u);
    const auto path = holvex_desktop::util::state_file_path();
    auto saved = holvex::test::run_for(runtime_, save_window_state(app_, app_state_flags));
    // saved holds the coroutine's result, and *saved is the save's own status, so both must hold.
    ASSERT_TRUE(saved && *saved) << saved->error().debug();
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(decode_window_states(bytes), (WindowStates{{"main", {.x = -8}}}));
    // Nothing but the file is left in its folder: the temporary file was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

// A regular file where the state folder belongs makes creating the folder fail with ENOTDIR. The
// save must return that as its error, not throw. Loading first puts the map on app_.
TEST_F(WindowStateFiles, SavingFailsWhenTheFolderCannotBeMade) {
    EXPECT_EQ(loaded(), WindowStates{});
    const auto folder = holvex_desktop::util::state_file_path().parent_path();
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file where the folder belongs";
    auto saved = holvex::test::run_for(runtime_, save_window_state(app_, app_state_flags));
    ASSERT_TRUE(saved);
    ASSERT_FALSE(*saved);
    EXPECT_THAT(saved->error().message(), ::testing::HasSubstr("Not a directory"));
    fs::remove(folder);
}
