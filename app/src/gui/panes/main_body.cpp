#include "gui/panes/main_body.hpp"

#include "gui/panes/file_list.hpp"
#include "gui/panes/sidebar.hpp"
#include "gui/state/sidebar_model.hpp"
#include "gui/panes/transfers_panel.hpp"

namespace plim::app {

void main_body(AppState& app, const ImRect& body, const ImRect& transfers) {
    // A rename whose row neither pane draws (a search or a collapsed folder
    // hides it, its listing went away) ends as Escape ends it: a field that
    // is not there cannot hand the keyboard back.
    const bool renaming = app.rename.has_value();
    if (renaming) app.rename->drawn = false;
    // The file list takes the whole body while the sidebar is switched off.
    ImRect list = body;
    float sidebar_w = 0;
    if (app.config.prefs.sidebar) {
        sidebar_w = sidebar_width(body.GetWidth(), app.config.tree_w);
        sidebar(app, ImRect(body.Min, ImVec2(body.Min.x + sidebar_w, body.Max.y)));
        list.Min.x = body.Min.x + sidebar_w;
    }
    file_list(app, list);
    if (renaming && app.rename && !app.rename->drawn) app.rename.reset();
    // After the file list, so that the strip lies above its edge.
    if (app.config.prefs.sidebar) sidebar_splitter(app, body, sidebar_w);
    transfers_panel(app, transfers);
}

}  // namespace plim::app
