// SPDX-License-Identifier: MIT
#include "workbench/pane_view.h"

#include "editor/picture_view.h"
#include "editor/view_render.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

namespace velorin::workbench {

namespace {

// Setters store what to show and ask Qt for a repaint of the area touched; the drawing itself
// happens later in paintEvent. That renders the exposed part of the picture into m_Screen, copies
// it to the widget and lays circle, outline and note over it in that order. resizeEvent replaces
// m_Screen, so its pixels match the pane's one to one. Transform and picture are only referred to,
// so a change in either shows up only once a repaint is asked for. Input handlers change nothing
// but focus and the Space flag, and emit signals.
const QColor kPaneColour(64, 64, 64);
const QColor kCircleColour(0, 0, 192);
const QColor kOutlineColour(255, 255, 0);
const QColor kNoteColour(160, 40, 0, 220);
constexpr double kNotch = 120; // wheel eighths of a degree per notch

float Coordinate(double v) {
    return static_cast<float>(v);
}

} // namespace

PaneView::PaneView(const editor::ViewTransform& view, QWidget* parent)
    : QWidget(parent), m_View(view) {
    setMinimumSize(160, 120);
    // Without tracking, Qt reports moves only while a button is down, so hovering would emit no
    // PointerMoved.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Qt no longer clears the background, so paintEvent must cover every exposed pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaneView::SetPicture(const image::Cimage* picture) {
    m_Picture = picture;
    update();
}

void PaneView::SetPlaceholder(const QString& text) {
    m_Placeholder = text;
    update();
}

void PaneView::SetNote(const QString& text) {
    if (text != m_Note) {
        m_Note = text;
        update(); // the picture under a note that goes is drawn anew
    }
}

QRect PaneView::NoteRect() const {
    // The 8 extra pixels leave 4 above and 4 below the centred text.
    return {0, 0, width(), fontMetrics().height() + 8};
}

void PaneView::SetCircle(double x, double y, double radius) {
    // The old place is taken before the fields change, so the repaint wipes the old circle as well
    // as drawing the new one.
    const QRect before = CircleRect();
    m_CircleX = x;
    m_CircleY = y;
    m_CircleRadius = radius;
    update(before.united(CircleRect()));
}

void PaneView::SetOutline(const std::vector<editor::Vertex>& outline) {
    const QRect before = OutlineRect();
    m_Outline = outline;
    update(before.united(OutlineRect()));
}

void PaneView::UpdateImageRect(const editor::PixelRect& changed) {
    const editor::PixelRect r = m_View.ScreenRectOf(changed);
    if (!r.Empty()) {
        update(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
    }
}

QRect PaneView::CircleRect() const {
    // Written as a negation so that a NaN radius counts as hidden too.
    if (!(m_CircleRadius > 0)) {
        return {};
    }
    // The cap keeps a huge radius within int coordinates; the 2 extra pixels cover the pen and its
    // soft edge. Radius 10 at (50, 50) gives a 24-pixel square from (38, 38).
    const double r = std::min(m_CircleRadius, 1e5) + 2;
    return QRectF(m_CircleX - r, m_CircleY - r, 2 * r, 2 * r).toAlignedRect();
}

QRect PaneView::OutlineRect() const {
    if (m_Outline.empty()) {
        return {};
    }
    // The outline is thin and short-lived: redraw the pane.
    return rect();
}

void PaneView::resizeEvent(QResizeEvent*) {
    // The new image's pixels are uninitialised until paintEvent writes them. A pane with no width
    // or height gives a null image, which paintEvent tests for.
    m_Screen = QImage(width(), height(), QImage::Format_BGR888);
    emit Resized(width(), height());
}

void PaneView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (m_Picture == nullptr || m_Picture->Pixels().empty() || m_Screen.isNull()) {
        painter.fillRect(rect(), kPaneColour);
        painter.setPen(Qt::lightGray);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_Placeholder);
        return;
    }
    // Only the exposed pixels are drawn anew, each the image pixel its point maps to.
    const QRect exposed = event->rect().intersected(rect());
    const auto bytes = static_cast<std::size_t>(m_Screen.sizeInBytes());
    // QRect's right() and bottom() name the last pixel inside, hence the + 1 for an exclusive end.
    // The colour goes in as blue, green, red to match the byte order of BGR888.
    editor::RenderView(
        m_View,
        {m_Picture->Pixels(), m_Picture->Stride(), m_Picture->Width(), m_Picture->Height(), 3},
        {std::span(m_Screen.bits(), bytes), static_cast<int>(m_Screen.bytesPerLine()),
         m_Screen.width(), m_Screen.height()},
        {exposed.left(), exposed.top(), exposed.right() + 1, exposed.bottom() + 1},
        {static_cast<std::uint8_t>(kPaneColour.blue()),
         static_cast<std::uint8_t>(kPaneColour.green()),
         static_cast<std::uint8_t>(kPaneColour.red())});
    painter.drawImage(exposed, m_Screen, exposed);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    if (m_CircleRadius > 0) {
        painter.setPen(QPen(kCircleColour, 1));
        painter.drawEllipse(QPointF(m_CircleX, m_CircleY), m_CircleRadius, m_CircleRadius);
    }
    // Vertices are mapped at paint time, so the outline follows the current transform, while the
    // circle stays in pane pixels. drawPolygon joins the last vertex to the first.
    if (m_Outline.size() > 1) {
        QPolygonF line;
        for (const editor::Vertex& v : m_Outline) {
            line << QPointF(m_View.ToScreenX(v.x), m_View.ToScreenY(v.y));
        }
        // Crisp whole pixels, so the outline stays visible over any picture.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(kOutlineColour, 1, Qt::DashLine));
        painter.drawPolygon(line);
    }
    if (!m_Note.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(NoteRect(), kNoteColour);
        painter.setPen(Qt::white);
        // A long note keeps its start, where it says what it is about.
        painter.drawText(NoteRect(), Qt::AlignCenter,
                         fontMetrics().elidedText(m_Note, Qt::ElideRight, width() - 8));
    }
}

void PaneView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit PointerPressed(editor::ButtonCode(event->button()), editor::ShiftCode(event->modifiers()),
                        Coordinate(p.x()), Coordinate(p.y()));
}

void PaneView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    // A move has no single button of its own, so the held set is read and cut to its low three
    // bits.
    emit PointerMoved(editor::ButtonCode(event->buttons()) & 7,
                      editor::ShiftCode(event->modifiers()), Coordinate(p.x()), Coordinate(p.y()));
}

void PaneView::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit PointerReleased(editor::ButtonCode(event->button()), editor::ShiftCode(event->modifiers()),
                         Coordinate(p.x()), Coordinate(p.y()));
}

void PaneView::wheelEvent(QWheelEvent* event) {
    const QPointF p = event->position();
    const QPoint delta = event->angleDelta();
    // Horizontal turning counts only when there is no vertical part. A delta of 120 is emitted as
    // 1 notch, -60 as -0.5.
    const int turn = delta.y() != 0 ? delta.y() : delta.x();
    if (turn != 0) {
        emit Wheeled(editor::ShiftCode(event->modifiers()), turn / kNotch, Coordinate(p.x()),
                     Coordinate(p.y()));
    }
    event->accept();
}

// The pane takes the keyboard while the pointer is over it, so Space is the view's.
void PaneView::enterEvent(QEnterEvent*) {
    setFocus(Qt::MouseFocusReason);
}

void PaneView::leaveEvent(QEvent*) {
    emit PointerLeft();
}

void PaneView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        m_SpaceHeld = true;
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PaneView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // Key repeat can send releases while the key is still down; only the real one clears the
        // flag.
        if (!event->isAutoRepeat()) {
            m_SpaceHeld = false;
        }
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void PaneView::focusOutEvent(QFocusEvent* event) {
    // Once focus is gone the release goes elsewhere, and Space would seem held for good.
    m_SpaceHeld = false;
    QWidget::focusOutEvent(event);
}

} // namespace velorin::workbench
