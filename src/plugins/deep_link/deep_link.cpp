#include "plugins/deep_link/deep_link.hpp"

#include "core/debug_format.hpp"
#include "core/log.hpp"
#include "core/url.hpp"

namespace holvex_desktop::plugins::deep_link {

using holvex::core::debug_quote;

namespace {

constexpr std::string_view scheme = "holvex";

}  // namespace

DeepLinkOutcome check_request(std::string_view request) {
    // A link may carry credentials: the log shows it without its password.
    const auto shown = debug_quote(holvex::core::without_password(request));
    auto parsed = holvex::core::parse_url(request);
    if (const auto* error = std::get_if<holvex::core::UrlError>(&parsed)) {
        return {false,
                {"failed to parse deep link request as url",
                 {{"err", std::string(holvex::core::name_of(*error))}, {"request", shown}}}};
    }
    const auto& url = std::get<holvex::core::Url>(parsed);
    if (url.scheme != scheme)
        return {false, {"deep link request has invalid scheme", {{"request", shown}, {"url", url.debug()}}}};

    // Segments exist only for a path that begins with "/": not for an opaque
    // path ("holvex:x") nor for an authority without path ("holvex://x").
    const auto* segments = std::get_if<std::vector<std::string>>(&url.path);
    if (!segments || segments->empty())
        return {false, {"deep link request has an invalid path", {{"request", shown}, {"url", url.debug()}}}};

    return {true,
            {"deep link request has an unknown path",
             {{"request", shown}, {"url", url.debug()}, {"path", debug_quote(segments->front())}}}};
}

void handle_request(holvex::platform::App& app, std::string request) {
    auto outcome = check_request(request);
    // A missing window or a refused focus request is not the link's fault: ignored.
    if (auto main = outcome.focus_main ? app.get_window("main") : nullptr) (void)main->set_focus();
    std::vector<holvex::core::log::Field> fields;
    for (auto& [name, value] : outcome.warning.fields) fields.emplace_back(std::move(name), std::move(value));
    holvex::core::log::warn(std::string(log_target), std::move(outcome.warning.message), std::move(fields));
}

boost::asio::awaitable<void> handle(holvex::platform::App& app, std::string request) {
    // The span "handle" of the design is at INFO, above the logging ceiling,
    // so it is never recorded and not opened here.
    handle_request(app, std::move(request));
    co_return;
}

}  // namespace holvex_desktop::plugins::deep_link
