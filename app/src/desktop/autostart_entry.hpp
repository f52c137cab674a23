#pragma once
// The launcher entry that starts the program when the user signs in: where it
// lives and what it says. Pure text and path work; writing the file is the
// platform layer's job.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plim::app::desktop {

// File name of the entry, the same as the installed launcher's, so that
// desktops treat the two as one application.
inline constexpr std::string_view kAutostartFileName = "plim-desktop.desktop";

// Folder of autostart entries: $XDG_CONFIG_HOME/autostart when that variable
// holds an absolute path, else $HOME/.config/autostart. None without either.
std::optional<std::filesystem::path> autostart_dir(const char* xdg_config_home, const char* home);

// The command the entry starts: the bare program name when the running
// program is the installed one (found through PATH, so a moved prefix still
// works), else the running program's absolute path. `running` is read from
// the system, which adds " (deleted)" once the file was replaced while it
// runs (a package upgrade); that mark is not part of the path.
std::filesystem::path autostart_program(const std::filesystem::path& running,
                                        const std::filesystem::path& installed);

// The Exec value for `program`: quoted and escaped by the desktop entry rules
// when it holds a space or a reserved character, "%" doubled. None when it
// holds what an entry cannot carry: a control character, or bytes that are
// not UTF-8 (entries are UTF-8 text).
std::optional<std::string> exec_value(const std::filesystem::path& program);

// `path` for a message: as it is when it is UTF-8, else with every byte past
// ASCII written as \xNN.
std::string printable_path(const std::filesystem::path& path);

// The whole entry for an Exec value.
std::string autostart_entry(std::string_view exec);

}  // namespace plim::app::desktop
