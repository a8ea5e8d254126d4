// SPDX-License-Identifier: MIT
// Looking closely: α and the trimap under the pointer and the zoom on the status bar, the
// working view without the trimap's tint, view 1's backdrop, and view 1 flipped to the photo.
#include "editor/brush.h"
#include "workbench/pane_view.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <cmath>
#include <string>

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>

namespace velorin::workbench {

// Builds the viewing switches and status labels, and keeps panes and labels in step with them. A
// backdrop or photo switch stores its flag before ShowView, because RefreshResult picks what to
// paint from those flags. The tint and photo entries work through toggled, so a click and a
// setChecked from code take the same path. Pointer and pane events then fill the labels made here.
void WorkbenchWindow::BuildLookActions(QMenu* view) {
    m_HideTint = AddAction("ActHideTint", "隐藏三分图颜色", QKeySequence(Qt::Key_T), [] {});
    m_HideTint->setCheckable(true);
    connect(m_HideTint, &QAction::toggled, this, [this](bool on) { SetTintHidden(on); });
    m_PhotoAction = AddAction("ActPhoto", "合成视图显示原图", QKeySequence(Qt::Key_B), [] {});
    m_PhotoAction->setCheckable(true);
    connect(m_PhotoAction, &QAction::toggled, this, [this](bool on) { ShowPhoto(on); });
    view->addActions({m_HideTint, m_PhotoAction});

    QMenu* backdrops = view->addMenu(QString::fromUtf8("合成背景"));
    m_Backdrops = Child<QActionGroup>(this);
    const std::pair<Backdrop, const char*> entries[] = {{Backdrop::Magenta, "洋红"},
                                                        {Backdrop::Black, "黑色"},
                                                        {Backdrop::White, "白色"},
                                                        {Backdrop::Checker, "棋盘格"}};
    for (const auto& [backdrop, text] : entries) {
        // SetBackdrop finds the entry again by this name, so both places must build it the same
        // way.
        const std::string name = "ActBackdrop" + std::to_string(static_cast<int>(backdrop));
        QAction* a = AddAction(name.c_str(), text, QKeySequence(),
                               [this, which = backdrop] { SetBackdrop(which); });
        a->setCheckable(true);
        a->setChecked(backdrop == m_Backdrop);
        m_Backdrops->addAction(a);
        backdrops->addAction(a);
    }

    m_PointerText = Child<QLabel>(statusBar());
    m_PointerText->setObjectName("PointerText");
    m_ZoomText = Child<QLabel>(statusBar());
    m_ZoomText->setObjectName("ZoomText");
    m_ZoomText->setMinimumWidth(80);
    statusBar()->addPermanentWidget(m_PointerText);
    statusBar()->addPermanentWidget(m_ZoomText);
}

// Setting the check mark emits toggled, which calls this method again; by then mark and argument
// agree, so the nesting ends. PictureChanged also calls it with the stored flag, to point the
// working view at the new picture's pixels or at none.
void WorkbenchWindow::SetTintHidden(bool hidden) {
    m_TintHidden = hidden;
    if (m_HideTint != nullptr && m_HideTint->isChecked() != hidden) {
        m_HideTint->setChecked(hidden);
    }
    // Painting goes on in the tinted copy; the view shows the untouched pixels meanwhile.
    m_WorkView->SetPicture(!m_Ws.HasPicture() ? nullptr
                           : hidden           ? &m_Ws.m_Pristine
                                              : m_Ws.m_Image.get());
}

void WorkbenchWindow::SetBackdrop(Backdrop backdrop) {
    m_Backdrop = backdrop;
    for (QAction* a : m_Backdrops->actions()) {
        a->setChecked(
            a->objectName() ==
            QString::fromStdString("ActBackdrop" + std::to_string(static_cast<int>(backdrop))));
    }
    ShowView(ResultView::Composite);
}

// The photo needs no matte and overrides the backdrop: RefreshResult tests m_ShowPhoto ahead of
// both.
void WorkbenchWindow::ShowPhoto(bool photo) {
    m_ShowPhoto = photo;
    if (m_PhotoAction->isChecked() != photo) {
        m_PhotoAction->setChecked(photo);
    }
    ShowView(ResultView::Composite); // B from another view shows view 1
}

void WorkbenchWindow::ShowPointer(double x, double y) {
    if (!m_Ws.HasPicture()) {
        m_PointerText->clear();
        return;
    }
    // A cast alone turns -0.5 into 0 and would take a point just outside the pane's edge for its
    // first pixel; floor gives -1.
    const editor::Vertex p =
        m_Transform.ToImage(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    if (p.x < 0 || p.y < 0 || p.x >= m_Ws.m_Image->Width() || p.y >= m_Ws.m_Image->Height()) {
        m_PointerText->clear();
        return;
    }
    // Trimap and matte share one row layout, so one offset serves both. With a stride of 8, pixel
    // (3, 2) lies at 2 * 8 + 3 = 19. The range test has to come first, as nothing checks the
    // offset itself.
    const std::size_t at =
        static_cast<std::size_t>(p.y) * static_cast<std::size_t>(m_Ws.m_TrimapStride) +
        static_cast<std::size_t>(p.x);
    const std::uint8_t t = m_Ws.m_Trimap[at];
    std::string text = std::to_string(p.x) + ", " + std::to_string(p.y);
    // The compare view without a comparison falls back to the single matte's α, if there is one.
    if (m_View == ResultView::Compare && m_HasComparison) {
        text += CompareAlphas(at);
    } else if (HasMatte()) {
        text += "    α " + std::to_string(m_Matte[at]);
    }
    text += "    三分图 " + std::to_string(t) +
            (t == editor::kTrimapForeground   ? "（前景）"
             : t == editor::kTrimapBackground ? "（背景）"
                                              : "（未知）");
    m_PointerText->setText(Qt8(text));
}

// Returns quietly while the label is not made yet. A scale of 0.25 reads as 25%.
void WorkbenchWindow::ShowZoom() {
    if (m_ZoomText == nullptr) {
        return;
    }
    m_ZoomText->setText(
        m_Ws.HasPicture()
            ? Qt8("缩放 " + std::to_string(editor::RoundToInt(m_Transform.Scale() * 100)) + "%")
            : QString());
}

std::string WorkbenchWindow::PointerText() const {
    return m_PointerText->text().toStdString();
}

std::string WorkbenchWindow::ZoomText() const {
    return m_ZoomText->text().toStdString();
}

} // namespace velorin::workbench
