// SPDX-License-Identifier: MIT
#include "matting/matte_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>

namespace velorin::matting {

namespace {

// The casts come before the multiplication so that a large image's offset is not computed in int.
// x and y must already be inside the image, since a negative value would turn into a huge offset.
std::size_t Index(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
}

// Correlation with a 1-D kernel along x or y; coordinates outside repeat the edge pixel.
GreyPlane Correlate1D(const GreyPlane& plane, const std::vector<double>& kernel, bool alongX) {
    const int width = plane.width;
    const int height = plane.height;
    const std::vector<double>& in = plane.values;
    // The kernel's middle element sits on the pixel, so the length must be odd for equal reach on
    // both sides. At x = 0 with half 4, offsets -4 to 0 all read pixel 0.
    const int half = static_cast<int>(kernel.size() / 2);
    // The sums go to a separate plane because later pixels still need their neighbours' unfiltered
    // values.
    GreyPlane result{width, height, std::vector<double>(in.size())};
    std::vector<double>& out = result.values;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (std::size_t j = 0; j < kernel.size(); ++j) {
                const int k = static_cast<int>(j) - half;
                const int sx = alongX ? std::clamp(x + k, 0, width - 1) : x;
                const int sy = alongX ? y : std::clamp(y + k, 0, height - 1);
                sum += kernel[j] * in[Index(sx, sy, width)];
            }
            out[Index(x, y, width)] = sum;
        }
    }
    return result;
}

// The largest 4-connected component of mask; of equal sizes the one met first in row order.
std::vector<bool> LargestComponent(const std::vector<bool>& mask, int width, int height) {
    // 0 means not visited yet; components are numbered from 1.
    std::vector<int> label(mask.size(), 0);
    std::vector<std::size_t> stack;
    int best = 0;
    std::size_t bestSize = 0;
    int next = 0;
    for (std::size_t start = 0; start < mask.size(); ++start) {
        if (!mask[start] || label[start] != 0) {
            continue;
        }
        ++next;
        std::size_t size = 0;
        label[start] = next;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            ++size;
            const int x = static_cast<int>(i % static_cast<std::size_t>(width));
            const int y = static_cast<int>(i / static_cast<std::size_t>(width));
            const int nx[4] = {x - 1, x + 1, x, x};
            const int ny[4] = {y, y, y - 1, y + 1};
            for (int n = 0; n < 4; ++n) {
                // This must precede Index: x = width would otherwise land on the first pixel of
                // the next row and join regions that do not touch.
                if (nx[n] < 0 || nx[n] >= width || ny[n] < 0 || ny[n] >= height) {
                    continue;
                }
                const std::size_t j = Index(nx[n], ny[n], width);
                if (mask[j] && label[j] == 0) {
                    // Labelling on push, not on pop, keeps a pixel with several labelled
                    // neighbours from being stacked and counted twice.
                    label[j] = next;
                    stack.push_back(j);
                }
            }
        }
        // Strictly greater, so a later component of equal size does not displace the earlier one.
        if (size > bestSize) {
            bestSize = size;
            best = next;
        }
    }
    std::vector<bool> largest(mask.size(), false);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // With an empty mask best stays 0 and so does every label; without the first test the
        // whole image would count as the component.
        largest[i] = best != 0 && label[i] == best;
    }
    return largest;
}

} // namespace

std::vector<double> GradientMagnitude(const GreyPlane& a, double sigma) {
    const double epsilon = 1e-2;
    // This is the distance at which the Gaussian has dropped to epsilon. For sigma 1.4 it is about
    // 3.62, so half is 4 and the kernels have 9 values. sigma must be positive and below about
    // 39.9, where the logarithm reaches 0 and no usable kernel is left.
    const int half = static_cast<int>(std::ceil(
        sigma * std::sqrt(-2 * std::log(std::sqrt(2 * std::numbers::pi) * sigma * epsilon))));
    std::vector<double> g;
    std::vector<double> dg;
    for (int u = -half; u <= half; ++u) {
        const double gu =
            std::exp(-u * u / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * std::numbers::pi));
        g.push_back(gu);
        // The derivative of the Gaussian at u, made from the value just computed.
        dg.push_back(-u * gu / (sigma * sigma));
    }
    // The 2-D kernel outer(g, dg) has L2 norm |g| * |dg|.
    double gg = 0;
    double dd = 0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        gg += g[i] * g[i];
        dd += dg[i] * dg[i];
    }
    // Both 2-D kernels share this norm, being transposes of each other. Filtering is linear, so
    // dividing the results below by it equals normalising the kernels first.
    const double norm = std::sqrt(gg * dd);
    // outer(g, dg) smooths along y and differentiates along x; its transpose the other way.
    const std::vector<double> gx = Correlate1D(Correlate1D(a, dg, true), g, false).values;
    const std::vector<double> gy = Correlate1D(Correlate1D(a, g, true), dg, false).values;
    std::vector<double> magnitude(a.values.size());
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
        magnitude[i] = std::hypot(gx[i] / norm, gy[i] / norm);
    }
    return magnitude;
}

std::vector<double> ConnectivityLevels(const GreyPlane& a, const GreyPlane& gt) {
    const int steps = 10;
    const double step = 0.1;
    // -1 marks a pixel that has been in the largest component at every threshold so far; real
    // levels are never negative, so the exact comparison below is sound.
    std::vector<double> level(a.values.size(), -1.0);
    std::vector<bool> mask(a.values.size());
    for (int k = 1; k <= steps; ++k) {
        // k * step, not a running sum, so the thresholds are the same doubles as 0.1 * k.
        const double t = k * step;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            mask[i] = a.values[i] >= t && gt.values[i] >= t;
        }
        const std::vector<bool> omega = LargestComponent(mask, a.width, a.height);
        for (std::size_t i = 0; i < level.size(); ++i) {
            // Only the first loss counts: a pixel that returns when another region becomes the
            // largest keeps its level. With a = 0.55 and gt = 0.80, a pixel connected until then
            // drops out at k = 6 and gets 0.5; one missing at k = 1 gets 0.
            if (level[i] == -1.0 && !omega[i]) {
                level[i] = (k - 1) * step;
            }
        }
    }
    std::replace(level.begin(), level.end(), -1.0, 1.0);
    return level;
}

MatteErrors ScoreMatte(const GreyPlane& a, const GreyPlane& gt,
                       std::span<const std::uint8_t> trimap) {
    const double theta = 0.15;
    // Gradients and levels are computed over the whole image before the trimap selects pixels,
    // because known neighbours influence the values at unknown ones.
    const std::vector<double> gradA = GradientMagnitude(a);
    const std::vector<double> gradGt = GradientMagnitude(gt);
    const std::vector<double> level = ConnectivityLevels(a, gt);
    const auto phi = [theta](double x, double l) {
        const double d = x - l;
        // An excess over the level of less than theta counts as fully connected. At level 0.5,
        // alpha 0.55 gives 1 and alpha 0.80 gives 0.70, so that pair adds 0.30 to conn.
        return d >= theta ? 1 - d : 1.0;
    };
    MatteErrors e;
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        if (!IsUnknown(trimap[i])) {
            continue;
        }
        ++unknown;
        const double d = a.values[i] - gt.values[i];
        e.sad += std::abs(d);
        e.mse += d * d;
        const double dGrad = gradA[i] - gradGt[i];
        e.grad += dGrad * dGrad;
        e.conn += std::abs(phi(a.values[i], level[i]) - phi(gt.values[i], level[i]));
    }
    e.sad /= 1000;
    // Only mse is a mean; the other three are scaled sums and grow with the unknown area. Ten
    // unknown pixels each off by 0.5 give sad 0.005 but mse 0.25.
    e.mse = unknown > 0 ? e.mse / static_cast<double>(unknown) : 0.0;
    e.grad /= 1000;
    e.conn /= 1000;
    return e;
}

std::string ErrorsText(const MatteErrors& errors) {
    std::array<char, 192> line{};
    // snprintf cuts off at the array's size and still ends the text with a zero, which the
    // conversion to a string below relies on.
    std::snprintf(line.data(), line.size(), "sad %.4f  mse %.6f  grad %.4f  conn %.4f", errors.sad,
                  errors.mse, errors.grad, errors.conn);
    return line.data();
}

} // namespace velorin::matting
