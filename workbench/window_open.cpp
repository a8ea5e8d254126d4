// SPDX-License-Identifier: MIT
// Pictures, trimaps and ground truth from files and drops.
#include "fileio/picture_loader.h"
#include "workbench/pane_view.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <functional>
#include <iterator>
#include <utility>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace velorin::workbench {

bool WorkbenchWindow::OpenPicture(const std::string& path) {
    if (!Idle()) {
        return false;
    }
    std::string reason;
    std::optional<image::Picture> picture =
        fileio::DecodePicture(path, reason, m_Screen, fileio::Orientation::AsTagged);
    if (!picture) {
        Message("无法打开图像" + Quoted(path) + "：" + reason);
        return false;
    }
    if (!MayDropTrimap()) {
        return false;
    }
    m_Decoded = std::move(picture);
    m_Ws.LoadImageFile(path);
    m_Decoded.reset();
    m_Matte.clear();
    m_RunProblem.clear();
    m_Truth.reset();
    m_Foreground.reset();
    if (!m_Ws.HasPicture()) {
        // Decoded already, so only memory can have failed the load.
        m_PicturePath.clear();
        PictureChanged();
        Message("无法打开图像" + Quoted(path) + "：内存不足。");
        return false;
    }
    m_PicturePath = path;
    m_CaseIndex.reset(); // a case's own open sets it again
    PictureChanged();
    SetStatus("已打开 " + FileName(path) + "（" +
              SizeText(m_Ws.m_Image->Width(), m_Ws.m_Image->Height()) + "）。");
    return true;
}

void WorkbenchWindow::PictureChanged() {
    const bool has = m_Ws.HasPicture();
    SetTintHidden(m_TintHidden);
    // A new picture (or none) is shown fitted, with a history of its own, its blank trimap
    // nothing to lose.
    m_Transform.SetPicture(has ? m_Ws.m_Image->Width() : 0, has ? m_Ws.m_Image->Height() : 0);
    m_Painter.Reset();
    m_SavedState = m_Painter.History().State();
    m_HasComparison = false; // of another picture
    ShowZoom();
    m_ResultView->update();
    RefreshResult();
    UpdateActions();
    ShowTrimapState();
}

std::optional<GreyPicture> WorkbenchWindow::LoadSameSize(const std::string& path, const char* what,
                                                         bool withUnit) {
    if (!Idle()) {
        return std::nullopt;
    }
    if (!m_Ws.HasPicture()) {
        Message("请先打开图像。");
        return std::nullopt;
    }
    std::string reason;
    std::optional<GreyPicture> grey = LoadGreyPicture(path, reason, withUnit);
    if (!grey) {
        Message("无法打开" + std::string(what) + Quoted(path) + "：" + reason);
        return std::nullopt;
    }
    const int width = m_Ws.m_Image->Width();
    const int height = m_Ws.m_Image->Height();
    if (grey->Width != width || grey->Height != height) {
        Message(what + Quoted(path) + "的大小是 " + SizeText(grey->Width, grey->Height) +
                "，图像是 " + SizeText(width, height) + "，没有载入。");
        return std::nullopt;
    }
    return grey;
}

bool WorkbenchWindow::ApplyTrimap(const GreyPicture& grey, const std::string& path) {
    if (!grey.Grey) {
        Message("三分图" + Quoted(path) + "不是灰度图像（0 背景，255 前景，其余未知），没有载入。");
        return false;
    }
    const editor::PixelRect changed = m_Painter.ReplaceTrimap(grey.Values, grey.Stride);
    if (changed.Empty()) {
        return false;
    }
    m_SavedState = m_Painter.History().State(); // the file holds it
    AfterStep(changed, false); // one undo step; a load is no stroke, so no live run
    SetStatus("已载入三分图 " + FileName(path) + "。");
    return true;
}

bool WorkbenchWindow::OpenTrimap(const std::string& path) {
    const std::optional<GreyPicture> grey = LoadSameSize(path, "三分图");
    return grey && ApplyTrimap(*grey, path);
}

bool WorkbenchWindow::OpenTruth(const std::string& path) {
    // Decoded once, its size checked on what is used: the file may change meanwhile. Values
    // as velorin-matte reads them (16-bit grey keeps its precision), so the scores are the
    // tool's for the same files.
    std::optional<GreyPicture> grey = LoadSameSize(path, "真值 Alpha", true);
    if (!grey) {
        return false;
    }
    if (!grey->Grey) {
        Message("真值 Alpha" + Quoted(path) + "不是灰度图像，没有载入。");
        return false;
    }
    matting::GreyPlane truth{grey->Width, grey->Height, std::move(grey->Unit)};
    m_Truth = std::move(truth);
    SetStatus("已载入真值 Alpha " + FileName(path) + "，处理后显示误差。");
    return true;
}

void WorkbenchWindow::OpenFiles(const std::vector<std::string>& files) {
    const std::function<bool(const std::string&)> steps[] = {
        [this](const std::string& p) { return OpenPicture(p); },
        [this](const std::string& p) { return OpenTrimap(p); },
        [this](const std::string& p) { return OpenTruth(p); }};
    for (std::size_t i = 0; i < files.size() && i < std::size(steps); ++i) {
        if (!steps[i](files[i])) {
            return;
        }
    }
}

void WorkbenchWindow::DropFile(const std::string& path) {
    if (!Idle()) {
        return;
    }
    if (m_Ws.HasPicture()) {
        std::string reason;
        const std::optional<GreyPicture> grey = LoadGreyPicture(path, reason);
        if (!grey) {
            Message("无法打开图像" + Quoted(path) + "：" + reason);
            return;
        }
        if (grey->Grey && grey->Width == m_Ws.m_Image->Width() &&
            grey->Height == m_Ws.m_Image->Height() && Question("作为三分图载入？")) {
            ApplyTrimap(*grey, path);
            return;
        }
    }
    OpenPicture(path);
}

namespace {

std::string FirstLocalFile(const QMimeData* mime) {
    if (mime == nullptr) {
        return {};
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            return QFile::encodeName(url.toLocalFile()).toStdString();
        }
    }
    return {};
}

} // namespace

void WorkbenchWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!FirstLocalFile(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void WorkbenchWindow::dropEvent(QDropEvent* event) {
    const std::string path = FirstLocalFile(event->mimeData());
    if (path.empty()) {
        return;
    }
    event->acceptProposedAction();
    // Questions and message boxes come after the drop has ended, not inside it.
    QTimer::singleShot(0, this, [this, path] { DropFile(path); });
}

} // namespace velorin::workbench
