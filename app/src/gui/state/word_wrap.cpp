/*
 * Greedy line filling: the text is cut into words at white space, each word is measured joined to
 * the line so far, and a line is pushed out once the joined text is too wide.
 */
#include "gui/state/word_wrap.hpp"

namespace plim::app {

namespace {

// Bytes above 127 never match, so a multi-byte UTF-8 character stays whole.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<std::string> wrap_words(std::string_view text, float max_width,
                                    const std::function<float(std::string_view)>& width_of) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        // Only trailing white space was left.
        if (start == i) break;
        const std::string_view word = text.substr(start, i - start);
        if (line.empty()) {
            line = word;
            continue;
        }
        std::string joined = line + ' ';
        joined += word;
        // At one unit per character and a limit of 5, "ab cd ef" gives "ab cd" and "ef".
        if (width_of(joined) <= max_width) {
            line = std::move(joined);
        } else {
            lines.push_back(std::move(line));
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace plim::app
