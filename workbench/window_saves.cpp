// SPDX-License-Identifier: MIT
// The saves: trimap, matte and cut-out, each written on the worker, the window busy meanwhile.
#include "fileio/file_dialogs.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>

namespace velorin::workbench {

// Each save command checks its preconditions on the window's thread, then hands StartSave a
// closure that writes the file and, where needed, a second one that updates the window afterwards.
// StartSave runs the first through m_Job and reports the outcome on the status bar, adding a
// message box on failure. The closures pass results through shared_ptr values. SaveTrimapNow
// bypasses all this and writes on the calling thread. Both trimap paths set m_SavedState after a
// successful write, which is what TrimapUnsaved compares.
std::string WorkbenchWindow::PictureFolder() const {
    return m_PicturePath.empty() ? std::string()
                                 : std::filesystem::path(m_PicturePath).parent_path().string();
}

// Keeps the picture's folder and swaps only the last extension: "/a/cat.v2.jpg" with "-trimap.png"
// gives "/a/cat.v2-trimap.png". Without a picture the suggestion is empty.
std::string WorkbenchWindow::DefaultName(const char* ending) const {
    if (m_PicturePath.empty()) {
        return {};
    }
    const std::filesystem::path picture(m_PicturePath);
    return (picture.parent_path() / (picture.stem().string() + ending)).string();
}

bool WorkbenchWindow::StartSave(const std::string& what, const std::string& path,
                                std::function<bool(std::string& reason)> write,
                                std::function<std::string()> note) {
    // Idle has already put the reason on the status bar, so the refusal needs no message here.
    if (!Idle()) {
        return false;
    }
    SetStatus("正在保存" + what + " " + FileName(path) + "…");
    auto outcome = std::make_shared<std::pair<bool, std::string>>(false, "");
    m_Job.Start(
        BackgroundJob::State::Saving,
        [write = std::move(write), outcome] {
            // Running out of memory becomes an ordinary failure with a reason, so the finish step
            // below reports it like any other.
            try {
                outcome->first = write(outcome->second);
            } catch (const std::bad_alloc&) {
                outcome->first = false;
                outcome->second = "内存不足。";
            }
        },
        [this, what, path, note = std::move(note), outcome] {
            // Called before the outcome is looked at, so it runs after a failed write too;
            // SaveCutout relies on this to keep its colours. Its text is used only on success.
            const std::string after = note ? note() : std::string();
            if (!outcome->first) {
                SetStatus("没有保存" + what + " " + FileName(path) + "。");
                Message("无法保存" + what + Quoted(path) + "：" + outcome->second);
                return;
            }
            SetStatus("已保存" + what + " " + FileName(path) + "。" + after);
        });
    return true;
}

bool WorkbenchWindow::SaveTrimap(const std::string& path) {
    if (!m_Ws.HasPicture()) {
        return false;
    }
    const GreyBytes trimap{m_Ws.m_Trimap, m_Ws.m_TrimapStride, m_Ws.m_Image->Width(),
                           m_Ws.m_Image->Height()};
    // The note callback is not told the outcome, so the write leaves it here; a write that throws
    // leaves it false.
    auto saved = std::make_shared<bool>(false);
    return StartSave(
        "三分图", path,
        [path, trimap, saved](std::string& reason) {
            return *saved = SaveTrimapPicture(path, trimap, reason);
        },
        [this, saved, state = m_Painter.History().State()] {
            if (*saved) {
                // The state was taken when the save was requested, so the mark names the trimap
                // handed to the writer, not whatever the history holds at the finish.
                m_SavedState = state;
                ShowTrimapState();
            }
            return std::string();
        });
}

std::string WorkbenchWindow::AskTrimapPath() {
    if (m_Options.TrimapSavePath) {
        return m_Options.TrimapSavePath(DefaultName("-trimap.png"));
    }
    std::int16_t index = 1;
    return API::ShowSaveDialog(this, kTrimapFilter, "保存三分图", index,
                               DefaultName("-trimap.png"));
}

// Here, not on the worker: what follows (closing, another picture) waits for it.
bool WorkbenchWindow::SaveTrimapNow() {
    const std::string path = AskTrimapPath();
    // Cancelling counts as not saved: MayDropTrimap then returns false and closeEvent keeps the
    // window open.
    if (path.empty()) {
        return false;
    }
    const GreyBytes trimap{m_Ws.m_Trimap, m_Ws.m_TrimapStride, m_Ws.m_Image->Width(),
                           m_Ws.m_Image->Height()};
    std::string reason;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    bool saved = false;
    // Catching here lets control reach restoreOverrideCursor, which must match the set above or
    // the busy cursor would stay.
    try {
        saved = SaveTrimapPicture(path, trimap, reason);
    } catch (const std::bad_alloc&) {
        reason = "内存不足。";
    }
    QApplication::restoreOverrideCursor();
    if (!saved) {
        SetStatus("没有保存三分图 " + FileName(path) + "。");
        Message("无法保存三分图" + Quoted(path) + "：" + reason);
        return false;
    }
    m_SavedState = m_Painter.History().State();
    ShowTrimapState();
    SetStatus("已保存三分图 " + FileName(path) + "。");
    return true;
}

bool WorkbenchWindow::SaveAlpha(const std::string& path) {
    // The order matters: Idle comes before the question, so nobody is asked about a stale matte
    // for a save that would be refused anyway.
    if (!m_Ws.HasPicture() || !HasMatte() || !Idle() ||
        (ResultStale() && !Question(kStaleSaveQuestion))) {
        return false;
    }
    const GreyBytes alpha{m_Matte, m_Ws.m_TrimapStride, m_Ws.m_Image->Width(),
                          m_Ws.m_Image->Height()};
    return StartSave(" Alpha", path, [path, alpha](std::string& reason) {
        return SaveAlphaPicture(path, alpha, reason);
    });
}

// The colours, when view 4 has not made them yet, are made by the same worker before the write.
bool WorkbenchWindow::SaveCutout(const std::string& path) {
    if (!m_Ws.HasPicture() || !HasMatte() || !Idle() ||
        (ResultStale() && !Question(kStaleSaveQuestion))) {
        return false;
    }
    const int width = m_Ws.m_Image->Width();
    const int height = m_Ws.m_Image->Height();
    // The worker fills this instead of m_Foreground, which is assigned only in the finish step on
    // the window's thread.
    auto made = std::make_shared<std::optional<Foreground>>();
    const bool needed = !m_Foreground;
    return StartSave(
        "抠图", path,
        [this, path, width, height, made, needed,
         estimate = m_Library.EstimateForeground()](std::string& reason) {
            if (needed) {
                *made = MakeForeground(estimate, m_Ws.m_Pristine, m_Matte, m_Ws.m_TrimapStride);
                if (!*made) {
                    reason = "内存不足。";
                    return false;
                }
            }
            const Foreground& fg = needed ? **made : *m_Foreground;
            const std::vector<std::uint8_t> rgba =
                CutoutRgba(fg.Colours, m_Matte, m_Ws.m_TrimapStride);
            return SaveRgbaPng(path, rgba, width, height, reason);
        },
        [this, made] {
            // Empty when the colours already existed or could not be made; m_Foreground is then
            // left as it was.
            if (*made) {
                m_Foreground = std::move(*made);
            }
            return ColourNote();
        });
}

} // namespace velorin::workbench
