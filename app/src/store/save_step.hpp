#pragma once
// The points a settings save passes, in order. A save calls its step hook (when
// one is set) at each, so that tests can stop the writing process exactly there.

#include <functional>

namespace plim::app {

enum class SaveStep {
    temp_created,  // the temporary file exists, still empty
    temp_partial,  // the first half of the text is in the temporary file
    temp_written,  // the whole text is in the temporary file, not yet flushed
    temp_flushed,  // flushed and closed; the rename comes next
    renamed,       // config.toml is the new file; the directory is not yet flushed
};

// Unset in normal runs: a save then skips every step at the cost of one test.
using SaveStepHook = std::function<void(SaveStep)>;

}  // namespace plim::app
