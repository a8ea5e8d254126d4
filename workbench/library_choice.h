// SPDX-License-Identifier: MIT
// The libraries the workbench offers: the classical and the learned one from the program's own
// folder, or any other file with the entry point; and what two mattes of one trimap differ by.
#pragma once

#include "image/cimage.h"
#include "matting/library_binding.h"

#include <cstdint>
#include <span>
#include <string>

namespace velorin::workbench {

inline constexpr const char* kNetLibraryFileName = "libVelorinNet.so";

enum class LibraryKind { Classical, Net, Other };

// What the menu calls a kind ("经典", "神经网络", "其他").
const char* KindName(LibraryKind kind);

// The file of a kind in folder; "" for Other.
std::string LibraryFile(LibraryKind kind, const std::string& folder);

// Which kind a path names: one of folder's two files (by their absolute, normal form), else
// Other; an empty path is the classical library, as the command line takes it.
LibraryKind KindOf(const std::string& path, const std::string& folder);

// Why the library at path did not load, in the interface's language.
std::string LoadFailureText(matting::LoadFailure failure, const std::string& path);

// How two mattes of the same size differ.
struct MatteDifference {
    long long Pixels = 0;    // pixels whose values differ
    long long FirstMore = 0; // ... of them where the first is higher
    int Largest = 0;         // the largest |a - b|
    double Mean = 0;         // the mean |a - b| over all pixels, 8-bit steps
};

// out (already of the mattes' size) shows a - b: black where equal, red by how much the first
// is higher, blue by how much the second is; returns the figures.
MatteDifference ShowDifference(std::span<const std::uint8_t> first,
                               std::span<const std::uint8_t> second, int stride,
                               image::Cimage& out);

} // namespace velorin::workbench
