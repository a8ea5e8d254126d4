// SPDX-License-Identifier: MIT
// Small helpers shared by the workbench window's files: texts naming files and sizes, Qt
// children, one-fact tool results.
#pragma once

#include "editor/paint_tool.h"
#include "libvelorin/velorin.h"

#include <filesystem>
#include <string>
#include <utility>

#include <QString>

namespace velorin::workbench {

inline constexpr int kPenStart = 20; // the brush radius at start, image pixels
// One entry for both, so a typed ".bmp" is kept and a bare name gets ".png".
inline constexpr const char* kTrimapFilter = "PNG 或 BMP 图像|*.png;*.bmp";

// Every format this Qt reads, for the open dialogs; patterns match in any letter case.
std::string PictureFilter();

// Every child is owned by its Qt parent.
template <class W, class... Args> W* Child(Args&&... args) {
    return new W(std::forward<Args>(args)...); // NOLINT(cppcoreguidelines-owning-memory)
}

inline QString Qt8(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

inline std::string Quoted(const std::string& path) {
    return "“" + FileName(path) + "”";
}

inline std::string SizeText(int width, int height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

// A return of 1 says nothing was marked: no matte, as a failure leaves none.
inline bool IsResult(int returned) {
    return returned >= 0 && returned != VELORIN_NOTHING_KNOWN;
}

// A tool result saying just this one thing.
inline editor::ToolResult Only(bool editor::ToolResult::*what) {
    editor::ToolResult result;
    result.*what = true;
    return result;
}

} // namespace velorin::workbench
