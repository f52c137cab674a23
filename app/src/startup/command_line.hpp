#pragma once
// The program's command line: options read left to right, the last value of a
// repeated option winning, and the fixed texts of --version and --help.
// "--upload" takes every argument after it as a file to upload;
// "--choose-uploads" opens the file chooser for uploads.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "startup/launch_options.hpp"

namespace plim::app {

struct ShowVersion {};
struct ShowHelp {};

// What the command line asks for: print a text and stop, or run.
using CommandLine = std::variant<LaunchOptions, ShowVersion, ShowHelp>;

// The arguments after the program name. The error is the message alone, without
// the "Error: " prefix.
tl::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

// "plim-desktop 0.1.7" and a line feed.
std::string version_text();
// The two usage lines, each ended by a line feed.
std::string usage_text();

// The line written to standard error when start-up fails: "Error: " followed by
// the message quoted and escaped, and a line feed.
std::string error_line(std::string_view message);

// A window dimension typed on the command line: a finite decimal number,
// optionally signed, with an optional fraction and exponent.
tl::expected<float, std::string> parse_dimension(std::string_view text);

}  // namespace plim::app
