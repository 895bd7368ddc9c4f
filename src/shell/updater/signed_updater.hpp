#pragma once

// The updater that installs only packages signed with the build's minisign
// key, telling the pages what it does through the update events.

#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/app.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/update_settings.hpp"
#include "shell/updater/updater.hpp"

namespace holvex::shell {

inline constexpr std::string_view update_available_event = "holvex://update-available";
inline constexpr std::string_view update_status_event = "holvex://update-status";

class SignedUpdater final : public Updater {
public:
    // The program's restart; it returns only when the restart failed.
    using Restart = std::function<core::awaitable<core::Status>()>;

    // Fails when the settings' key is not a minisign public key. Events go to
    // the windows of `app` while it lives.
    static core::Result<std::shared_ptr<SignedUpdater>> create(UpdateSettings settings,
                                                               std::weak_ptr<platform::App> app, Restart restart);

    core::awaitable<core::Result<std::optional<UpdateManifest>>> check() override;
    core::awaitable<core::Status> download_and_install(UpdateManifest manifest) override;

private:
    SignedUpdater(UpdateSettings settings, minisign::PublicKey key, std::weak_ptr<platform::App> app, Restart restart);

    void emit(std::string_view event, const boost::json::object& payload) const;
    void emit_status(std::string_view status) const;
    void emit_error(const core::Error& error) const;

    UpdateSettings settings_;
    minisign::PublicKey key_;
    std::weak_ptr<platform::App> app_;
    Restart restart_;
};

}  // namespace holvex::shell
