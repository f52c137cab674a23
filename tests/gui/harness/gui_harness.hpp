#pragma once
// Whole frames of the program without a window or GPU: the application
// harness inside an ImGui context of its own with a built font atlas, driven
// by synthetic input. Every frame records each interactive item's rectangle
// by its id, so that tests click an item by the id the code gives it:
//
//   h.click_item("xfer_toggle");          // interact("xfer_toggle", ...)
//   h.click_item("capbtn", 2, "btn");     // PushID("capbtn"), PushID(2), interact("btn")
//
// The path is the item's id stack below its window: strings as given to
// PushID(const char*) or the widget, integers as given to PushID(int).

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/widgets/widgets.hpp"
#include "harness/app_harness.hpp"

namespace plim::app::testing {

class GuiHarness final : public AppHarness {
public:
    explicit GuiHarness(Config config = {}, float width = 1000, float height = 640);
    ~GuiHarness() override;

    // One whole frame: input as set on the ImGui IO, the logic phase, the
    // drawing phase.
    void frame() override;
    // A frame whose drawing is `draw`, inside a full-window window "##test",
    // in place of the program's drawing phase (the logic phase still runs).
    void frame_drawing(const std::function<void()>& draw);

    // The rectangle of the item with this id path in the last frame (the
    // last one drawn when several windows hold it); none when it was not
    // drawn or senses no clicks (a disabled button).
    template <class... Parts>
    std::optional<ImRect> item(const Parts&... parts) const {
        return find_item({IdPart(part_of(parts))...});
    }
    // Move to the item's centre, press and release there (three frames);
    // fails the test when the item is not there.
    template <class... Parts>
    void click_item(const Parts&... parts) {
        click_path({IdPart(part_of(parts))...}, 0, 1);
    }
    template <class... Parts>
    void right_click_item(const Parts&... parts) {
        click_path({IdPart(part_of(parts))...}, 1, 1);
    }
    template <class... Parts>
    void double_click_item(const Parts&... parts) {
        click_path({IdPart(part_of(parts))...}, 0, 2);
    }

    // Synthetic input for the next frame.
    void mouse_move(float x, float y);
    void mouse_button(int button, bool down);
    void key(ImGuiKey key, bool down);
    void modifiers(bool ctrl, bool shift);

private:
    using IdPart = std::variant<std::string, int>;
    template <class T>
    static IdPart part_of(const T& part) {
        if constexpr (std::is_integral_v<T>) {
            return static_cast<int>(part);
        } else {
            return std::string(part);
        }
    }
    std::optional<ImRect> find_item(const std::vector<IdPart>& path) const;
    void click_path(const std::vector<IdPart>& path, int button, int clicks);

    ImGuiContext* context_ = nullptr;
    ItemLog log_;
};

}  // namespace plim::app::testing
