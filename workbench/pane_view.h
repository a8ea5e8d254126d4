// SPDX-License-Identifier: MIT
// PaneView: one side of the splitter. It shows a picture buffer through the window's shared
// view transform, drawing only the pane pixels asked for, with the brush circle and the fill
// outline on top, and hands pointer, wheel and Space events on in pane pixels; it decides
// nothing.
#pragma once

#include "editor/view_transform.h"
#include "image/cimage.h"

#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

namespace velorin::workbench {

class PaneView : public QWidget {
    Q_OBJECT

public:
    // view must outlive the pane.
    PaneView(const editor::ViewTransform& view, QWidget* parent);

    // The buffer shown; null shows the placeholder text. It must outlive the view or be
    // replaced first.
    void SetPicture(const image::Cimage* picture);
    void SetPlaceholder(const QString& text);
    // A line over the top of the picture (empty: none), for what the picture does not say.
    void SetNote(const QString& text);

    const QString& Note() const { return m_Note; }

    const image::Cimage* Picture() const { return m_Picture; }

    // The brush circle, centre and radius in pane pixels; hidden when radius is 0.
    void SetCircle(double x, double y, double radius);
    // The fill outline being drawn, in image points; empty hides it.
    void SetOutline(const std::vector<editor::Vertex>& outline);
    // Redraws the pane pixels over these image pixels.
    void UpdateImageRect(const editor::PixelRect& changed);

    bool SpaceHeld() const { return m_SpaceHeld; }

signals:
    // Button and modifier codes as the bench's picture boxes give them; pane pixels.
    void PointerPressed(int button, int shift, float x, float y);
    void PointerMoved(int button, int shift, float x, float y);
    void PointerReleased(int button, int shift, float x, float y);
    void PointerLeft();
    // Notches away from the user are positive.
    void Wheeled(int shift, double notches, float x, float y);
    void Resized(int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect CircleRect() const;
    QRect OutlineRect() const;
    QRect NoteRect() const;

    const editor::ViewTransform& m_View;
    const image::Cimage* m_Picture = nullptr;
    QImage m_Screen; // the pane's pixels, drawn from the picture as needed
    QString m_Placeholder;
    QString m_Note;
    double m_CircleX = 0;
    double m_CircleY = 0;
    double m_CircleRadius = 0;
    std::vector<editor::Vertex> m_Outline;
    bool m_SpaceHeld = false;
};

} // namespace velorin::workbench
