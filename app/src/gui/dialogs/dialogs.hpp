#pragma once
// The four modal dialogs, installed into the modal slot.

namespace plim::app {

void install_dialogs();

}  // namespace plim::app
