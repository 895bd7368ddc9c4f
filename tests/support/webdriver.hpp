#pragma once

// A WebDriver session on a program of ours: WebKitWebDriver (Debian's
// webkit2gtk-driver) started by the test with its own environment, which
// starts the program named in webkitgtk:browserOptions and drives the web
// views of its windows. The session and the driver end with the object.
//
//   WebDriverSession session({binary, args, env});
//   session.switch_to_page("/index.html");
//   auto reply = session.call("window.__HOLVEX__.invoke('get_window')");  // {"ok": ...} or {"err": ...}

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace holvex::test {

struct WebDriverOptions {
    std::string binary;
    std::vector<std::string> args;
    std::vector<std::string> env;  // for the driver and so for the program
    std::string stdout_path;       // where the driver's and the program's output goes
};

class WebDriverSession {
public:
    // Throws std::runtime_error when the driver or the session cannot be had.
    explicit WebDriverSession(const WebDriverOptions& options);
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    // The window handles; the URL of the page each shows.
    std::vector<std::string> handles();
    std::string url_of(const std::string& handle);
    // Makes the window whose page's path is `path` ("/index.html") the current one.
    void switch_to_page(const std::string& path);
    void navigate(const std::string& url);

    // Runs `script` (a function body) in the current page; its return value.
    boost::json::value execute(const std::string& script);
    // Evaluates `promise` (an expression giving a value or a Promise) in the
    // current page: {"ok": value} once fulfilled (undefined as null), or
    // {"err": reason} (an Error as "Error: " and its message).
    boost::json::value call(const std::string& promise);

    // What a person does, on the first element that matches an XPath expression: each waits (at most
    // `limit`) until there is one that takes the action, e.g. once a panel has slid in.
    void click(const std::string& xpath, std::chrono::milliseconds limit = std::chrono::seconds(10));
    void type(const std::string& xpath, const std::string& text,
              std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Where the first element that matches is, in CSS pixels from the page's top-left corner (waits as
    // `click` does).
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };
    Rect rect(const std::string& xpath, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether an element matches within `limit`.
    bool shows(const std::string& xpath, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Waits (at most `limit`) until the program has ended, as after its last window closed.
    bool program_ended(std::chrono::milliseconds limit);
    // The program's pid (the driver's child) while it runs, else 0.
    pid_t program_pid();

private:
    // The id of the first element that matches now; throws when there is none.
    std::string element(const std::string& xpath);
    boost::json::value request(const std::string& method, const std::string& path,
                               const std::optional<boost::json::value>& body = std::nullopt);

    unsigned short port_ = 0;
    std::optional<Subprocess> driver_;
    std::string session_;
};

}  // namespace holvex::test
