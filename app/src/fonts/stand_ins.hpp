#pragma once
// The toolkit's characters are 16 bits wide, so characters beyond the basic
// plane (emoji, the rarer Han characters, historic scripts) cannot reach it.
// The atlas draws each such character under a private-use character of its
// own, its stand-in; texts are rewritten to stand-ins before the toolkit
// lays them out.

#include <functional>
#include <string>
#include <string_view>

namespace plim::app::fonts {

inline constexpr char32_t kFirstStandIn = 0xE000;
inline constexpr char32_t kLastStandIn = 0xF8FF;

// `utf8` with every character beyond the basic plane replaced by
// stand_in(c), or by U+FFFD when that is 0 or the sequence is malformed.
// Private-use characters of the stand-in range become U+FFFD (they would
// read as another character's stand-in), and the emoji and text variation
// selectors (U+FE0E, U+FE0F), which only choose a presentation, are left
// out. Every other byte is kept as it is.
std::string with_stand_ins(std::string_view utf8, const std::function<char32_t(char32_t)>& stand_in);

// Whether with_stand_ins could change `utf8` (it has a byte of a character
// from U+E000 up).
bool may_need_stand_ins(std::string_view utf8);

}  // namespace plim::app::fonts
