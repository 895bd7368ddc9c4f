#pragma once

// The updater the pages reach through the script interface
// (updater.check(), updater.install()), registered as a shared object by the
// GUI entry. Without one the page's calls fail with "updater is not
// available".

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex::shell {

struct UpdateManifest {
    std::string version, url, signature;
    std::optional<std::string> notes, pub_date;
};

class Updater {  // registered with App::manage<Updater>(...)
public:
    virtual ~Updater() = default;
    // Newer version or none; emits "holvex://update-available" or "holvex://update-status" UPTODATE/ERROR itself.
    virtual core::awaitable<core::Result<std::optional<UpdateManifest>>> check() = 0;
    // Emits PENDING, then DONE or ERROR itself; restarts the program after a successful installation.
    virtual core::awaitable<core::Status> download_and_install(UpdateManifest manifest) = 0;
};

}  // namespace holvex::shell
