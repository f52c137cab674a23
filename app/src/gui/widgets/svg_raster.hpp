#pragma once
// Paints an SvgDocument: paths flattened to polygons, coverage from 15 sample
// rows per pixel with exact horizontal coverage on each, shapes composited
// source-over in premultiplied form.

#include "gui/widgets/svg_document.hpp"

#include <vector>

namespace plim::app {

// Straight-alpha RGBA, doc.width × doc.height × 4 bytes. Pixel (x, y) covers
// [x, x+1) × [y, y+1).
std::vector<unsigned char> rasterize_svg_document(const SvgDocument& doc);

}  // namespace plim::app
