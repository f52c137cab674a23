// The command line: parse_command_line is compared with a plain reading of
// the same rules (left to right, --version and --help stop at once, the last
// value of a repeated option wins, everything after --upload is a file), and every error line is one quoted line.
//
// Input: arguments separated by NUL bytes.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_input.hpp"
#include "startup/command_line.hpp"

using namespace plim::app;
using plim::fuzz::check;

namespace {

// What the rules give for `args`: the options, or the error text.
std::variant<CommandLine, std::string> expected_for(const std::vector<std::string>& args) {
    LaunchOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--version" || a == "-V") return CommandLine{ShowVersion{}};
        if (a == "--help" || a == "-h") return CommandLine{ShowHelp{}};
        if (a == "--choose-uploads") {
            o.choose_uploads = true;
            continue;
        }
        if (a == "--upload") {
            // Whatever follows names files, options included.
            for (std::size_t j = i + 1; j < args.size(); ++j) o.upload.emplace_back(args[j]);
            break;
        }
        const bool valued = a == "--screenshot" || a == "--screen" || a == "--width" ||
                            a == "--height" || a == "--theme" || a == "--chrome";
        if (!valued) return "unknown argument " + a;
        if (i + 1 == args.size()) return a + " needs a value";
        const std::string& v = args[++i];
        if (a == "--screenshot") o.screenshot = v;
        if (a == "--screen") o.screen = v;
        if (a == "--theme") o.theme = v == "dark" ? ThemeOverride::Dark : ThemeOverride::Light;
        if (a == "--width" || a == "--height") {
            auto n = parse_dimension(v);
            if (!n) return n.error();
            check(std::isfinite(*n), "parse_dimension gave a number that is not finite");
            (a == "--width" ? o.width : o.height) = *n;
        }
        if (a == "--chrome") {
            if (v == "windows") o.chrome = Chrome::Windows;
            else if (v == "mac" || v == "macos") o.chrome = Chrome::MacOs;
            else if (v == "linux") o.chrome = Chrome::Linux;
            else return std::string("--chrome: windows, linux or macos");
        }
    }
    return CommandLine{o};
}

bool same(const LaunchOptions& a, const LaunchOptions& b) {
    // Compared bit for bit: a parsed "-0" must stay -0.
    return a.screenshot == b.screenshot && a.screen == b.screen &&
           std::signbit(a.width) == std::signbit(b.width) && a.width == b.width &&
           std::signbit(a.height) == std::signbit(b.height) && a.height == b.height &&
           a.theme == b.theme && a.chrome == b.chrome && a.upload == b.upload &&
           a.choose_uploads == b.choose_uploads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    const auto got = parse_command_line(args);
    const auto want = expected_for(args);
    if (const auto* error = std::get_if<std::string>(&want)) {
        check(!got && got.error() == *error, "parse_command_line: wrong error");
        const std::string line = error_line(got.error());
        check(line.starts_with("Error: \"") && line.ends_with("\"\n") &&
                  line.find('\n') == line.size() - 1,
              "error_line must be one quoted line");
    } else {
        check(got.has_value(), "parse_command_line failed where the rules accept");
        const auto& w = std::get<CommandLine>(want);
        check(got->index() == w.index(), "parse_command_line: wrong kind of result");
        if (const auto* o = std::get_if<LaunchOptions>(&*got)) {
            check(same(*o, std::get<LaunchOptions>(w)), "parse_command_line: wrong options");
        }
    }
    return 0;
}
