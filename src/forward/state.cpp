/*
 * Keeps the forward manager's two shared collections: the last status of each forward by id, and
 * the records of forwards now running. Each method awaits a read or write guard on one collection
 * and holds it until it returns, so its change is never seen half done. Only stop_all touches
 * both, and it releases one guard before taking the other.
 */
#include "forward/state.hpp"

#include <algorithm>

namespace holvex_desktop::forward {

using holvex::core::awaitable;

namespace {

// Linear scan by id, so keep_statuses_of costs statuses times forwards.
bool requested(const std::vector<client::ForwardNode>& forwards, const std::string& id) {
    return std::any_of(forwards.begin(), forwards.end(), [&](const auto& f) { return f.id() == id; });
}

}  // namespace

awaitable<ForwardStatuses> State::statuses() {
    auto statuses = co_await statuses_.read();
    co_return *statuses;
}

awaitable<void> State::record_status(std::string id, ForwardStatus status) {
    // A later status for the same id replaces the earlier one.
    auto statuses = co_await statuses_.write();
    (*statuses)[std::move(id)] = std::move(status);
}

awaitable<void> State::keep_statuses_of(const std::vector<client::ForwardNode>& forwards) {
    auto statuses = co_await statuses_.write();
    // Drops statuses of forwards no longer in the requested list; an empty list clears them all.
    std::erase_if(*statuses, [&](const auto& entry) { return !requested(forwards, entry.first); });
}

awaitable<std::vector<client::ForwardNode>> State::running_forwards() {
    auto running = co_await running_.read();
    std::vector<client::ForwardNode> forwards;
    forwards.reserve(running->size());
    for (const auto& record : *running) forwards.push_back(record.forward);
    co_return forwards;
}

awaitable<std::vector<std::string>> State::running_ids() {
    auto running = co_await running_.read();
    std::vector<std::string> ids;
    ids.reserve(running->size());
    for (const auto& record : *running) ids.push_back(record.id());
    co_return ids;
}

awaitable<void> State::add_running(ActiveForward record) {
    auto running = co_await running_.write();
    running->push_back(std::move(record));
    // start() runs on the record only once it sits in the list, still under the write guard.
    running->back().start();
}

// Keeps running records whose id is in `forwards` and removes each matched node from `forwards`.
// The records not kept are destroyed when *running is replaced. Example: running {a, b} and
// forwards {b, c} leave running {b} and forwards {c}, the nodes not yet running.
awaitable<void> State::keep_running_of(std::vector<client::ForwardNode>& forwards) {
    auto running = co_await running_.write();
    std::vector<ActiveForward> kept;
    for (auto& record : *running) {
        auto it = std::find_if(forwards.begin(), forwards.end(), [&](const auto& f) { return f.id() == record.id(); });
        if (it == forwards.end()) continue;
        forwards.erase(it);
        kept.push_back(std::move(record));
    }
    *running = std::move(kept);
}

awaitable<void> State::drop_running(const std::string& id) {
    auto running = co_await running_.write();
    std::erase_if(*running, [&](const ActiveForward& record) { return record.id() == id; });
}

// Hands every record to the caller and leaves the running list empty.
awaitable<std::vector<ActiveForward>> State::take_running() {
    auto running = co_await running_.write();
    co_return std::exchange(*running, {});
}

awaitable<void> State::stop_all() {
    {
        auto running = co_await running_.write();
        running->clear();
    }
    auto statuses = co_await statuses_.write();
    statuses->clear();
}

}  // namespace holvex_desktop::forward
