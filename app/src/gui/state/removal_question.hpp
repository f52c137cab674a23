#pragma once
// The question the removal confirmation asks, naming what goes.

#include <string>

#include "gui/state/app_state.hpp"

namespace plim::app {

// "Remove "a.txt"?", "Remove "a.txt" and "b.txt"?", "Remove "a.txt",
// "b.txt" and "c.txt"?"; beyond three items the first two are named and the
// rest counted: "Remove "a.txt", "b.txt" and 3 more?". A long name is cut
// with "…" so that the question stays within two lines.
std::string removal_question(const RemoveConfirmation& confirm);

}  // namespace plim::app
