#include "gui/window/damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace plim::app {

namespace {

// A chunk ends after a triangle whose hash has these low bits clear (about
// one in 16), so the cuts follow the content: inserting a triangle moves the
// cuts near it only, and the chunks after it match again.
constexpr std::uint64_t kCutMask = 15;
// A chunk also ends before a triangle this far (in toolkit units, along
// either axis) from the one before it: the next text or shape elsewhere
// starts a chunk of its own rather than stretching this one's bounds across
// the window.
constexpr float kJump = 24.0f;
// Larger differences than this (old × new chunks between the common start
// and end of a list) are not diffed: all of them count as changed.
constexpr std::size_t kLcsCells = std::size_t{1} << 18;
// Damage that covers this share of the framebuffer is drawn as one pass.
constexpr double kFullShare = 0.6;
// A merge that adds at most this many pixels is always worth it.
constexpr std::int64_t kFreeMergePixels = 64 * 64;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
    return h;
}

std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    return h;
}

template <typename T>
std::uint64_t bits(const T& value) {
    static_assert(sizeof(T) <= sizeof(std::uint64_t));
    std::uint64_t out = 0;
    std::memcpy(&out, &value, sizeof(T));
    return out;
}

std::uint64_t vertex_hash(std::uint64_t h, const ImDrawVert& v) {
    h = mix(h, bits(v.pos));
    h = mix(h, bits(v.uv));
    return mix(h, v.col);
}

std::uint64_t name_hash(const char* name) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    if (!name) return h;
    for (const char* c = name; *c; ++c) h = mix(h, static_cast<unsigned char>(*c));
    return finish(h);
}

// The pixels a span of toolkit coordinates can touch: rounded out by one
// pixel, since the rasteriser and the renderer's scissor both truncate.
PixelRect round_out(float x0, float y0, float x1, float y1, ImVec2 pos, ImVec2 scale) {
    const auto lo = [](float v) {
        return static_cast<int>(std::max(-1e8f, std::min(1e8f, std::floor(v)))) - 1;
    };
    const auto hi = [](float v) {
        return static_cast<int>(std::max(-1e8f, std::min(1e8f, std::ceil(v)))) + 1;
    };
    return PixelRect{lo((x0 - pos.x) * scale.x), lo((y0 - pos.y) * scale.y),
                     hi((x1 - pos.x) * scale.x), hi((y1 - pos.y) * scale.y)};
}

}  // namespace

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                     std::max(a.y1, b.y1)};
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                std::min(a.y1, b.y1)};
    return r.empty() ? PixelRect{} : r;
}

std::vector<PixelRect> merge_rects(std::vector<PixelRect> rects, std::size_t limit) {
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    limit = std::max<std::size_t>(limit, 1);
    // Many small pieces (a scrolled list) are first joined in bands from the
    // top, so that the pairwise search below stays small.
    constexpr std::size_t kPairwise = 64;
    if (rects.size() > kPairwise) {
        std::sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) {
            return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0;
        });
        const std::size_t group = (rects.size() + kPairwise - 1) / kPairwise;
        std::vector<PixelRect> banded;
        for (std::size_t i = 0; i < rects.size(); i += group) {
            PixelRect band;
            for (std::size_t j = i; j < std::min(rects.size(), i + group); ++j) {
                band = unite(band, rects[j]);
            }
            banded.push_back(band);
        }
        rects = std::move(banded);
    }
    while (rects.size() > 1) {
        std::size_t best_i = 0, best_j = 1;
        std::int64_t best_cost = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const std::int64_t cost =
                    unite(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
                if (cost < best_cost) {
                    best_cost = cost;
                    best_i = i;
                    best_j = j;
                }
            }
        }
        const std::int64_t sum = rects[best_i].area() + rects[best_j].area();
        if (rects.size() <= limit && best_cost > std::max(kFreeMergePixels, sum / 4)) break;
        rects[best_i] = unite(rects[best_i], rects[best_j]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(best_j));
    }
    return rects;
}

void DamageTracker::release() {
    previous_ = Frame{};
    current_ = Frame{};
    valid_ = false;
}

void DamageTracker::record(const ImDrawData& data, int fb_width, int fb_height,
                           Frame& out) const {
    out.lists.clear();
    out.chunks.clear();
    out.display_pos = data.DisplayPos;
    out.scale = data.FramebufferScale;
    out.width = fb_width;
    out.height = fb_height;
    out.judgeable = true;
    const ImVec2 pos = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        List entry;
        entry.owner = name_hash(list._OwnerName);
        entry.first = out.chunks.size();
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                // Code that runs in the middle of drawing cannot be compared.
                out.judgeable = false;
                continue;
            }
            const std::uint64_t cmd_seed = mix(
                mix(mix(0x243f6a8885a308d3ULL, bits(ImVec2(cmd.ClipRect.x, cmd.ClipRect.y))),
                    bits(ImVec2(cmd.ClipRect.z, cmd.ClipRect.w))),
                bits(reinterpret_cast<std::uintptr_t>(cmd.TextureId)));
            const PixelRect clip = round_out(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z,
                                             cmd.ClipRect.w, pos, scale);
            const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
            std::uint64_t chunk_hash = cmd_seed;
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            bool open = false;
            const auto close_chunk = [&] {
                if (!open) return;
                const PixelRect box =
                    intersect(round_out(x0, y0, x1, y1, pos, scale), clip);
                out.chunks.push_back(Chunk{finish(chunk_hash), box});
                entry.bounds = unite(entry.bounds, box);
                chunk_hash = cmd_seed;
                open = false;
            };
            ImVec2 last{0, 0};
            for (unsigned int e = 0; e + 3 <= cmd.ElemCount; e += 3) {
                const ImVec2 first = vtx[idx[e]].pos;
                if (open && (std::fabs(first.x - last.x) > kJump ||
                             std::fabs(first.y - last.y) > kJump)) {
                    close_chunk();
                }
                last = first;
                std::uint64_t tri = 0x13198a2e03707344ULL;
                for (int k = 0; k < 3; ++k) {
                    const ImDrawVert& v = vtx[idx[e + static_cast<unsigned int>(k)]];
                    tri = vertex_hash(tri, v);
                    if (!open) {
                        x0 = x1 = v.pos.x;
                        y0 = y1 = v.pos.y;
                        open = true;
                    } else {
                        x0 = std::min(x0, v.pos.x);
                        y0 = std::min(y0, v.pos.y);
                        x1 = std::max(x1, v.pos.x);
                        y1 = std::max(y1, v.pos.y);
                    }
                }
                tri = finish(tri);
                chunk_hash = mix(chunk_hash, tri);
                if ((tri & kCutMask) == 0) close_chunk();
            }
            close_chunk();
        }
        entry.count = out.chunks.size() - entry.first;
        out.lists.push_back(entry);
    }
}

void DamageTracker::diff_list(const List& old_list, const List& new_list,
                              std::vector<PixelRect>& out) {
    const Chunk* a = previous_.chunks.data() + old_list.first;
    const Chunk* b = current_.chunks.data() + new_list.first;
    std::size_t n = old_list.count, m = new_list.count;
    // The common start and end match as they are.
    while (n > 0 && m > 0 && a->hash == b->hash) {
        ++a;
        ++b;
        --n;
        --m;
    }
    while (n > 0 && m > 0 && a[n - 1].hash == b[m - 1].hash) {
        --n;
        --m;
    }
    if (n == 0 && m == 0) return;
    std::vector<bool> kept_a(n, false), kept_b(m, false);
    if (n > 0 && m > 0 && n * m <= kLcsCells) {
        // Longest common subsequence: the matched chunks keep their order,
        // so every untouched pixel sees the same triangles in the same order.
        const std::size_t w = m + 1;
        std::vector<std::uint16_t> len((n + 1) * w, 0);
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                len[i * w + j] = a[i].hash == b[j].hash
                                     ? static_cast<std::uint16_t>(len[(i + 1) * w + j + 1] + 1)
                                     : std::max(len[(i + 1) * w + j], len[i * w + j + 1]);
            }
        }
        std::size_t i = 0, j = 0;
        while (i < n && j < m) {
            if (a[i].hash == b[j].hash) {
                kept_a[i++] = true;
                kept_b[j++] = true;
            } else if (len[(i + 1) * w + j] >= len[i * w + j + 1]) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!kept_a[i]) out.push_back(a[i].bounds);
    }
    for (std::size_t j = 0; j < m; ++j) {
        if (!kept_b[j]) out.push_back(b[j].bounds);
    }
}

Damage DamageTracker::update(const ImDrawData& data, int fb_width, int fb_height) {
    record(data, fb_width, fb_height, current_);
    const PixelRect screen{0, 0, fb_width, fb_height};
    Damage damage;
    const bool comparable = valid_ && previous_.judgeable && current_.judgeable &&
                            previous_.width == fb_width && previous_.height == fb_height &&
                            previous_.display_pos.x == current_.display_pos.x &&
                            previous_.display_pos.y == current_.display_pos.y &&
                            previous_.scale.x == current_.scale.x &&
                            previous_.scale.y == current_.scale.y;
    if (!comparable) {
        damage.full = true;
    } else {
        std::vector<PixelRect> rects;
        const std::size_t lists = std::max(previous_.lists.size(), current_.lists.size());
        for (std::size_t n = 0; n < lists; ++n) {
            const List* old_list = n < previous_.lists.size() ? &previous_.lists[n] : nullptr;
            const List* new_list = n < current_.lists.size() ? &current_.lists[n] : nullptr;
            if (old_list && new_list && old_list->owner == new_list->owner) {
                diff_list(*old_list, *new_list, rects);
            } else {
                // Another window at this place in the order: all of both.
                if (old_list) rects.push_back(old_list->bounds);
                if (new_list) rects.push_back(new_list->bounds);
            }
        }
        for (PixelRect& r : rects) r = intersect(r, screen);
        damage.rects = merge_rects(std::move(rects), kMaxRects);
        std::int64_t area = 0;
        for (const PixelRect& r : damage.rects) area += r.area();
        if (static_cast<double>(area) >= kFullShare * static_cast<double>(screen.area())) {
            damage.full = true;
        }
    }
    if (damage.full) damage.rects.assign(1, screen);
    std::swap(previous_, current_);
    valid_ = true;
    return damage;
}

}  // namespace plim::app
