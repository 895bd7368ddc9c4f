/*
 * Gives the default behaviour of the window interface's optional operations. Each awaited call
 * completes at once with an error that names the window and the operation, such as "the window
 * main cannot show" for a window labelled main. The close hook is ignored by default, so a window
 * that does not override it never runs one.
 */
#include "platform/window.hpp"

namespace holvex::platform {

namespace {

core::Error unsupported(const Window& window, std::string_view operation) {
    return core::Error("the window " + window.label() + " cannot " + std::string(operation));
}

}  // namespace

core::awaitable<core::Result<WindowGeometry>> Window::geometry() {
    co_return std::unexpected(unsupported(*this, "report its geometry"));
}
core::awaitable<core::Result<std::vector<Monitor>>> Window::monitors() {
    co_return std::unexpected(unsupported(*this, "list the monitors"));
}
core::awaitable<core::Status> Window::show() {
    co_return std::unexpected(unsupported(*this, "show"));
}
core::awaitable<core::Status> Window::close() {
    co_return std::unexpected(unsupported(*this, "close"));
}
core::awaitable<core::Status> Window::set_outer_position(PhysicalPosition) {
    co_return std::unexpected(unsupported(*this, "move"));
}
core::awaitable<core::Status> Window::set_inner_size(LogicalSize) {
    co_return std::unexpected(unsupported(*this, "resize"));
}
core::awaitable<core::Status> Window::maximize() {
    co_return std::unexpected(unsupported(*this, "maximize"));
}
core::awaitable<core::Status> Window::set_fullscreen(bool) {
    co_return std::unexpected(unsupported(*this, "change full-screen mode"));
}
core::awaitable<core::Status> Window::set_shadow(bool) {
    co_return std::unexpected(unsupported(*this, "change its shadow"));
}
// A window that is never asked to close has no use for the hook.
void Window::on_close_requested(CloseRequestHook) {}

}  // namespace holvex::platform
