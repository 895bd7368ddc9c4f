#pragma once

// The shared forward state: the last status of each forward item and the
// list of running forwards. Each has a lock of its own, and no operation
// holds both at once.

#include <string>
#include <unordered_map>
#include <vector>

#include "config/running_forwards.hpp"
#include "core/runtime.hpp"
#include "core/rw_lock.hpp"
#include "forward/active_forward.hpp"
#include "forward/status.hpp"
#include "model/client.hpp"

namespace holvex_desktop::forward {

using ForwardStatuses = std::unordered_map<std::string, ForwardStatus>;

class State final : public config::RunningForwards {
public:
    // The last status of every forward that has one.
    holvex::core::awaitable<ForwardStatuses> statuses();
    holvex::core::awaitable<void> record_status(std::string id, ForwardStatus status);
    // Forgets the status of every item not in `forwards`.
    holvex::core::awaitable<void> keep_statuses_of(const std::vector<client::ForwardNode>& forwards);

    // The running forwards' items and ids, in list order.
    holvex::core::awaitable<std::vector<client::ForwardNode>> running_forwards();
    holvex::core::awaitable<std::vector<std::string>> running_ids();
    // Appends a record and lets its task run, under the lock, so that nothing
    // looks at the list between the two.
    holvex::core::awaitable<void> add_running(ActiveForward record);
    // Keeps the records whose item is in `forwards`, taking those items out of
    // it; the other records are discarded, which aborts their tasks.
    holvex::core::awaitable<void> keep_running_of(std::vector<client::ForwardNode>& forwards);
    // Discards every record of `id`, which aborts its tasks.
    holvex::core::awaitable<void> drop_running(const std::string& id);
    // Takes every record out of the list, for a caller that waits for their tasks to end.
    holvex::core::awaitable<std::vector<ActiveForward>> take_running();
    holvex::core::awaitable<void> stop_all() override;

private:
    holvex::core::RwLock<ForwardStatuses> statuses_;
    holvex::core::RwLock<std::vector<ActiveForward>> running_;
};

}  // namespace holvex_desktop::forward
