#pragma once
// Which pixels of a frame can differ from the frame before it, judged from
// the toolkit's draw data alone. A pixel outside the damage comes out the
// same whether the frame is drawn whole or only inside the damage, provided
// the textures the frame samples are unchanged (the caller's part to know).

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace plim::app {

// Framebuffer pixels [x0, x1) × [y0, y1), rows counted from the top.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::int64_t area() const {
        return empty() ? 0 : static_cast<std::int64_t>(x1 - x0) * (y1 - y0);
    }
    bool operator==(const PixelRect&) const = default;
};

PixelRect unite(const PixelRect& a, const PixelRect& b);
PixelRect intersect(const PixelRect& a, const PixelRect& b);

struct Damage {
    // Everything must be drawn; `rects` then holds the whole framebuffer.
    bool full = false;
    // Where to draw; empty and not full: the frame looks like the last one.
    std::vector<PixelRect> rects;

    bool none() const { return !full && rects.empty(); }
};

// Merges rectangles until at most `limit` remain, and merges any pair whose
// union is not much larger than the two together (a drawing pass per
// rectangle costs more than a few extra pixels).
std::vector<PixelRect> merge_rects(std::vector<PixelRect> rects, std::size_t limit);

class DamageTracker {
public:
    // Compares the frame with the one given last time and keeps it for the
    // next comparison. `fb_width` × `fb_height` is the framebuffer in pixels.
    Damage update(const ImDrawData& data, int fb_width, int fb_height);

    // The next update damages everything (a texture changed under the same
    // id, the target lost its content, a window event).
    void invalidate() { valid_ = false; }

    // Forgets the kept frame and frees its memory (the window went idle).
    void release();

    // Rectangles left after merging, at most.
    static constexpr std::size_t kMaxRects = 8;

private:
    // A run of consecutive triangles of one draw command.
    struct Chunk {
        std::uint64_t hash = 0;
        PixelRect bounds;
    };
    struct List {
        std::uint64_t owner = 0;  // hash of the owner window's name
        std::size_t first = 0;    // its chunks in `chunks`
        std::size_t count = 0;
        PixelRect bounds;
    };
    struct Frame {
        std::vector<List> lists;
        std::vector<Chunk> chunks;
        ImVec2 display_pos{0, 0};
        ImVec2 scale{1, 1};
        int width = 0, height = 0;
        bool judgeable = true;  // false: holds draw callbacks
    };

    void record(const ImDrawData& data, int fb_width, int fb_height, Frame& out) const;
    void diff_list(const List& old_list, const List& new_list, std::vector<PixelRect>& out);

    Frame previous_;
    Frame current_;
    bool valid_ = false;
};

}  // namespace plim::app
