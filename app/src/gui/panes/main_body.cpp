#include "gui/panes/main_body.hpp"

#include "gui/panes/file_list.hpp"

namespace plim::app {

void main_body(AppState& app, const ImRect& body, const ImRect& transfers) {
    // The sidebar and the transfers panel are drawn from here as they arrive;
    // until the sidebar does, the list takes the body's whole width.
    file_list(app, body);
    (void)transfers;
}

}  // namespace plim::app
