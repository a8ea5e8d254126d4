// SPDX-License-Identifier: MIT
#include "libvelorin/net/reduced_picture.h"

#include "libvelorin/parallel.h"

#include <algorithm>

namespace velorin::net {

using lib::kBackground;
using lib::kForeground;
using lib::kUnknown;
using lib::Label;

// Prepares the network's input in two steps: a block average of the picture with a label per
// block, then a padded tensor made from that. ReducePicture's result feeds NetworkInput and also
// serves the caller later, so padding is added only in the tensor. Both steps share out rows among
// threads, and each row writes only its own cells, so no locking is needed.
lib::Level ReducePicture(const lib::Input& input, int factor) {
    // Rounding up keeps the edge pixels: a width of 1001 at factor 3 gives 334, whose last block
    // covers only columns 999 and 1000.
    const int w = (input.width + factor - 1) / factor;
    const int h = (input.height + factor - 1) / factor;
    lib::Level level;
    for (auto& plane : level.colour) {
        plane.Reset(w, h);
    }
    level.labels.Reset(w, h, kBackground);
#pragma omp parallel for schedule(static) num_threads(                                             \
    lib::Team(static_cast <std::size_t>(input.width) * static_cast <std::size_t>(input.height)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum[3] = {0.0, 0.0, 0.0};
            int n = 0;
            int fg = 0;
            int bg = 0;
            // The min cuts edge blocks at the picture's border. Each block still holds at least
            // one pixel, so n is never 0 in the division below.
            for (int fy = y * factor; fy < std::min(input.height, (y + 1) * factor); ++fy) {
                for (int fx = x * factor; fx < std::min(input.width, (x + 1) * factor); ++fx) {
                    const auto at = static_cast<std::size_t>(fy * input.stride +
                                                             3 * static_cast<std::ptrdiff_t>(fx));
                    for (std::size_t k = 0; k < 3; ++k) {
                        sum[k] += input.pixels[at + k];
                    }
                    const Label l = input.TrimapLabel(fx, fy);
                    fg += l == kForeground ? 1 : 0;
                    bg += l == kBackground ? 1 : 0;
                    ++n;
                }
            }
            for (std::size_t k = 0; k < 3; ++k) {
                // v / 255 in double, then float, as the published preprocessing rescales.
                level.colour[k](x, y) = static_cast<float>(sum[k] / (255.0 * n));
            }
            // One differing pixel makes the block unknown: with 9 pixels, 8 foreground and 1
            // unknown give unknown, and so do 5 foreground and 4 background.
            level.labels(x, y) = fg == n ? kForeground : (bg == n ? kBackground : kUnknown);
        }
    }
    return level;
}

torch::Tensor NetworkInput(const lib::Level& picture) {
    const int w = picture.labels.Width();
    const int h = picture.labels.Height();
    // A side of 1000 becomes 1024 and one of 667 becomes 672; a multiple of 32 stays as it is.
    const int pw = (w + kSizeMultiple - 1) / kSizeMultiple * kSizeMultiple;
    const int ph = (h + kSizeMultiple - 1) / kSizeMultiple * kSizeMultiple;
    torch::Tensor input = torch::zeros({1, 4, ph, pw}, torch::kFloat32);
    const auto plane = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph);
    // The four channels lie one after another, each of pw * ph cells, so channel c starts at c *
    // plane. Rows are pw apart, not w, which leaves the padding at the right and bottom.
    const std::span<float> cells(input.data_ptr<float>(), 4 * plane);
    // The trimap's unknown as the training data encoded it, 128 of 255.
    constexpr float kUnknownValue = static_cast<float>(128.0 / 255.0);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(lib::Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) +
                                   static_cast<std::size_t>(x);
            // Red, green, blue from the planes' blue, green, red.
            for (std::size_t c = 0; c < 3; ++c) {
                // Maps 0, 0.5 and 1 to -1, 0 and 1, so the zero padding reads as mid-grey in the
                // colour channels.
                cells[c * plane + at] = (picture.colour[2 - c](x, y) - 0.5f) / 0.5f;
            }
            const Label l = picture.labels(x, y);
            // The trimap channel is not rescaled like the colours, so its zero padding reads as
            // background.
            cells[3 * plane + at] =
                l == kForeground ? 1.0f : (l == kBackground ? 0.0f : kUnknownValue);
        }
    }
    return input;
}

} // namespace velorin::net
