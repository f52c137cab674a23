#pragma once
// The few file-system services of the settings store that differ between
// operating systems: where the per-user configuration lives, and replacing a
// file so that a crash or power loss leaves either the old or the new text.

#include <chrono>
#include <filesystem>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "store/save_step.hpp"

namespace plim::app::store_os {

// The per-user configuration directory, or nothing when the platform names none.
std::optional<std::filesystem::path> user_config_base();

// The per-user directory for state that is not a setting (the transfer
// queue): $XDG_STATE_HOME, else ~/.local/state; the local (not roaming)
// application-data folder on Windows. Nothing when the platform names none.
std::optional<std::filesystem::path> user_state_base();

// Writes `text` to a temporary file of a name no other save uses at the same
// time (`dir`/`name` followed by a unique suffix; mode 0600 on POSIX), flushes
// it to disk, then renames it over `dir`/`name` and flushes the directory,
// calling `at_step` (when set) at each step on the way. The error text is the
// operating system's message.
tl::expected<void, std::string> replace_file(const std::filesystem::path& dir,
                                             const std::string& name, std::string_view text,
                                             const SaveStepHook& at_step);

// Removes the temporary files that saves killed before their rename left
// behind: regular files named `dir`/`name` followed by replace_file's unique
// suffix, last changed more than `min_age` ago (a younger one may belong to a
// save under way in another copy of the program). Links and anything else
// are left alone; failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& name,
                              std::chrono::seconds min_age);

// Moves `dir`/`from` to `dir`/`to`, replacing what is there; works on any
// kind of file (a FIFO, a directory) and never reads it.
tl::expected<void, std::string> move_aside(const std::filesystem::path& dir,
                                           const std::string& from, const std::string& to);

// The whole text of `path` when it is a regular file (a link to one counts)
// of at most `limit` bytes; nothing when there is no such file; an error text
// when it is anything else (a FIFO, a device, a directory), larger than
// `limit`, or unreadable. Never blocks on a FIFO and never reads more than
// `limit` + 1 bytes.
tl::expected<std::optional<std::string>, std::string> read_small_file(
    const std::filesystem::path& path, std::size_t limit);

// A path as UTF-8 text, for messages.
inline std::string path_text(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace plim::app::store_os
