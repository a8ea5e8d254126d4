// SPDX-License-Identifier: MIT
// The editor workspace of the main window as plain C++: image buffers, trimap, zoom, brush
// state and the models of the controls it drives. The Qt window mirrors these models and
// forwards its events here; everything the window must do in return goes through Hooks.
#pragma once

#include "image/cimage.h"
#include "image/gdi.h"
#include "image/picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velorin::editor {

inline constexpr const char* kLoadFailedText = "不支持的图像格式。";
inline constexpr int kBoxSize = 600;

struct Point {
    int x = 0;
    int y = 0;
};

// A picture box: placement in window pixels and its persistent backing image.
struct PictureBox {
    double Left = 0;
    double Top = 0;
    int Width = kBoxSize;
    int Height = kBoxSize;
    gdi::Surface Backing;
};

// The circle `Mouse`, in PicSrc pixels.
struct Circle {
    bool Visible = false;
    double Left = 298;
    double Top = 470;
    double Width = 40;
    double Height = 40;
};

enum class Box { Src, Dest };

// A colour as the backing images store it.
struct Colour {
    std::uint8_t Blue = 255;
    std::uint8_t Green = 255;
    std::uint8_t Red = 255;
};

struct Hooks {
    // Decodes a picture file; nullopt when it is missing or not a decodable picture.
    std::function<std::optional<image::Picture>(const std::string& path)> DecodePicture;
    // The one error message box (error icon, caption "Velorin"); tests replace it.
    std::function<void(const std::string& text)> ShowError;
    // A box's placement or backing image changed: show it.
    std::function<void(Box box)> Refresh;
    std::function<void()> CircleChanged;
    std::function<void(const std::string& text)> SetPenLabel;
    // The stroke-end snapshot of m_Result; a no-op by default.
    std::function<void(const image::Cimage& result)> StrokeEnd;
};

class Workspace {
public:
    // boxBackground is the window colour both picture boxes show before anything is drawn.
    explicit Workspace(Hooks hooks = {}, Colour boxBackground = {});

    // Window load event: zoom 1.0, pen 20, then the start-up picture from programFolder.
    void Load(const std::string& programFolder);
    void LoadImageFile(const std::string& path);
    void Unload();

    // True while m_Image holds an image and m_Pristine, m_Result and m_Trimap match it: the
    // brush, the run and the save act only then. A failed load leaves it false.
    bool HasPicture() const;
    // After a failed load has released m_Image while m_Pristine, m_Result and m_Trimap are whole
    // and agree in size, rebuilds m_Image as m_Pristine tinted from the trimap by the brush's
    // pixel rule, so the painting so far can go on, run and be saved. True when HasPicture().
    bool RestoreImage();

    // Brush (display coordinates in, image pixels out).
    int ToImageX(int x) const;
    int ToImageY(int y) const;
    void PaintDisc(int cx, int cy, int radius);
    void PaintStroke(Point from, Point to, int radius);
    // Replaces the whole trimap by marks (0 background, 255 foreground, else unknown), the
    // tints following; marks covers the picture with marksStride bytes a row. False, with
    // nothing changed, without a picture or when marks is too small.
    [[nodiscard]] bool ReplaceTrimap(std::span<const std::uint8_t> marks, int marksStride);

    // Pointer over PicSrc: button codes 1 left, 2 right, 4 middle (a move passes the sum held).
    void PicSrc_MouseDown(int button, int shift, float x, float y);
    void PicSrc_MouseMove(int button, int shift, float x, float y);
    void PicSrc_MouseUp(int button, int shift, float x, float y);
    void ScrollPen_Change();
    void ScrollPen_Scroll();

    // Redraw helpers shared by the commands.
    void RedrawSrc();
    void RedrawDest(bool clearFirst = false);

    // Workspace fields.
    double m_ZoomFactor = 1.0;
    std::unique_ptr<image::Cimage> m_Image = std::make_unique<image::Cimage>();
    image::Cimage m_Pristine;
    image::Cimage m_Result;
    std::vector<std::uint8_t> m_Trimap;
    int m_TrimapStride = 0;
    int m_ShowWidth = 0;
    int m_ShowHeight = 0;
    int m_LastX = 0;
    int m_LastY = 0;
    int m_CurX = 0;
    int m_CurY = 0;
    int m_Button = 0;
    int m_PenSize = 0;

    // Control models.
    PictureBox PicSrc;
    PictureBox PicDest;
    Circle Mouse;
    Colour BoxBackground;
    int ScrollPenValue = 10;
    bool ChkErase = false;
    std::string LblPen = "10";

    Hooks m_Hooks;
};

struct Canvas;

// The area that the working image, the untouched image and the trimap all cover, so that
// buffers of disagreeing sizes can never be read or written past their ends.
Canvas CanvasOf(Workspace& ws);

} // namespace velorin::editor

namespace API {

// Fits width x height into the box, never enlarging; outputs left, top, fitted width, height.
// Throws std::overflow_error when a scaled side leaves the 16-bit range.
void FitSize(int width, int height, int boxWidth, int boxHeight, int& left, int& top,
             int& fittedWidth, int& fittedHeight);

} // namespace API
