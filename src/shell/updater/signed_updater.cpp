/*
 * Runs the update flow behind the Updater interface and reports each step to the pages as JSON
 * events. create parses the built-in key once, and every later install reuses it. check and
 * download_and_install hand their work to check_for_update and install_update. They turn each
 * outcome into an event and return the same result to the caller.
 */
#include "shell/updater/signed_updater.hpp"

#include <boost/json/serialize.hpp>

#include "shell/updater/update_check.hpp"
#include "shell/updater/update_install.hpp"

namespace holvex::shell {

core::Result<std::shared_ptr<SignedUpdater>> SignedUpdater::create(UpdateSettings settings,
                                                                   std::weak_ptr<platform::App> app, Restart restart) {
    HOLVEX_TRY(auto key, minisign::parse_public_key_base64(settings.public_key));
    return std::shared_ptr<SignedUpdater>(
        new SignedUpdater(std::move(settings), key, std::move(app), std::move(restart)));
}

SignedUpdater::SignedUpdater(UpdateSettings settings, minisign::PublicKey key, std::weak_ptr<platform::App> app,
                             Restart restart)
    : settings_(std::move(settings)), key_(key), app_(std::move(app)), restart_(std::move(restart)) {}

core::awaitable<core::Result<std::optional<UpdateManifest>>> SignedUpdater::check() {
    auto asked = check_for_update(settings_);
    auto found = co_await std::move(asked);
    // The result goes back unchanged; only the event depends on the case: an error, no newer
    // version, or a manifest.
    if (!found) {
        emit_error(found.error());
    } else if (!*found) {
        emit_status("UPTODATE");
    } else {
        const auto& manifest = **found;
        boost::json::object payload{{"version", manifest.version}};
        // notes and pub_date enter the payload only when the manifest has them.
        if (manifest.notes) payload["notes"] = *manifest.notes;
        if (manifest.pub_date) payload["pub_date"] = *manifest.pub_date;
        emit(update_available_event, payload);
    }
    co_return found;
}

core::awaitable<core::Status> SignedUpdater::download_and_install(UpdateManifest manifest) {
    emit_status("PENDING");
    auto install = install_update(std::move(manifest), key_, settings_.executable, settings_.max_package_bytes,
                                  settings_.package_timeouts);
    // A failed install sends ERROR and ends here, before DONE and the restart.
    if (auto installed = co_await std::move(install); !installed) {
        emit_error(installed.error());
        co_return installed;
    }
    emit_status("DONE");
    // The restart's status becomes this call's result, and it arrives only when the restart
    // failed.
    auto restart = restart_();
    co_return co_await std::move(restart);
}

void SignedUpdater::emit(std::string_view event, const boost::json::object& payload) const {
    // A page that cannot be reached has nothing to show the event in; the
    // update itself goes on.
    if (auto app = app_.lock()) (void)app->emit_all(event, boost::json::serialize(payload));
}

void SignedUpdater::emit_status(std::string_view status) const {
    emit(update_status_event, {{"status", status}});
}

void SignedUpdater::emit_error(const core::Error& error) const {
    emit(update_status_event, {{"status", "ERROR"}, {"error", error.message()}});
}

}  // namespace holvex::shell
