/*
 * Paints three test sheets into the current ImGui window at fixed points, measured from the
 * window's top left corner and laid out for a width of kSheetWidth. Each sheet pairs a height
 * function, which tells the caller how tall a canvas to make, with a draw function that fills its
 * own background first and then paints over it. Widget states are not produced by input: a forced
 * state is set before a widget is drawn and cleared after its group, so the order of those calls
 * decides what each widget shows. The script sheet also returns where its large samples landed.
 */
#include "sheets.hpp"

#include "gui/state/format.hpp"
#include "gui/widgets/icons.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/text.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>

#include <array>

namespace plim::gallery {
namespace app = plim::app;
using app::Align;
using app::ButtonSize;
using app::ButtonVariant;
using app::Weight;

namespace {

// Looked up on each call because the list belongs to whichever window is current, so the sheets
// can only be drawn between that window's Begin and End.
ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

void caption(float x, float y, const std::string& text) {
    const auto& p = app::palette();
    app::paint_text(painter(), app::layout(app::text_style(text, 11.5f, Weight::bold, p.text_muted)),
                    x, y);
}

void small_note(float x, float y, const std::string& text) {
    const auto& p = app::palette();
    app::paint_text(painter(), app::layout(app::text_style(text, 11.5f, Weight::regular, p.text_faint)),
                    x, y);
}

// A disabled widget is expressed through `enabled`, not through the forced state, so a column
// needs both values.
struct StateColumn {
    const char* name;
    std::optional<app::ForcedState> state;
    bool enabled;
};

// The three flags are hovered, pressed and focused, in that order. Pressed sets hovered as well,
// and disabled reuses the rest flags with `enabled` off. The order here is the column order of the
// button grid.
const std::array<StateColumn, 4> kStates = {{
    {"rest", app::ForcedState{}, true},
    {"hovered", app::ForcedState{true, false, false}, true},
    {"pressed", app::ForcedState{true, true, false}, true},
    {"disabled", app::ForcedState{}, false},
}};

}  // namespace

// Repeated as a literal in the background fill of draw_widget_sheet, so both must change together.
// The lowest items end around y = 955.
int widget_sheet_height() { return 1000; }

void draw_widget_sheet() {
    const auto& p = app::palette();
    ImDrawList* dl = painter();
    app::fill_rect(dl, ImVec2(0, 0), ImVec2(kSheetWidth, 1000), p.bg);
    app::logo(dl, 24, 32, 26);
    app::paint_text(dl,
                    app::layout(app::text_style(p.is_dark ? "Widget kit, dark" : "Widget kit, light",
                                                18, Weight::bold, p.text_strong)),
                    190, 32);
    app::hline(dl, 0, kSheetWidth, 60, p.border);

    // Buttons: four variants, two sizes, four states.
    caption(24, 84, "BUTTONS");
    // Indexed by the same `v` that is cast to ButtonVariant, so the names must stay in the order
    // of the enumerators.
    const char* variants[] = {"primary", "secondary", "ghost", "danger"};
    for (int s = 0; s < 4; ++s) {
        small_note(150 + s * 130, 84, kStates[std::size_t(s)].name);
        small_note(680 + s * 110, 84, kStates[std::size_t(s)].name);
    }
    small_note(1120, 84, "icon only, 4 states");
    for (int v = 0; v < 4; ++v) {
        const float y = 116 + v * 40;
        small_note(24, y, variants[v]);
        for (int s = 0; s < 4; ++s) {
            const auto& st = kStates[std::size_t(s)];
            app::force_widget_state(st.state);
            // The ids "r", "s" and "i" repeat in every cell, and the pushed number keeps them
            // apart: row 2, column 3 gives 23. Later groups start at 100, 200 and 300, clear of
            // the grid's highest value, 33.
            ImGui::PushID(v * 10 + s);
            app::button(dl, "r", 150 + s * 130, y, "Upload", "upload", ButtonVariant(v),
                        ButtonSize::regular, st.enabled);
            app::button(dl, "s", 680 + s * 110, y, "Save", "", ButtonVariant(v), ButtonSize::small,
                        st.enabled);
            app::button(dl, "i", 1120 + s * 36, y, "", "plus", ButtonVariant(v), ButtonSize::small,
                        st.enabled);
            ImGui::PopID();
        }
    }
    // Without this the last column's forced state would stay in place for whatever is drawn next.
    app::force_widget_state(std::nullopt);

    // Icon buttons.
    caption(24, 296, "ICON BUTTONS");
    const char* icon_states[] = {"rest", "hovered", "disabled"};
    for (int s = 0; s < 3; ++s) {
        ImGui::PushID(100 + s);
        // Column 1 is the hovered one. Column 2 keeps the rest flags and is disabled through the
        // last argument of the two calls below.
        app::force_widget_state(app::ForcedState{s == 1, false, false});
        app::icon_button(dl, "ib", 30, 150 + s * 90, 326, "settings", s != 2);
        app::small_icon_button(dl, "sib", 190 + s * 90, 326, "trash-2", s != 2);
        small_note(150 + s * 90, 352, icon_states[s]);
        ImGui::PopID();
    }
    app::force_widget_state(std::nullopt);

    // Toggles and selects.
    caption(480, 296, "TOGGLES AND SELECTS");
    bool on = true, off = false;
    app::force_widget_state(app::ForcedState{});
    app::toggle(dl, "t1", 510, 326, off);
    app::toggle(dl, "t2", 560, 326, on);
    const std::vector<std::string> options = {"System", "Light", "Dark"};
    // The x passed is the right edge: 760 less the width of 160 gives 600, where the note for this
    // box starts.
    app::select(dl, "sel1", 760, 326, 160, "System", options);
    app::force_widget_state(app::ForcedState{true, false, false});
    // The text is not one of the options; it is there to be too long for a box 160 wide.
    app::select(dl, "sel2", 940, 326, 160, "A very long option name that is cut", options);
    app::force_widget_state(std::nullopt);
    small_note(480, 352, "off / on");
    small_note(600, 352, "select: rest");
    small_note(780, 352, "hovered, cut");

    // Text fields.
    caption(24, 390, "TEXT FIELDS");
    struct FieldCase {
        const char* note;
        std::string text;
        app::TextFieldOptions options;
        bool focused;
    };
    const std::vector<FieldCase> fields = {
        {"placeholder and icon", "", {.icon = "search", .placeholder = "Search files"}, false},
        {"with text", "holiday-photos", {.icon = "search"}, false},
        {"focused", "upload.example.org", {.chip = ".morvane"}, true},
        {"password", "hunter2hunter2", {.password = true}, false},
        {"monospace", "4f1c2a9be07d43a88c51", {.monospace = true}, false},
        {"error", "bad host name", {.error = true}, false},
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Three fields to a row: i = 4 falls in column 1 of row 1, at x = 424, y = 472.
        const float x = 24 + float(i % 3) * 400;
        const float y = 410 + float(i / 3) * 62;
        // The cases are const, so each field works on its own copy of the text.
        std::string buffer = fields[i].text;
        app::force_widget_state(app::ForcedState{false, false, fields[i].focused});
        ImGui::PushID(int(200 + i));
        app::text_field(dl, "f", ImVec2(x, y), ImVec2(x + 340, y + 32), buffer, fields[i].options);
        ImGui::PopID();
        small_note(x, y + 44, fields[i].note);
    }
    app::force_widget_state(std::nullopt);

    // Sort headers.
    caption(24, 554, "SORT HEADERS");
    app::fill_rect(dl, ImVec2(24, 570), ImVec2(724, 600.4f), p.surface);
    // These two variables hold the sort order the headers show. The first strip is sorted by Name
    // ascending; they are reassigned before the second strip, which shows Size descending. Each
    // header starts where the one before ends, as in 36 + 300 = 336.
    int column = 0;
    bool ascending = true;
    app::sort_header(dl, 0, "Name", 36, 570, 300, false, column, ascending);
    app::sort_header(dl, 1, "Size", 336, 570, 120, true, column, ascending);
    app::sort_header(dl, 2, "Created", 456, 570, 140, false, column, ascending);
    app::hline(dl, 24, 724, 600.4f, p.border);
    app::fill_rect(dl, ImVec2(24, 610), ImVec2(724, 640.4f), p.surface);
    column = 1;
    ascending = false;
    app::sort_header(dl, 0, "Name", 36, 610, 300, false, column, ascending);
    app::sort_header(dl, 1, "Size", 336, 610, 120, true, column, ascending);
    app::sort_header(dl, 3, "Downloads", 456, 610, 140, true, column, ascending);
    app::hline(dl, 24, 724, 640.4f, p.border);

    // Status pills.
    caption(780, 554, "STATUS PILLS");
    // Each pill returns its width, so `x` moves on by that plus a gap of 8 and the row adapts to
    // the length of the words. It goes back to 780 for the second row.
    float x = 780;
    x += app::status_pill(dl, x, 586, "Uploading", p.accent_soft, p.accent_border, p.accent_text,
                          p.accent) + 8;
    x += app::status_pill(dl, x, 586, "Finished", p.success_soft, p.success_border, p.success_text,
                          p.success) + 8;
    x += app::status_pill(dl, x, 586, "Paused", p.warning_soft, p.warning_border, p.warning_text,
                          p.warning) + 8;
    x = 780;
    x += app::status_pill(dl, x, 620, "Failed", p.danger_soft, p.danger_border, p.danger_text,
                          p.danger) + 8;
    app::status_pill(dl, x, 620, "Queued", p.neutral_soft, p.neutral_border, p.neutral_text,
                     p.text_faint);

    // Preference rows.
    caption(24, 680, "PREFERENCE ROWS");
    app::fill_rect(dl, ImVec2(24, 696), ImVec2(624, 696 + 56 * 3), p.surface, 6);
    const char* titles[] = {"Start with the system", "Copy link after upload", "Theme"};
    const char* descriptions[] = {"Open the window when you sign in",
                                  "The download link goes to the clipboard",
                                  "Follow the system, or pick light or dark"};
    bool values[] = {true, false};
    for (int i = 0; i < 3; ++i) {
        const float top = 696 + 56.0f * float(i);
        // The row has to come first, since it returns the vertical centre at which its control is
        // placed.
        const float cy = app::pref_row(dl, 40, 608, top, titles[i], descriptions[i], i == 2);
        ImGui::PushID(300 + i);
        // `values` has two entries, so the third row must not index it and takes a select instead.
        if (i < 2) app::toggle(dl, "t", 600, cy, values[i]);
        else app::select(dl, "s", 600, cy, 150, "System", options);
        ImGui::PopID();
    }

    // Empty state.
    caption(680, 680, "EMPTY STATE");
    app::fill_rect(dl, ImVec2(680, 696), ImVec2(1256, 864), p.surface, 6);
    app::empty_state(dl, ImVec2(680, 696), ImVec2(1256, 864), "folder-open", "This folder is empty",
                     "Drop files here or use Upload");

    // Glyphs, lines, labels and numbers.
    caption(24, 888, "FOLDER GLYPHS, LINES, LABELS");
    float gx = 24;
    // The glyphs share a bottom edge at 950 and grow upwards. Their left edges are 24, 54, 88 and
    // 130, each one size plus 14 after the last.
    for (float size : {16.0f, 20.0f, 28.0f, 40.0f}) {
        app::folder_glyph(dl, ImVec2(gx, 950 - size), ImVec2(gx + size, 950), p.folder_top,
                          p.folder_bottom);
        gx += size + 14;
    }
    app::hline(dl, 200, 400, 920, p.border);
    app::hline(dl, 200, 400, 930, p.divider);
    app::vline(dl, 420, 905, 955, p.border_strong);
    const std::string long_name = "Quarterly report for the board, final version (3).pdf";
    for (int i = 0; i < 3; ++i) {
        // The same name gets 300, 190 and then 80 points, so each line is cut harder than the one
        // above.
        const float max_w = 300.0f - 110.0f * float(i);
        app::paint_text(dl,
                        app::label(dl, long_name, 13, Weight::regular, p.text, max_w), 450,
                        915 + 20.0f * float(i));
    }
    // 999,499 is the last number that still rounds down to 999 thousand; 999,500 would round up to
    // 1,000 thousand.
    app::paint_text(dl,
                    app::layout(app::text_style(fmt::format("{}  ·  {}  ·  {} items",
                                                            app::format_size(123'456'789),
                                                            app::format_size(999'499),
                                                            app::format_count(1'234'567)),
                                                12.5f, Weight::mono, p.text_secondary)),
                    800, 935);
}

// Rounds up to whole rows of ten: 41 icons give (41 + 9) / 10 = 5 rows and a height of 430, while
// 40 give 4 rows. The ten columns and the pitch of 70 are repeated in draw_icon_sheet and must
// match it.
int icon_sheet_height() {
    const int rows = (int(app::icon_names().size()) + 9) / 10;
    return 80 + rows * 70;
}

void draw_icon_sheet() {
    const auto& p = app::palette();
    ImDrawList* dl = painter();
    app::fill_rect(dl, ImVec2(0, 0), ImVec2(kSheetWidth, float(icon_sheet_height())), p.bg);
    app::paint_text(dl, app::layout(app::text_style(
                            fmt::format("Icons ({})", app::icon_names().size()), 18, Weight::bold,
                            p.text_strong)),
                    24, 32);
    const auto names = app::icon_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Centre of the cell: i = 13 is column 3 of row 1, so x = 84 + 369 = 453 and y = 160.
        // Names are cut at 116 points, which leaves a gap of 7 within the column pitch of 123.
        const float cx = 24 + 60 + float(i % 10) * 123;
        const float cy = 90 + float(i / 10) * 70;
        const std::string name(names[i]);
        // Every seventh icon takes the accent colour. As 7 and 10 share no factor, the coloured
        // ones shift from column to column instead of forming a stripe.
        app::icon(dl, name, ImVec2(cx, cy), 24, i % 7 == 3 ? p.accent : p.text);
        app::paint_text(dl, app::label(dl, name, 11, Weight::regular, p.text_muted, 116), cx,
                        cy + 24, Align::center);
    }
}

// Sized for the 13 samples: the last one sits at y = 632 with its divider at 655. A fourteenth
// would put its divider at 701, past the bottom, so the height has to grow with the list.
int script_sheet_height() { return 700; }

// Paints each sample three times: regular at 13 points, semibold at 20, and bold at 13 cut to 140
// points. Only the 20-point one is recorded. The rectangles are in points, so in an image rendered
// at a pixels_per_point of 2 they lie at twice these values.
std::vector<ScriptSample> draw_script_sheet() {
    const auto& p = app::palette();
    ImDrawList* dl = painter();
    app::fill_rect(dl, ImVec2(0, 0), ImVec2(kSheetWidth, float(script_sheet_height())), p.bg);
    app::paint_text(dl, app::layout(app::text_style("Scripts", 18, Weight::bold, p.text_strong)), 24,
                    32);
    std::vector<ScriptSample> samples = {
        {"latin", "Quarterly report (final) v2.pdf", {}, {}},
        {"greek", "Αρχεία και φάκελοι (2)", {}, {}},
        {"cyrillic", "Файлы и папки (3)", {}, {}},
        {"hebrew", "דוח רבעוני (סופי).pdf", {}, {}},
        {"arabic", "مَلَفُّ التَّقْرِيرِ (1).pdf", {}, {}},
        {"arabic lam-alef", "السلام عليكم", {}, {}},
        {"mixed", "Invoice חשבונית 2024 (copy).pdf", {}, {}},
        {"cjk", "漢字のファイル名 (1).txt", {}, {}},
        {"korean", "한국어 파일", {}, {}},
        {"arabic word", "مَرْحَبًا", {}, {}},
        {"cjk word", "漢字仮名交じり", {}, {}},
        {"replacement", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", {}, {}},
        {"emoji", "party \xF0\x9F\x8E\x89 \xF0\x9F\x98\x80 \xF0\xA0\xAE\xB7 end", {}, {}},
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float y = 80 + float(i) * 46;
        small_note(24, y, samples[i].name);
        app::paint_text(dl, app::layout(app::text_style(samples[i].text, 13, Weight::regular, p.text)),
                        170, y);
        // Kept in a variable because its measured width also sets the right edge of the recorded
        // rectangle.
        const app::TextLayout big =
            app::layout(app::text_style(samples[i].text, 20, Weight::semibold, p.text));
        app::paint_text(dl, big, 560, y);
        // Text is placed by its vertical middle, so the rectangle reaches 10 points either way:
        // the third sample, at y = 172, gets 162 to 182. The height is this fixed 20, not the
        // measured one.
        samples[i].min = ImVec2(560, y - 10);
        samples[i].max = ImVec2(560 + big.size.x, y + 10);
        app::paint_text(dl, app::label(dl, samples[i].text, 13, Weight::bold, p.accent_text, 140),
                        1060, y);
        app::hline(dl, 24, kSheetWidth - 24, y + 23, p.divider);
    }
    return samples;
}

}  // namespace plim::gallery
