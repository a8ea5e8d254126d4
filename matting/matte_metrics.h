// SPDX-License-Identifier: MIT
// The four standard matte errors over a trimap's unknown pixels (any value but 0 and 255), with
// alpha in [0, 1]. Images are packed rows, width * height values, row 0 on top. The work is
// shared among OpenMP's threads; the figures never depend on how many there are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velorin::matting {

struct MatteErrors {
    double sad = 0;  // sum |a - gt| / 1000
    double mse = 0;  // mean (a - gt)^2; 0 when nothing is unknown
    double grad = 0; // sum (|grad a| - |grad gt|)^2 / 1000
    double conn = 0; // sum |phi(a) - phi(gt)| / 1000
};

struct GreyPlane {
    int width = 0;
    int height = 0;
    std::vector<double> values; // width * height
};

inline bool IsUnknown(std::uint8_t trimapValue) {
    return trimapValue != 0 && trimapValue != 255;
}

// Magnitude of the first-derivative-of-Gaussian gradient: 2-D kernels of half size
// ceil(sigma * sqrt(-2 ln(sqrt(2 pi) sigma 0.01))) normalised to unit L2 norm, replicated border.
std::vector<double> GradientMagnitude(const GreyPlane& a, double sigma = 1.4);

// Each pixel's connectivity level: the highest threshold (step 0.1) at which it still lies in the
// largest 4-connected component of (a >= t) & (gt >= t); 1 if it does at every threshold.
std::vector<double> ConnectivityLevels(const GreyPlane& a, const GreyPlane& gt);

// a, gt and trimap have the same size (trimap packed as width * height bytes).
MatteErrors ScoreMatte(const GreyPlane& a, const GreyPlane& gt,
                       std::span<const std::uint8_t> trimap);

// "sad S  mse M  grad G  conn C" with 4, 6, 4 and 4 decimals: the line every program prints.
std::string ErrorsText(const MatteErrors& errors);

} // namespace velorin::matting
