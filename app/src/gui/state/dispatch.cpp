#include "gui/state/action_handlers.hpp"

namespace plim::app {

void dispatch(AppState& app, const Action& action) {
    app.menu.reset();
    // Actions take the selection as the list shows it.
    app.keep_selection_visible();
    if (app.on_dispatch) app.on_dispatch(action);
    std::visit([&](const auto& a) { handlers::run(app, a); }, action);
}

}  // namespace plim::app
