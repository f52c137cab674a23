/*
 * Draws the sign-in form and passes on what the user decides. The form holds all that lasts
 * between frames: the typed values, the mode (API key or username and password), the error and
 * whether a sign-in is running. Each frame settles which field gets the focus, draws the server
 * field, the mode switch and the fields of that mode, then the error and the footer. Submitting
 * leaves the dialog open, so the form stays to show progress or an error; only cancelling asks for
 * it to be closed here.
 */
#include "gui/dialogs/sign_in_dialog.hpp"

#include <algorithm>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/state/sign_in_rules.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

void caption(ImDrawList* painter, const char* text, float x, float cy) {
    paint_text(painter, layout(text_style(text, 12, Weight::bold, palette().text)), x, cy);
}

void hint(ImDrawList* painter, const std::string& text, float x, float cy) {
    paint_text(painter, layout(text_style(text, 12, Weight::regular, palette().text_muted)), x, cy);
}

// The two-segment mode switch; a click on a segment chooses its mode.
void mode_switch(ImDrawList* painter, SignInForm& form, ImVec2 min, ImVec2 max) {
    const Palette& p = palette();
    fill_rect(painter, min, max, p.surface, 6.0f);
    // Snapped once and used as the edge of both segments, so that they meet without a gap or an
    // overlap.
    const float mid = snap((min.x + max.x) * 0.5f);
    const char* captions[2] = {tr("Username & password"), tr("API key")};
    for (int i = 0; i < 2; ++i) {
        const ImVec2 smin(i == 0 ? min.x : mid, min.y);
        const ImVec2 smax(i == 0 ? mid : max.x, max.y);
        // True for the first segment when use_key is false and for the second when it is true, so
        // exactly one segment is chosen.
        const bool chosen = form.use_key == (i == 1);
        ImGui::PushID(i);
        const Response r = interact("seg", smin, smax);
        ImGui::PopID();
        // Each segment rounds only its outer corners, which keeps the edge in the middle straight.
        const ImDrawFlags corners =
            i == 0 ? ImDrawFlags_RoundCornersLeft : ImDrawFlags_RoundCornersRight;
        if (chosen || r.hovered) {
            painter->AddRectFilled(smin, smax, (chosen ? p.accent_soft : p.hover).u32(), 6.0f,
                                   corners);
        }
        paint_text(painter,
                   layout(text_style(captions[i], 12.5f, Weight::bold,
                                     chosen ? p.accent_text : p.text_secondary)),
                   (smin.x + smax.x) * 0.5f, (smin.y + smax.y) * 0.5f, Align::center);
        // The caller reads use_key again after this, so the fields below change in the same frame
        // as the click.
        if (r.clicked) form.use_key = i == 1;
    }
    // Painted last, so that the fills of the segments don't cover the outline.
    painter->AddRect(min, max, p.border_control.u32(), 6.0f, 0, 1.0f);
}

void error_box(ImDrawList* painter, const std::string& message, ImVec2 min, ImVec2 max) {
    const Palette& p = palette();
    fill_rect(painter, min, max, p.danger_soft, 6.0f);
    painter->AddRect(min, max, p.danger_border.u32(), 6.0f, 0, 1.0f);
    icon(painter, "circle-alert", ImVec2(min.x + 18, min.y + 15), 15, p.danger_text);
    paint_text(painter, layout(text_style(tr("Couldn't sign in"), 13, Weight::bold, p.danger_text)),
               min.x + 34, min.y + 14);
    // The message stays on one line and is limited to the box's width less 50: 34 at the left for
    // the icon and 16 at the right. A box 360 wide leaves 310.
    paint_text(painter,
               label(painter, message, 12, Weight::semibold, p.danger_text, (max.x - min.x) - 50),
               min.x + 34, min.y + 30);
}

}  // namespace

bool sign_in_dialog(AppState& app, SignInForm& form, const ImRect& box) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const DialogFrame f =
        dialog_frame(painter, box, sign_in_title(form), "user", 56);
    const float t = f.content.Min.y;
    const float x = f.panel.Min.x + 18;
    const float right = f.panel.Max.x - 18;
    // One flag marks the credential fields of the mode in use, all of them together; the server
    // field has a rule of its own.
    const bool error = form.error.has_value();
    bool submit = false;
    // The order sets both the Tab order and the numbers compared with `focus` below: 0 is the
    // server, 1 the key or the username, 2 the password. The names must match the ids given to
    // text_field.
    const std::vector<const char*> fields = form.use_key
                                                ? std::vector<const char*>{"srv", "key"}
                                                : std::vector<const char*>{"srv", "usr", "pwd"};
    int focus = tab_target(fields);
    if (form.focus_pending) {
        // On opening, the first field the user has to fill.
        form.focus_pending = false;
        const std::string first = first_focus_field(form);
        // Turns the field's name into its index. A name that isn't among the fields of this mode
        // leaves the result of Tab in place.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (first == fields[i]) focus = static_cast<int>(i);
        }
    }

    caption(painter, tr("Server"), x, t + 26);
    TextFieldOptions server_options;
    server_options.icon = "globe";
    server_options.placeholder = kExampleHost;
    server_options.error = server_field_in_error(form);
    server_options.request_focus = focus == 0;
    // `|=` evaluates its right side whatever `submit` already holds, so each field is drawn even
    // after an earlier one was submitted. `submit = submit || ...` would skip it.
    submit |= text_field(painter, "srv", ImVec2(x, t + 36), ImVec2(right, t + 66), form.server,
                         server_options)
                  .submitted;
    // Checked after the server field is drawn, so it follows the address as it is being typed.
    if (plain_http(form.server)) {
        // The hint's line warns instead: the password would cross the network readable.
        paint_text(painter,
                   layout(text_style(tr("Not encrypted: your password is sent in clear"), 12,
                                     Weight::semibold, p.warning_text)),
                   x, t + 77);
    } else {
        hint(painter, fmt::format(fmt::runtime(tr("Address of the Morvane site, e.g. {}")), kExampleHost), x, t + 77);
    }

    mode_switch(painter, form, ImVec2(x, t + 96), ImVec2(right, t + 124));

    // Set by both branches: the two modes end at different heights, and the error box is placed
    // from here.
    float last_bottom;
    if (form.use_key) {
        caption(painter, tr("API key"), x, t + 144);
        TextFieldOptions key_options;
        key_options.icon = "key-round";
        key_options.placeholder = tr("32-character key");
        key_options.monospace = true;
        key_options.error = error;
        key_options.request_focus = focus == 1;
        submit |= text_field(painter, "key", ImVec2(x, t + 154), ImVec2(right, t + 184), form.key,
                             key_options)
                      .submitted;
        hint(painter, tr("My account \xE2\x86\x92 API key on the website"), x, t + 191);
        last_bottom = t + 202;
    } else {
        caption(painter, tr("Username or email"), x, t + 144);
        TextFieldOptions user_options;
        user_options.icon = "user";
        user_options.error = error;
        user_options.request_focus = focus == 1;
        submit |= text_field(painter, "usr", ImVec2(x, t + 154), ImVec2(right, t + 184), form.user,
                             user_options)
                      .submitted;
        caption(painter, tr("Password"), x, t + 206);
        TextFieldOptions password_options;
        password_options.icon = "lock";
        password_options.password = true;
        password_options.error = error;
        password_options.request_focus = focus == 2;
        submit |= text_field(painter, "pwd", ImVec2(x, t + 216), ImVec2(right, t + 246),
                             form.password, password_options)
                      .submitted;
        last_bottom = t + 248;
    }
    // The box starts 12 below the last field or hint and is 42 high: from t + 214 to t + 256 with
    // an API key, from t + 260 to t + 302 with a password.
    if (form.error) {
        const float top = last_bottom + 12;
        error_box(painter, *form.error, ImVec2(x, top), ImVec2(right, top + 42));
    }

    // Footer.
    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    const ImVec2 link_min(f.panel.Min.x + 18, footer_cy - 12);
    const TextLayout link_text = layout(text_style(tr("Find my API key"), 12, Weight::semibold, p.accent_text));
    // The clickable area is at least 120 wide and grows with a longer translation, so the whole
    // text can be clicked.
    const Response link = interact("findkey", link_min,
                                   ImVec2(link_min.x + std::max(120.0f, link_text.size.x), footer_cy + 12));
    paint_text(painter, link_text, link_min.x, footer_cy);
    if (link.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (link.clicked) {
        // The page depends on the server typed in the form. When no address can be made from it,
        // the click does nothing.
        if (auto address = account_page_address(form.server)) app.shell().open_url(*address);
    }

    const char* sign_in_text = form.busy ? tr("Connecting\xE2\x80\xA6") : tr("Sign in");
    const char* cancel_text = tr("Cancel");
    // A longer translation moves the buttons left rather than out of the box.
    const float sign_in_x = std::min(
        f.panel.Max.x - 138,
        f.panel.Max.x - 22 - button_width(sign_in_text, form.busy ? "refresh-cw" : "log-in", ButtonSize::small));
    // Starts from the sign-in button's left edge, so it moves along when that button's text
    // changes to the longer or shorter one shown while busy.
    const float cancel_x = std::min(sign_in_x - 70, sign_in_x - 8 - button_width(cancel_text, "", ButtonSize::small));
    // Both forms keep the id "signin", so it remains the same control to ImGui while its text and
    // icon change. The last argument disables it while a sign-in is running.
    const Response sign_in =
        form.busy ? button(painter, "signin", sign_in_x, footer_cy, sign_in_text,
                           "refresh-cw", ButtonVariant::primary, ButtonSize::small, false)
                  : button(painter, "signin", sign_in_x, footer_cy, sign_in_text, "log-in",
                           ButtonVariant::primary, ButtonSize::small);
    const bool cancel = button(painter, "cancel", cancel_x, footer_cy, cancel_text, "",
                               ButtonVariant::secondary, ButtonSize::small)
                            .clicked;

    // Tested before submitting, so a cancel wins when both happen in one frame. The cancel is
    // dispatched as an action because closing the dialog alone would not tell the application that
    // the sign-in was given up.
    if (cancel || f.close_clicked) {
        app.dispatch(act::CancelSignIn{});
        return true;
    }
    // Enter in a field can set both `submit` and enter_pressed(); joined in one condition, they
    // still lead to a single call.
    if (sign_in.clicked || submit || enter_pressed()) submit_sign_in(app, form);
    return false;
}

}  // namespace plim::app
