// SPDX-License-Identifier: MIT
// PaneView: one side of the splitter. It shows a picture buffer through its ViewTransform
// (fitted to the pane on every resize), draws the brush circle given in box pixels and hands
// pointer events on in box pixels; it decides nothing.
#pragma once

#include "editor/workspace.h"
#include "image/cimage.h"
#include "workbench/view_transform.h"

#include <QString>
#include <QWidget>

namespace velorin::workbench {

class PaneView : public QWidget {
    Q_OBJECT

public:
    explicit PaneView(QWidget* parent);

    // The buffer shown; null shows the placeholder text. It must outlive the view or be
    // replaced first.
    void SetPicture(const image::Cimage* picture);
    void SetPlaceholder(const QString& text);
    // The brush circle in box pixels, drawn while visible.
    void SetCircle(const editor::Circle& circle);

    const ViewTransform& Transform() const { return m_Transform; }

    // Shows the picture through t until the next resize or picture fits it to the pane again.
    void SetTransform(const ViewTransform& t);

signals:
    // Button and modifier codes as the bench's picture boxes give them; positions in box pixels.
    void PointerPressed(int button, int shift, float x, float y);
    void PointerMoved(int button, int shift, float x, float y);
    void PointerReleased(int button, int shift, float x, float y);
    void TransformChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Refit();

    const image::Cimage* m_Picture = nullptr;
    ViewTransform m_Transform;
    QString m_Placeholder;
    editor::Circle m_Circle;
};

} // namespace velorin::workbench
