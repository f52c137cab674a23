#pragma once
// Breaking a text into lines at white space, for dialog bodies.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plim::app {

// The lines of `text` that fit `max_width`: a word joins the line while the
// line, one space and the word fit; otherwise it starts the next line. Words
// are never cut, so a word wider than the limit gets a line of its own. Runs
// of white space count as one break; a text of white space only has no lines.
std::vector<std::string> wrap_words(std::string_view text, float max_width,
                                    const std::function<float(std::string_view)>& width_of);

}  // namespace plim::app
