/*
 * Builds the question from the names in a RemoveConfirmation and its count of further items. Names
 * are shortened first, then the total decides between naming them all and naming two with a count.
 */
#include "gui/state/removal_question.hpp"

#include <fmt/format.h>

#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr std::size_t kNameChars = 28;  // characters of a name before it is cut

// The name cut after kNameChars characters (whole UTF-8 sequences), with "…".
std::string short_name(const std::string& name) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut falls only
        // where a character starts. A name of 28 characters comes back whole; one of 29 keeps 28
        // and gets the "…".
        if ((c & 0xC0) == 0x80) continue;
        if (chars == kNameChars) return name.substr(0, i) + "\u2026";
        ++chars;
    }
    return name;
}

}  // namespace

std::string removal_question(const RemoveConfirmation& confirm) {
    using plim::i18n::tr;
    std::vector<std::string> names;
    for (const std::string& name : confirm.names) names.push_back(short_name(name));
    const std::size_t total = confirm.names.size() + confirm.more;
    if (names.empty()) return {};
    // Three names and `more` at 2 make a total of 5, so two are named and `rest` is 3. The second
    // condition guards names[1].
    if (total > 3 && names.size() >= 2) {
        const std::size_t rest = total - 2;
        return fmt::format(fmt::runtime(plim::i18n::tr_n("Remove \"{}\", \"{}\" and {} more?",
                                                         "Remove \"{}\", \"{}\" and {} more?",
                                                         rest)),
                           names[0], names[1], rest);
    }
    switch (names.size()) {
        case 1:
            return fmt::format(fmt::runtime(tr("Remove \"{}\"?")), names[0]);
        case 2:
            return fmt::format(fmt::runtime(tr("Remove \"{}\" and \"{}\"?")), names[0], names[1]);
        // More than three names always took the branch above, so exactly three are left here and
        // names[2] exists.
        default:
            return fmt::format(fmt::runtime(tr("Remove \"{}\", \"{}\" and \"{}\"?")), names[0],
                               names[1], names[2]);
    }
}

}  // namespace plim::app
