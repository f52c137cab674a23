/*
 * Works out where the sign-in launcher entry lives, which command it runs, and the text that goes
 * in it. The parts chain: the running program's path goes through autostart_program, then
 * exec_value turns the result into escaped text, and autostart_entry places that text in the file
 * unchanged. Nothing here touches the disk or keeps state; a nullopt tells the caller that no
 * valid folder or command exists.
 */
#include "desktop/autostart_entry.hpp"

#include <fmt/format.h>
#include <simdjson.h>

namespace plim::app::desktop {

std::optional<std::filesystem::path> autostart_dir(const char* xdg_config_home, const char* home) {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (xdg_config_home && *xdg_config_home) {
        std::filesystem::path base(xdg_config_home);
        if (base.is_absolute()) return base / "autostart";
    }
    if (home && *home) {
        std::filesystem::path base(home);
        if (base.is_absolute()) return base / ".config" / "autostart";
    }
    return std::nullopt;
}

std::filesystem::path autostart_program(const std::filesystem::path& running,
                                        const std::filesystem::path& installed) {
    constexpr std::string_view kReplaced = " (deleted)";
    std::filesystem::path program = running;
    // The mark comes off before the comparison below, so a program replaced by an upgrade still
    // counts as the installed one: "/usr/bin/x (deleted)" is compared as "/usr/bin/x".
    if (const std::string text = running.string(); text.ends_with(kReplaced)) {
        program = text.substr(0, text.size() - kReplaced.size());
    }
    // The comparison is on text alone: "/usr/./bin/x" equals "/usr/bin/x", but a symbolic link to
    // the installed program does not match and keeps its full path.
    if (!installed.empty() && program.lexically_normal() == installed.lexically_normal()) {
        return installed.filename();
    }
    return program;
}

std::optional<std::string> exec_value(const std::filesystem::path& program) {
    const std::string text = program.string();
    if (text.empty() || !simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
    bool quote = false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        // "%" is not in this set, as its doubling below needs no quotes.
        if (std::string_view(" \t\"'\\><~|&;$*?#()`").find(static_cast<char>(c)) !=
            std::string_view::npos) {
            quote = true;
        }
    }
    // Inside quotes, ", `, $ and \ take a backslash; the file's own string
    // escaping then doubles every backslash once more. "%" starts a field
    // code anywhere, so it is doubled whether quoted or not.
    std::string out;
    if (quote) out += '"';
    for (char c : text) {
        if (c == '%') {
            out += "%%";
        } else if (quote && (c == '"' || c == '`' || c == '$')) {
            // Two backslashes reach the file; reading the string leaves one, which then escapes
            // the character inside the quotes.
            out += "\\\\";
            out += c;
        } else if (c == '\\') {
            // One backslash becomes four: doubled for the quotes, then for the string. The scan
            // above has already set quote for it.
            out += "\\\\\\\\";
        } else {
            out += c;
        }
    }
    if (quote) out += '"';
    return out;
}

std::string printable_path(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (simdjson::validate_utf8(text.data(), text.size())) return text;
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Once one sequence is invalid, valid ones are spelled out too: byte 0xE9 becomes
            // \xE9.
            out += fmt::format("\\x{:02X}", c);
        }
    }
    return out;
}

std::string autostart_entry(std::string_view exec) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Morvane Desktop\n"
        "Comment=Upload files to your Morvane sites and manage them\n"
        "Exec={}\n"
        "Icon=plim-desktop\n"
        "Terminal=false\n"
        "StartupWMClass=mrv-desktop\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec);
}

}  // namespace plim::app::desktop
