// SPDX-License-Identifier: MIT
// PictureView: a picture box. It shows its persistent backing image and hands pointer events
// on as the platform's codes; it decides nothing. CircleShape: the brush outline above it.
#pragma once

#include "editor/workspace.h"
#include "image/gdi.h"

#include <QWidget>

namespace velorin::editor {

// Button codes: 1 left, 2 right, 4 middle; summed for the buttons held during a move.
int ButtonCode(Qt::MouseButtons buttons);
// Modifier codes: 1 shift, 2 control, 4 alt.
int ShiftCode(Qt::KeyboardModifiers modifiers);

// Hands a view's three pointer signals to the workspace's PicSrc handlers, as they come.
template <class View> void ForwardPointer(View* view, QObject* context, Workspace& ws) {
    QObject::connect(view, &View::PointerPressed, context,
                     [&ws](int b, int s, float x, float y) { ws.PicSrc_MouseDown(b, s, x, y); });
    QObject::connect(view, &View::PointerMoved, context,
                     [&ws](int b, int s, float x, float y) { ws.PicSrc_MouseMove(b, s, x, y); });
    QObject::connect(view, &View::PointerReleased, context,
                     [&ws](int b, int s, float x, float y) { ws.PicSrc_MouseUp(b, s, x, y); });
}

class PictureView : public QWidget {
    Q_OBJECT

public:
    // backing must outlive the view; its size follows the view's through the workspace.
    PictureView(const gdi::Surface& backing, QWidget* parent);

signals:
    // Positions in box pixels, unclipped: Qt keeps the pointer grabbed while a button is held.
    void PointerPressed(int button, int shift, float x, float y);
    void PointerMoved(int button, int shift, float x, float y);
    void PointerReleased(int button, int shift, float x, float y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const gdi::Surface& m_Backing;
};

// An outline-only circle drawn by the toolkit; it lets the pointer through to its box.
class CircleShape : public QWidget {
public:
    explicit CircleShape(QWidget* parent);
    // Real-valued placement in the parent's pixels; left and top are snapped down to whole
    // pixels, width and height rounded half to even.
    void Place(double left, double top, double width, double height);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velorin::editor
