// SPDX-License-Identifier: MIT
#include "editor/view_render.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velorin::editor {

namespace {

// Fills a clipped rectangle of the target by asking the view which image point each column and row
// shows, then copying that pixel or the background. ColumnOffsets works out the byte offsets once
// and RenderView reuses them for every row, which relies on the image x not depending on the row,
// nor y on the column. kNone marks columns beside the picture and cannot clash with a real offset,
// as those start at 0.
constexpr std::ptrdiff_t kNone = -1;

// The byte offset in a source row of the pixel each screen column shows, or kNone.
std::vector<std::ptrdiff_t> ColumnOffsets(const ViewTransform& view, const PixelSource& source,
                                          int left, int right) {
    std::vector<std::ptrdiff_t> offsets(static_cast<std::size_t>(right - left), kNone);
    for (int c = left; c < right; ++c) {
        const int x = view.ToImage(c, 0).x;
        if (x >= 0 && x < source.Width) {
            offsets[static_cast<std::size_t>(c - left)] =
                static_cast<std::ptrdiff_t>(x) * source.Channels;
        }
    }
    return offsets;
}

} // namespace

void RenderView(const ViewTransform& view, const PixelSource& source, const PixelTarget& target,
                const PixelRect& rect, Bgr background) {
    const int left = std::max(rect.Left, 0);
    const int top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, target.Width);
    const int bottom = std::min(rect.Bottom, target.Height);
    // An empty rectangle has to stop here, because a negative right - left would turn huge as a
    // size_t.
    if (left >= right || top >= bottom) {
        return;
    }
    const std::vector<std::ptrdiff_t> columns = ColumnOffsets(view, source, left, right);
    for (int r = top; r < bottom; ++r) {
        const int y = view.ToImage(0, r).y;
        // A target pixel is three bytes: with a stride of 60, row 2 and columns 10 to 13 start at
        // byte 150 and take 12.
        const auto out = target.Pixels.subspan(static_cast<std::size_t>(r) *
                                                       static_cast<std::size_t>(target.Stride) +
                                                   3 * static_cast<std::size_t>(left),
                                               3 * static_cast<std::size_t>(right - left));
        // Rows above or below the picture are settled before the source is indexed, since y would
        // lie outside it.
        if (y < 0 || y >= source.Height) {
            for (std::size_t i = 0; i < out.size(); i += 3) {
                out[i] = background.Blue;
                out[i + 1] = background.Green;
                out[i + 2] = background.Red;
            }
            continue;
        }
        const auto in = source.Pixels.subspan(static_cast<std::size_t>(y) *
                                                  static_cast<std::size_t>(source.Stride),
                                              static_cast<std::size_t>(source.Stride));
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::ptrdiff_t o = columns[i];
            std::uint8_t b = background.Blue;
            std::uint8_t g = background.Green;
            std::uint8_t red = background.Red;
            if (o != kNone) {
                const auto u = static_cast<std::size_t>(o);
                b = in[u];
                // With one channel the same byte serves all three colours, so the pixel comes out
                // grey.
                g = in[source.Channels == 1 ? u : u + 1];
                red = in[source.Channels == 1 ? u : u + 2];
            }
            out[3 * i] = b;
            out[3 * i + 1] = g;
            out[3 * i + 2] = red;
        }
    }
}

} // namespace velorin::editor
