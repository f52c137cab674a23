#pragma once
// Loading and saving config.toml. The in-memory Config holds session tokens in
// the clear; the file holds them only sealed (see platform/secret_store.hpp).

#include <filesystem>
#include <functional>
#include <string>

#include "platform/secret_store.hpp"
#include "store/save_step.hpp"
#include "store/config.hpp"

namespace plim::app {

struct StoreOptions {
    // Directory holding config.toml; empty means config_dir().
    std::filesystem::path dir;
    SecretStoreOptions secrets;
    // false leaves every session empty without touching the secret store, for
    // a quick read of the layout sizes before the window opens.
    bool open_sessions = true;
    // Called at every step of a save (see save_step.hpp); lets tests stop or
    // kill a save at any of them. Unset outside tests.
    SaveStepHook at_step;
    // Receives the few things the user must hear about (a settings file that
    // could not be read and was kept aside, a damaged key that was replaced),
    // each once, as a sentence to show. Also used by the secret store when
    // `secrets.tell_user` is not set.
    std::function<void(const std::string&)> tell_user;
};

// Where a settings file that could not be read is kept, in config.toml's
// directory, before a save replaces it.
inline constexpr const char* kUnreadableConfigName = "config.toml.unreadable";

// The directory of config.toml: %APPDATA%\MorvaneDesktop on Windows,
// $XDG_CONFIG_HOME/MorvaneDesktop or ~/.config/MorvaneDesktop on Linux,
// ~/Library/Application Support/MorvaneDesktop on macOS, "." when the platform
// names no per-user configuration directory.
std::filesystem::path config_dir();

// Never fails: any problem with the file yields the complete defaults.
Config load();
Config load(const StoreOptions& options);

// Never fails towards the caller: a failure leaves the previous file in place
// and logs one warning "cannot save config: {}" under plim_desktop::store.
// It never writes a file that load would refuse; a file there that load could
// not read is first moved to kUnreadableConfigName and the user told; the
// temporary files of saves killed before their rename are cleared away once
// they are a minute old.
void save(const Config& config);
void save(const Config& config, const StoreOptions& options);

}  // namespace plim::app
