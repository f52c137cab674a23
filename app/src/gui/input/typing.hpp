#pragma once
// Whether a text editor holds the keyboard, so that keys are its own.

namespace plim::app {

// The editor active now, or one that asked for text input in the last frame.
bool typing();

}  // namespace plim::app
