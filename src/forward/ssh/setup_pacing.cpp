#include "forward/ssh/setup_pacing.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace holvex_desktop::forward::ssh::connection {

namespace {

using holvex::core::Semaphore;
using Server = std::pair<std::string, std::uint16_t>;

// The places of every server some set-up is using or waiting for; a server
// nobody uses any more is forgotten.
class ServerPlaces {
public:
    std::shared_ptr<Semaphore> of(const Server& server) {
        std::lock_guard lock(mutex_);
        std::erase_if(places_, [](const auto& entry) { return entry.second.expired(); });
        auto& weak = places_[server];
        auto places = weak.lock();
        if (!places) {
            places = Semaphore::create(max_setups_per_server);
            weak = places;
        }
        return places;
    }

private:
    std::mutex mutex_;
    std::map<Server, std::weak_ptr<Semaphore>> places_;
};

ServerPlaces& server_places() {
    static ServerPlaces places;
    return places;
}

}  // namespace

boost::asio::awaitable<SetupPlace> take_setup_place(const std::string& host, std::uint16_t port) {
    auto places = server_places().of({host, port});
    auto taking = places->acquire();
    co_return co_await std::move(taking);
}

}  // namespace holvex_desktop::forward::ssh::connection
