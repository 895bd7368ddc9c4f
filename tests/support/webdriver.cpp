/*
 * Drives a WebKit browser through WebKitWebDriver for tests. The constructor starts the driver on
 * a free loopback port and opens a session, retrying until it answers. Every other call becomes a
 * W3C WebDriver HTTP request with a JSON body, sent by request over a fresh connection with the
 * session id in its path. Element actions look the element up by XPath and retry until a deadline.
 * The destructor ends the session, then kills browser processes the driver left, found through
 * /proc.
 */
#include "support/webdriver.hpp"

#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/base64.hpp"

namespace holvex::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

unsigned short free_port() {
    asio::io_context io;
    // Port 0 lets the kernel pick; the acceptor closes on return, so the driver can bind the
    // number.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

// The pids of a process's children.
std::vector<std::string> children_of(pid_t pid) {
    // Linux lists a thread's child pids in this file, separated by spaces; a missing file gives an
    // empty list.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<std::string> out;
    for (std::string child; in >> child;) out.push_back(child);
    return out;
}

// Runs `act` on the element until it does not throw, at most until `limit` has passed; then throws its last
// error, naming the element.
void retry(std::chrono::milliseconds limit, const std::string& xpath, const std::function<void()>& act) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            // Only std::runtime_error is retried, which covers WebDriver errors from request and
            // boost::system::system_error from the socket; any other exception passes through.
            return act();
        } catch (const std::runtime_error& e) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(e.what() + (" on " + xpath));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace

WebDriverSession::WebDriverSession(const WebDriverOptions& options) : port_(free_port()) {
    ProcessOptions process;
    process.extra_env = options.env;
    // The child opens this file with O_TRUNC before exec, so each session starts it empty; sh's
    // own errors land there and the driver then appends with >>.
    process.stderr_path = options.stdout_path;
    // Port and path go in as $0 and $1 instead of being spliced into the script, and exec lets the
    // driver take over the shell's pid, so driver_->pid() is the driver.
    driver_.emplace(std::vector<std::string>{"/bin/sh", "-c", "exec WebKitWebDriver --port=\"$0\" >>\"$1\" 2>&1",
                                             std::to_string(port_), options.stdout_path},
                    process);
    json::object browser{{"binary", options.binary}, {"args", json::array(options.args.begin(), options.args.end())}};
    // Gives
    // {"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":...,"args":[...]}}}}
    // once wrapped below.
    json::object capabilities{{"alwaysMatch", json::object{{"webkitgtk:browserOptions", browser}}}};
    // The driver needs a moment before it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        try {
            auto created = request("POST", "/session", json::object{{"capabilities", capabilities}});
            session_ = std::string(created.at("sessionId").as_string());
            return;
        } catch (const boost::system::system_error&) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("WebKitWebDriver did not answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

WebDriverSession::~WebDriverSession() {
    try {
        request("DELETE", "/session/" + session_);
    } catch (const std::exception&) {
        // The program may already have ended.
    }
    // Ending the session ends the program; one that lingers is stopped.
    if (!program_ended(std::chrono::seconds(5)))
        for (const auto& child : children_of(driver_->pid())) ::kill(std::stoi(child), SIGKILL);
}

json::value WebDriverSession::request(const std::string& method, const std::string& path,
                                      const std::optional<json::value>& body) {
    asio::io_context io;
    tcp::socket socket(io);
    // A new connection per request; nothing is kept between calls.
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    // 11 is HTTP/1.1.
    http::request<http::string_body> req(http::string_to_verb(method), path, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    if (body) req.body() = json::serialize(*body);
    // Sets Content-Length, zero when there is no body.
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    auto reply = json::parse(res.body());
    // WebDriver replies wrap their result in "value"; operator[] yields null when it is missing.
    auto& value = reply.as_object()["value"];
    if (res.result() != http::status::ok) {
        // With an error object the whole value is reported, otherwise the raw reply body.
        const auto* error = value.is_object() ? value.as_object().if_contains("error") : nullptr;
        throw std::runtime_error("WebDriver " + method + " " + path + ": " +
                                 (error ? json::serialize(value) : res.body()));
    }
    return value;
}

std::vector<std::string> WebDriverSession::handles() {
    const auto listed = request("GET", "/session/" + session_ + "/window/handles");
    std::vector<std::string> out;
    for (const auto& h : listed.as_array()) out.emplace_back(h.as_string());
    return out;
}

std::string WebDriverSession::url_of(const std::string& handle) {
    // Changes the session's current window as a side effect.
    request("POST", "/session/" + session_ + "/window", json::object{{"handle", handle}});
    return std::string(request("GET", "/session/" + session_ + "/url").as_string());
}

void WebDriverSession::switch_to_page(const std::string& path) {
    for (const auto& handle : handles()) {
        const auto url = url_of(handle);
        if (url.size() >= path.size() && url.compare(url.size() - path.size(), path.size(), path) == 0) return;
    }
    throw std::runtime_error("no window shows " + path);
}

void WebDriverSession::navigate(const std::string& url) {
    request("POST", "/session/" + session_ + "/url", json::object{{"url", url}});
}

json::value WebDriverSession::execute(const std::string& script) {
    return request("POST", "/session/" + session_ + "/execute/sync",
                   json::object{{"script", script}, {"args", json::array()}});
}

json::value WebDriverSession::call(const std::string& promise) {
    // Runs promise as an async script, whose completion callback the driver passes as the last
    // argument. Promise.resolve().then turns a synchronous throw into a rejection, and the result
    // comes back as {ok: value} or {err: message}, with undefined sent as null because JSON has no
    // undefined.
    const auto script =
        "const done = arguments[arguments.length - 1];\n"
        "Promise.resolve().then(() => (" +
        promise +
        "))\n"
        "  .then((v) => done({ ok: v === undefined ? null : v }),\n"
        "        (e) => done({ err: e instanceof Error ? 'Error: ' + e.message : e }));";
    return request("POST", "/session/" + session_ + "/execute/async",
                   json::object{{"script", script}, {"args", json::array()}});
}

std::string WebDriverSession::element(const std::string& xpath) {
    const auto found =
        request("POST", "/session/" + session_ + "/element", json::object{{"using", "xpath"}, {"value", xpath}});
    // A web element is an object with one member, named by the standard's element key.
    return std::string(found.as_object().begin()->value().as_string());
}

void WebDriverSession::click(const std::string& xpath, std::chrono::milliseconds limit) {
    retry(limit, xpath,
          [&] { request("POST", "/session/" + session_ + "/element/" + element(xpath) + "/click", json::object{}); });
}

void WebDriverSession::type(const std::string& xpath, const std::string& text, std::chrono::milliseconds limit) {
    retry(limit, xpath, [&] {
        request("POST", "/session/" + session_ + "/element/" + element(xpath) + "/value", json::object{{"text", text}});
    });
}

WebDriverSession::Rect WebDriverSession::rect(const std::string& xpath, std::chrono::milliseconds limit) {
    Rect out;
    retry(limit, xpath, [&] {
        const auto box = request("GET", "/session/" + session_ + "/element/" + element(xpath) + "/rect").as_object();
        const auto number = [&](const char* key) { return box.at(key).to_number<double>(); };
        // out is set only by an attempt that succeeds.
        out = {number("x"), number("y"), number("width"), number("height")};
    });
    return out;
}

bool WebDriverSession::shows(const std::string& xpath, std::chrono::milliseconds limit) {
    try {
        // False when no element is found within limit; errors other than std::runtime_error still
        // propagate.
        retry(limit, xpath, [&] { element(xpath); });
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool WebDriverSession::program_ended(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The program counts as ended once the driver has no child processes, checked every 20 ms.
    while (!children_of(driver_->pid()).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t WebDriverSession::program_pid() {
    const auto children = children_of(driver_->pid());
    // The first child's pid, or 0 when there is none.
    return children.empty() ? 0 : std::stoi(children.front());
}

}  // namespace holvex::test
