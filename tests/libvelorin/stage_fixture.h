// SPDX-License-Identifier: MIT
// Small random pictures for the tests of the library's stages against their references.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/plane.h"
#include "libvelorin/pyramid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace velorin::test {

// A 24-bit picture (blue, green, red) and its trimap (0, 128, 255), owned, with the library's
// view of them.
struct Picture24 {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> trimap;

    lib::Input View() const {
        lib::Input in;
        in.pixels = pixels;
        in.trimap = trimap;
        in.width = width;
        in.height = height;
        in.stride = 3 * static_cast<std::ptrdiff_t>(width);
        in.trimapStride = width;
        return in;
    }

    std::uint8_t& Trimap(int x, int y) {
        return trimap[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }

    std::uint8_t Channel(int x, int y, std::size_t k) const {
        return pixels[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) +
                      k];
    }
};

// Colours within `spread` of mid grey (8-bit units); each pixel known with the chance `known`,
// then foreground or background alike.
inline Picture24 RandomPicture(int width, int height, double known, int spread, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> colour(128 - spread, 127 + spread);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Picture24 p;
    p.width = width;
    p.height = height;
    const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    p.pixels.resize(3 * n);
    p.trimap.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            p.pixels[3 * i + k] = static_cast<std::uint8_t>(colour(rng));
        }
        const double u = unit(rng);
        p.trimap[i] = u < known / 2 ? 255 : (u < known ? 0 : 128);
    }
    return p;
}

// The trimap's labels of the whole picture.
inline lib::Plane<lib::Label> TrimapLabels(const Picture24& p) {
    const lib::Input in = p.View();
    lib::Plane<lib::Label> labels(p.width, p.height);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            labels(x, y) = in.TrimapLabel(x, y);
        }
    }
    return labels;
}

// A level of random colours in [lo, lo + range), each pixel unknown with the chance `unknown`,
// else foreground or background; weight and target of unknown pixels random and positive.
inline lib::Level RandomLevel(int width, int height, double unknown, float lo, float range,
                              unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    lib::Level level;
    for (auto& plane : level.colour) {
        plane.Reset(width, height);
    }
    level.labels.Reset(width, height);
    level.weight.Reset(width, height);
    level.target.Reset(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (auto& plane : level.colour) {
                plane(x, y) = lo + range * unit(rng);
            }
            const float u = unit(rng);
            const bool isUnknown = u < unknown;
            level.labels(x, y) =
                isUnknown ? lib::kUnknown
                          : (u < (1.0f + static_cast<float>(unknown)) / 2 ? lib::kForeground
                                                                          : lib::kBackground);
            level.weight(x, y) = isUnknown ? 0.01f + unit(rng) : 0.0f;
            level.target(x, y) = isUnknown ? level.weight(x, y) * unit(rng) : 0.0f;
        }
    }
    return level;
}

} // namespace velorin::test
