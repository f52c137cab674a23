#pragma once
// Loading and saving config.toml. The in-memory Config holds session tokens in
// the clear; the file holds them only sealed (see platform/secret_store.hpp).

#include <filesystem>
#include <functional>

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
};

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
void save(const Config& config);
void save(const Config& config, const StoreOptions& options);

}  // namespace plim::app
