/*
 * Turns the argument list into launch options or a request for a fixed text, and builds the texts
 * start-up prints. parse_command_line makes one pass and stops at the first argument it cannot
 * accept; takes_value tells it which options consume a second argument, and chrome_from and
 * parse_dimension check the values that can be refused. The functions share no state, so each can
 * be called alone and in any order.
 */
#include "startup/command_line.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace plim::app {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Options that take the next argument as their value.
bool takes_value(std::string_view arg) {
    // Each name here needs its own branch in parse_command_line: the last else there handles
    // whatever is left as --chrome.
    return arg == "--screenshot" || arg == "--screen" || arg == "--width" ||
           arg == "--height" || arg == "--theme" || arg == "--chrome";
}

std::optional<Chrome> chrome_from(std::string_view value) {
    if (value == "windows") return Chrome::Windows;
    if (value == "mac" || value == "macos") return Chrome::MacOs;
    if (value == "linux") return Chrome::Linux;
    return std::nullopt;
}

}  // namespace

std::string version_text() { return "plim-desktop 0.1.7\n"; }

std::string usage_text() {
    return "plim-desktop [--version] [--screenshot OUT.png --screen NAME --theme light|dark "
           "--chrome windows|linux|macos --width W --height H]\n"
           "env: PLIM_MOCK=1 uses an in-memory demo server\n";
}

std::string error_line(std::string_view message) {
    std::string out = "Error: \"";
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as negative chars
    // they would fall below 0x20 and be escaped.
    for (unsigned char c : message) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\"\n";
    return out;
}

tl::expected<float, std::string> parse_dimension(std::string_view text) {
    if (text.empty()) return tl::unexpected(std::string("cannot parse a number from empty text"));
    auto invalid = [&] { return tl::unexpected(fmt::format("invalid number: {}", text)); };
    // Check the shape first: from_chars would also take "inf", "nan" and hex forms.
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while ".", "+" and "-"
    // do not.
    if (digits == 0) return invalid();
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return invalid();
    }
    if (i != text.size()) return invalid();

    // from_chars accepts a leading minus but no plus, so "+12.5" is handed over as "12.5".
    std::string_view body = text.front() == '+' ? text.substr(1) : text;
    float value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // A well-formed number can still exceed a float: "1e39" is past the largest, about 3.4e38, and
    // gets its own message.
    if (ec == std::errc::result_out_of_range || !std::isfinite(value)) {
        return tl::unexpected(fmt::format("number out of range: {}", text));
    }
    if (ec != std::errc() || end != body.data() + body.size()) return invalid();
    return value;
}

tl::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
    LaunchOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Returns at once and drops the options gathered so far, but an earlier bad argument has
        // already ended the parse with its error.
        if (arg == "--version" || arg == "-V") return ShowVersion{};
        if (arg == "--help" || arg == "-h") return ShowHelp{};
        if (arg == "--choose-uploads") {
            options.choose_uploads = true;
            continue;
        }
        if (arg == "--upload") {
            // Every argument after it names a file, so that a name beginning
            // with "-" (as a file manager may pass) is a file too.
            options.upload.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // Tested before the value is looked for, so an unknown last argument is reported as
        // unknown, not as lacking a value.
        if (!takes_value(arg)) return tl::unexpected(fmt::format("unknown argument {}", arg));
        if (i + 1 == args.size()) return tl::unexpected(fmt::format("{} needs a value", arg));
        // Stepping over the value keeps the loop from reading it as an option: "--screen --help"
        // sets the screen to "--help".
        const std::string& value = args[++i];
        if (arg == "--screenshot") {
            options.screenshot = std::filesystem::path(value);
        } else if (arg == "--screen") {
            options.screen = value;
        } else if (arg == "--width" || arg == "--height") {
            auto number = parse_dimension(value);
            if (!number) return tl::unexpected(number.error());
            (arg == "--width" ? options.width : options.height) = *number;
        } else if (arg == "--theme") {
            // Only the exact word "dark" picks the dark theme.
            options.theme = value == "dark" ? ThemeOverride::Dark : ThemeOverride::Light;
        } else {  // --chrome
            auto chrome = chrome_from(value);
            if (!chrome) return tl::unexpected(std::string("--chrome: windows, linux or macos"));
            options.chrome = chrome;
        }
    }
    return options;
}

}  // namespace plim::app
