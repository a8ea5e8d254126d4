// SPDX-License-Identifier: MIT
// The two places that write m_Result: the save-trimap command and the stroke-end snapshot.
// Both take their dialog and message box as functions, so they run headless.
#pragma once

#include "image/cimage.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velorin::fileio {

inline constexpr const char* kSaveFilter = "BMP Images|*.bmp";
inline constexpr const char* kSaveTitle = "保存图像";
inline constexpr const char* kSaveFailedText = "无法保存文件。";

// Arguments as API::ShowSaveDialog without the owner; "" when the user cancels.
using SaveDialogFn =
    std::function<std::string(const std::string& filter, const std::string& title,
                              std::int16_t& filterIndex, const std::string& initialDir)>;
using ShowErrorFn = std::function<void(const std::string& text)>;

// Asks for a name, turns result into the grey trimap and writes it as BMP under exactly the
// name the dialog returned (the dialog adds ".bmp" and asks before replacing). A failed write
// is reported through showError. Does nothing, not even the dialog, when result has no
// pixels or the trimap does not cover it. True when a file was written.
bool SaveTrimap(image::Cimage& result, std::span<const std::uint8_t> trimap, int trimapStride,
                const SaveDialogFn& dialog, const ShowErrorFn& showError);

// Snapshots kept in the folder: the newest this many files and bytes in all, whichever is
// reached first; a stroke every few seconds on a large picture would fill the disk otherwise.
struct SnapshotCaps {
    std::size_t MaxFiles = 50;
    std::uintmax_t MaxBytes = 1'000'000'000;
};

// True for a name the snapshot sequence can produce: the text NextName() gives for some
// number k / 2^24, and nothing else, so no other file in the folder is ever removed.
bool IsSnapshotName(std::string_view name);

// Removes the oldest snapshot files of folder (by modification time) beyond the newest
// caps, whichever is reached first; the file named keep, the snapshot just written, always
// stays. A snapshot's part-written file older than a minute (a bench killed mid-write) goes too.
// Silent on failure.
void PruneSnapshots(const std::filesystem::path& folder, std::string_view keep, SnapshotCaps caps);

// Snapshot names: a generator that starts from the same state in every run, so two runs
// write the same sequence of names.
class StrokeSnapshot {
public:
    explicit StrokeSnapshot(SnapshotCaps caps = {}) : m_Caps(caps) {}

    // Next number from [0, 1), single precision.
    float NextNumber();
    // The number's shortest round-trip decimal text, fixed notation, then ".bmp".
    std::string NextName();
    // Writes result under the next name into SnapshotFolder(), then prunes the folder to the
    // caps; silent on failure.
    void Take(const image::Cimage& result);

private:
    std::uint32_t m_State = 0x2545F491u;
    SnapshotCaps m_Caps;
};

// $XDG_STATE_HOME/velorin/snapshots, else ~/.local/state/velorin/snapshots; missing folders
// are created owner-only (0700). "" when there is no home or a folder cannot be made.
std::string SnapshotFolder();

} // namespace velorin::fileio
