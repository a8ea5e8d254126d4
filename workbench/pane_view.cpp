// SPDX-License-Identifier: MIT
#include "workbench/pane_view.h"

#include "editor/picture_view.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace velorin::workbench {

namespace {

const QColor kPaneColour(64, 64, 64);
const QColor kCircleColour(0, 0, 192);

} // namespace

PaneView::PaneView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 120);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

void PaneView::SetPicture(const image::Cimage* picture) {
    m_Picture = picture;
    Refit();
    update();
}

void PaneView::SetPlaceholder(const QString& text) {
    m_Placeholder = text;
    update();
}

void PaneView::SetCircle(const editor::Circle& circle) {
    m_Circle = circle;
    update();
}

void PaneView::Refit() {
    const int w = m_Picture != nullptr ? m_Picture->Width() : 0;
    const int h = m_Picture != nullptr ? m_Picture->Height() : 0;
    m_Transform = FitToPane(w, h, width(), height());
    emit TransformChanged();
}

void PaneView::SetTransform(const ViewTransform& t) {
    m_Transform = t;
    emit TransformChanged();
    update();
}

void PaneView::resizeEvent(QResizeEvent*) {
    Refit();
}

void PaneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPaneColour);
    if (m_Picture == nullptr || m_Picture->Pixels().empty()) {
        painter.setPen(Qt::lightGray);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_Placeholder);
        return;
    }
    const QImage image(m_Picture->Pointer(), m_Picture->Width(), m_Picture->Height(),
                       m_Picture->Stride(), QImage::Format_BGR888);
    const ViewTransform& t = m_Transform;
    // Nearest pixels, so what is seen is the buffer's own values at any scale.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(
        QRectF(t.OffsetX, t.OffsetY, image.width() * t.Scale, image.height() * t.Scale), image);
    if (m_Circle.Visible) {
        painter.setPen(QPen(kCircleColour, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(t.OffsetX + m_Circle.Left, t.OffsetY + m_Circle.Top,
                                   m_Circle.Width, m_Circle.Height));
    }
}

void PaneView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit PointerPressed(editor::ButtonCode(event->button()), editor::ShiftCode(event->modifiers()),
                        static_cast<float>(m_Transform.ToBoxX(p.x())),
                        static_cast<float>(m_Transform.ToBoxY(p.y())));
}

void PaneView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit PointerMoved(editor::ButtonCode(event->buttons()) & 7,
                      editor::ShiftCode(event->modifiers()),
                      static_cast<float>(m_Transform.ToBoxX(p.x())),
                      static_cast<float>(m_Transform.ToBoxY(p.y())));
}

void PaneView::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit PointerReleased(editor::ButtonCode(event->button()), editor::ShiftCode(event->modifiers()),
                         static_cast<float>(m_Transform.ToBoxX(p.x())),
                         static_cast<float>(m_Transform.ToBoxY(p.y())));
}

} // namespace velorin::workbench
