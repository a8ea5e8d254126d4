// SPDX-License-Identifier: MIT
#include "editor/picture_view.h"

#include "image/rounding.h"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace velorin::editor {

namespace {

// Far outside the box is as good as just outside it, and keeps the casts in range.
constexpr double kFar = 1e6;

} // namespace

// Tests each flag on its own, so the same function serves a single button and a held set: left and
// middle together give 5, and a button outside these three gives 0.
int ButtonCode(Qt::MouseButtons buttons) {
    int code = 0;
    if (buttons & Qt::LeftButton) {
        code |= 1;
    }
    if (buttons & Qt::RightButton) {
        code |= 2;
    }
    if (buttons & Qt::MiddleButton) {
        code |= 4;
    }
    return code;
}

int ShiftCode(Qt::KeyboardModifiers modifiers) {
    int code = 0;
    if (modifiers & Qt::ShiftModifier) {
        code |= 1;
    }
    if (modifiers & Qt::ControlModifier) {
        code |= 2;
    }
    if (modifiers & Qt::AltModifier) {
        code |= 4;
    }
    return code;
}

PictureView::PictureView(const gdi::Surface& backing, QWidget* parent)
    : QWidget(parent), m_Backing(backing) {
    // The toolkit clears to the window colour; paintEvent only shows the backing image.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is held, and hovering would emit no
    // PointerMoved.
    setMouseTracking(true);
}

void PictureView::paintEvent(QPaintEvent*) {
    const gdi::Bitmap& bits = m_Backing.Pixels();
    if (bits.Width <= 0 || bits.Height <= 0) {
        return;
    }
    // QImage wraps the backing bytes without copying them, so they must stay in place until
    // drawImage returns; the stride is passed because Qt would otherwise assume its own row
    // alignment.
    const QImage image(bits.Data(), bits.Width, bits.Height, bits.Stride, QImage::Format_BGR888);
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

void PictureView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit PointerPressed(ButtonCode(event->button()), ShiftCode(event->modifiers()),
                        static_cast<float>(p.x()), static_cast<float>(p.y()));
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    // A move has no button of its own, so the held set is sent, 0 when hovering; press and release
    // send the one button that changed.
    emit PointerMoved(ButtonCode(event->buttons()) & 7, ShiftCode(event->modifiers()),
                      static_cast<float>(p.x()), static_cast<float>(p.y()));
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit PointerReleased(ButtonCode(event->button()), ShiftCode(event->modifiers()),
                         static_cast<float>(p.x()), static_cast<float>(p.y()));
}

CircleShape::CircleShape(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CircleShape::Place(double left, double top, double width, double height) {
    const auto snap = [](double v) {
        // NaN would pass through clamp and a huge double cannot be cast to int, hence both guards.
        // Floor rather than a plain cast keeps negatives going down: -3.2 becomes -4, not -3.
        return std::isfinite(v) ? static_cast<int>(std::floor(std::clamp(v, -kFar, kFar))) : 0;
    };
    const auto extent = [](double v) {
        return std::isfinite(v) && v > 0 ? RoundHalfEven(std::min(v, kFar)) : 0;
    };
    setGeometry(snap(left), snap(top), extent(width), extent(height));
}

void CircleShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(QColor(0, 0, 192), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past its rectangle's right and bottom, so the
    // rectangle shrinks by one to stay inside the widget.
    painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
}

} // namespace velorin::editor
