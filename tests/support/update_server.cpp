/*
 * Runs the Python update server as a Subprocess and steers it through files in a temporary folder:
 * the CA certificate, a server certificate and key, and routes.json, rewritten whenever a reply is
 * set. The server reports its port, then each request target, as one JSON line apiece on standard
 * output.
 */
#include "support/update_server.hpp"

#include <boost/json.hpp>
#include <stdexcept>

namespace holvex::test {

namespace fs = std::filesystem;

namespace {

boost::json::value parsed_line(Subprocess& process, std::chrono::milliseconds timeout) {
    auto line = process.read_line(timeout);
    // Throws when no line comes in time; a line that is not JSON makes boost::json::parse throw.
    if (!line) throw std::runtime_error("the update server said nothing");
    return boost::json::parse(*line);
}

}  // namespace

UpdateServer::UpdateServer(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) {
    const auto server = ca_.issue_server(dns_names, ip_addresses);
    dir_.write("ca.pem", ca_.cert_pem());
    const auto cert = dir_.write("server.pem", server.cert_pem);
    const auto key = dir_.write("server.key", server.key_pem);
    // Written before the start, so routes.json exists from the first request on.
    write_routes();
    // Declared after dir_, process_ is destroyed first, so the server is stopped before its folder
    // goes.
    process_.emplace(
        std::vector<std::string>{"/usr/bin/python3", std::string(HOLVEX_SOURCE_DIR) + "/tests/support/update_server.py",
                                 cert.string(), key.string(), (dir_ / "routes.json").string()},
        capturing_stdout());
    // The first line is the startup report, e.g. {"port": 40123}.
    port_ = static_cast<std::uint16_t>(parsed_line(*process_, std::chrono::seconds(30)).at("port").as_int64());
}

void UpdateServer::reply(const std::string& path, UpdateReply reply) {
    // Replaces any reply set earlier for the same path.
    routes_[path] = std::move(reply);
    write_routes();
}

std::string UpdateServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::optional<std::string> UpdateServer::next_request(std::chrono::milliseconds timeout) {
    auto line = process_->read_line(timeout);
    if (!line) return std::nullopt;
    // Each later line carries one request, e.g. {"request": "/v1/latest?x=1"}.
    return std::string(boost::json::parse(*line).at("request").as_string());
}

void UpdateServer::write_routes() {
    boost::json::object routes;
    for (const auto& [path, reply] : routes_) {
        boost::json::object route{{"body", reply.body}, {"hold", reply.hold}};
        // Unset optionals are left out, so a silent() route has no "status".
        if (reply.status) route["status"] = *reply.status;
        boost::json::object headers;
        for (const auto& [name, value] : reply.headers) headers[name] = value;
        route["headers"] = std::move(headers);
        if (reply.announce) route["announce"] = *reply.announce;
        if (reply.length) route["length"] = *reply.length;
        if (reply.trickle_ms) route["trickle_ms"] = *reply.trickle_ms;
        routes[path] = std::move(route);
    }
    // Replaced whole: the server reads the file for every request.
    dir_.write("routes.json.new", boost::json::serialize(routes));
    // rename swaps routes.json in one step, so the server never reads a half-written file.
    fs::rename(dir_ / "routes.json.new", dir_ / "routes.json");
}

}  // namespace holvex::test
