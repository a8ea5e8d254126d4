// SPDX-License-Identifier: MIT
// Window load and unload, and LoadImageFile: the one way a picture enters the workspace.
#include "editor/workspace.h"

#include "editor/brush.h"

#include <exception>
#include <tuple>

namespace velorin::editor {

namespace {

constexpr int kDesignSrcLeft = 4;
constexpr int kDesignDestLeft = 622;
constexpr int kDesignTop = 6;
constexpr double kSrcCentreX = 305;
constexpr double kDestCentreX = 920;
constexpr double kCentreY = 305;

} // namespace

Workspace::Workspace(Hooks hooks, Colour boxBackground)
    : BoxBackground(boxBackground), m_Hooks(std::move(hooks)) {
    PicSrc.Left = kDesignSrcLeft;
    PicSrc.Top = kDesignTop;
    PicDest.Left = kDesignDestLeft;
    PicDest.Top = kDesignTop;
    for (PictureBox* box : {&PicSrc, &PicDest}) {
        // Without memory for the backing image the box shows nothing; the window still works.
        std::ignore = box->Backing.Resize(box->Width, box->Height, BoxBackground.Blue,
                                          BoxBackground.Green, BoxBackground.Red);
    }
}

void Workspace::Load(const std::string& programFolder) {
    m_ZoomFactor = 1.0;
    m_PenSize = 20;
    LoadImageFile(programFolder + "/1.jpg");
}

namespace {

// Moves and resizes a box in one step; its backing image takes the new size, cleared.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): placement as the toolkit takes it
[[nodiscard]] bool MoveBox(Workspace& ws, Box which, double left, double top, int width,
                           int height) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    PictureBox& box = which == Box::Src ? ws.PicSrc : ws.PicDest;
    if (!box.Backing.Resize(width, height, ws.BoxBackground.Blue, ws.BoxBackground.Green,
                            ws.BoxBackground.Red)) {
        return false;
    }
    box.Left = left;
    box.Top = top;
    box.Width = width;
    box.Height = height;
    if (ws.m_Hooks.Refresh) {
        ws.m_Hooks.Refresh(which);
    }
    return true;
}

} // namespace

void Workspace::LoadImageFile(const std::string& path) {
    // Every failure ends the load at its step with the one message; the steps done stay done.
    // m_Image is always left released then, so HasPicture() stays false until the next load.
    const auto fail = [this] {
        if (m_Image) {
            m_Image->DisposeResource();
        }
        if (m_Hooks.ShowError) {
            m_Hooks.ShowError(kLoadFailedText);
        }
    };
    try {
        if (!m_Image) {
            m_Image = std::make_unique<image::Cimage>();
        }
        image::Cimage& img = *m_Image;
        if (img.handle() != nullptr) {
            img.DisposeResource();
        }
        std::optional<image::Picture> picture;
        if (m_Hooks.DecodePicture) {
            picture = m_Hooks.DecodePicture(path);
        }
        if (!picture || !img.LoadPictureFromStdPicture(&*picture)) {
            return fail();
        }
        picture.reset(); // the decoded pixels are not needed once imported
        m_Pristine = img.Clone();
        if (m_Pristine.handle() == nullptr) {
            return fail();
        }
        int left = 0;
        int top = 0;
        API::FitSize(img.Width(), img.Height(), kBoxSize, kBoxSize, left, top, m_ShowWidth,
                     m_ShowHeight);
        if (!MoveBox(*this, Box::Src, kSrcCentreX - m_ShowWidth / 2.0,
                     kCentreY - m_ShowHeight / 2.0, m_ShowWidth, m_ShowHeight)) {
            return fail();
        }
        m_ZoomFactor = static_cast<double>(m_ShowWidth) / img.Width();
        RedrawSrc();
        if (!m_Result.CreateNewImage(img.Width(), img.Height())) {
            return fail();
        }
        m_Result.FillGray();
        m_TrimapStride = (img.Width() + 3) & ~3;
        std::vector<std::uint8_t> trimap(static_cast<std::size_t>(img.Height()) *
                                             static_cast<std::size_t>(m_TrimapStride),
                                         kTrimapUnknown);
        m_Trimap.swap(trimap);
        if (!MoveBox(*this, Box::Dest, kDestCentreX - m_ShowWidth / 2.0,
                     kCentreY - m_ShowHeight / 2.0, m_ShowWidth, m_ShowHeight)) {
            return fail();
        }
        RedrawDest();
        ScrollPen_Change();
    } catch (const std::exception&) {
        fail();
    }
}

void Workspace::Unload() {
    m_Result.DisposeResource();
    m_Pristine.DisposeResource();
    if (m_Image) {
        m_Image->DisposeResource();
    }
    m_Image.reset();
}

bool Workspace::HasPicture() const {
    if (!m_Image || m_Image->handle() == nullptr) {
        return false;
    }
    const image::Cimage& img = *m_Image;
    const auto same = [&img](const image::Cimage& other) {
        return other.handle() != nullptr && other.Width() == img.Width() &&
               other.Height() == img.Height() && other.Stride() == img.Stride();
    };
    return same(m_Pristine) && same(m_Result) && m_TrimapStride >= img.Width() &&
           m_Trimap.size() ==
               static_cast<std::size_t>(img.Height()) * static_cast<std::size_t>(m_TrimapStride);
}

void Workspace::RedrawSrc() {
    if (m_Image) {
        std::ignore = m_Image->Render(PicSrc.Backing.Dc(), 0, 0, m_ShowWidth, m_ShowHeight, 0, 0,
                                      m_Image->Width(), m_Image->Height());
    }
    if (m_Hooks.Refresh) {
        m_Hooks.Refresh(Box::Src);
    }
}

void Workspace::RedrawDest(bool clearFirst) {
    if (clearFirst) {
        PicDest.Backing.Clear(BoxBackground.Blue, BoxBackground.Green, BoxBackground.Red);
    }
    // The source size is the working image's, as every caller passes it; the two are equal
    // while a picture is loaded, and 0 (the buffer's own size) once it has been released.
    const int srcWidth = m_Image ? m_Image->Width() : 0;
    const int srcHeight = m_Image ? m_Image->Height() : 0;
    std::ignore = m_Result.Render(PicDest.Backing.Dc(), 0, 0, m_ShowWidth, m_ShowHeight, 0, 0,
                                  srcWidth, srcHeight);
    if (m_Hooks.Refresh) {
        m_Hooks.Refresh(Box::Dest);
    }
}

} // namespace velorin::editor
