#include "gui/panes/main_body.hpp"

namespace plim::app {

void main_body(AppState& app, const ImRect& body, const ImRect& transfers) {
    // The sidebar, the file list and the transfers panel are drawn from here
    // as they arrive; until then the body shows the window's background.
    (void)app;
    (void)body;
    (void)transfers;
}

}  // namespace plim::app
