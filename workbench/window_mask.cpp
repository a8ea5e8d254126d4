// SPDX-License-Identifier: MIT
// A trimap made from a mask: the band and the split chosen in a small dialog, previewed in the
// result view, then the trimap replaced as one undo step.
#include "image/rounding.h"
#include "image/trimap_from_mask.h"
#include "workbench/pane_view.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace velorin::workbench {

namespace {

// Turns a grey mask into the working trimap, either directly with a given band or through a dialog
// with a live preview. Both ways load the mask first, which requires an open picture of the same
// size, then build the trimap in the workspace's row layout and hand it to the painter as one
// replacement. The dialog draws its preview into a separate image, so the real trimap stays
// untouched until the choice is accepted.
std::string SplitText(double split) {
    // Rounded, not cut: 0.57 * 100 is slightly below 57 in a double and would otherwise read 56%.
    return std::to_string(RoundHalfEven(split * 100)) + "%";
}

} // namespace

// Goes through three row layouts: the mask's own stride, packed rows for the library call, which
// takes no stride, and the trimap's stride. With width 5 and stride 8, row 1 starts at 5 in the
// packed result and at 8 in the returned one; the padding stays 0. The mask must have the
// picture's size, as LoadMask ensures.
std::vector<std::uint8_t> WorkbenchWindow::MaskTrimap(const GreyPicture& mask,
                                                      image::MaskBand band) const {
    const auto width = static_cast<std::size_t>(mask.Width);
    const auto height = static_cast<std::size_t>(mask.Height);
    const auto stride = static_cast<std::size_t>(m_Ws.m_TrimapStride);
    std::vector<std::uint8_t> packed(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        std::copy_n(mask.Values.begin() +
                        static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(mask.Stride)),
                    width, packed.begin() + static_cast<std::ptrdiff_t>(y * width));
    }
    const std::vector<std::uint8_t> made =
        image::TrimapFromMask(packed, mask.Width, mask.Height, band);
    // In the trimap's own rows, so it can be shown and taken as it is.
    std::vector<std::uint8_t> trimap(stride * height, 0);
    // An empty result copies nothing, so the caller then gets a trimap of zeros.
    for (std::size_t y = 0; y < height && !made.empty(); ++y) {
        std::copy_n(made.begin() + static_cast<std::ptrdiff_t>(y * width), width,
                    trimap.begin() + static_cast<std::ptrdiff_t>(y * stride));
    }
    return trimap;
}

// Returns true even when the new trimap equals the old one, unlike ApplyTrimap, which returns
// false then.
bool WorkbenchWindow::ApplyMaskTrimap(const std::vector<std::uint8_t>& trimap,
                                      const std::string& path, image::MaskBand band) {
    const editor::PixelRect changed = m_Painter.ReplaceTrimap(trimap, m_Ws.m_TrimapStride);
    m_SavedState = m_Painter.History().State(); // made, as an opened trimap is
    if (!changed.Empty()) {
        AfterStep(changed, false); // one undo step; no stroke, so no live run
    }
    // Needed for the unchanged case, where AfterStep was skipped.
    ShowTrimapState();
    SetStatus("已由遮罩 " + FileName(path) + " 生成三分图：边缘两侧各 " +
              std::to_string(band.pixels) + " 像素未知，遮罩以 " + SplitText(band.split) +
              " 分前景与背景。");
    return true;
}

// Leaves m_MaskBand alone; only an accepted dialog changes the remembered choice.
bool WorkbenchWindow::TrimapFromMask(const std::string& path, image::MaskBand band) {
    const std::optional<GreyPicture> mask = LoadMask(path);
    return mask && ApplyMaskTrimap(MaskTrimap(*mask, band), path, band);
}

std::optional<GreyPicture> WorkbenchWindow::LoadMask(const std::string& path) {
    std::optional<GreyPicture> mask = LoadSameSize(path, "遮罩");
    if (mask && !mask->Grey) {
        Message("遮罩" + Quoted(path) + "不是灰度图像，没有载入。");
        return std::nullopt;
    }
    return mask;
}

bool WorkbenchWindow::TrimapFromMaskDialog(const std::string& path) {
    const std::optional<GreyPicture> mask = LoadMask(path);
    if (!mask) {
        return false;
    }
    QDialog dialog(this);
    dialog.setObjectName("MaskDialog");
    dialog.setWindowTitle(QString::fromUtf8("从遮罩生成三分图"));
    auto* form = Child<QFormLayout>(&dialog);
    auto* band = Child<QSpinBox>(&dialog);
    band->setObjectName("MaskBand");
    band->setRange(0, 2000);
    band->setValue(m_MaskBand.pixels);
    band->setSuffix(QString::fromUtf8(" 像素"));
    auto* split = Child<QSpinBox>(&dialog);
    split->setObjectName("MaskSplit");
    split->setRange(0, 99);
    // Rounded so that a remembered 0.29 comes back as 29; cutting would give 28.
    split->setValue(RoundHalfEven(m_MaskBand.split * 100));
    split->setSuffix(QString::fromUtf8(" %"));
    auto* counts = Child<QLabel>(&dialog);
    form->addRow(QString::fromUtf8("边缘两侧未知带"), band);
    form->addRow(QString::fromUtf8("遮罩高于此为前景"), split);
    form->addRow(counts);
    auto* buttons =
        Child<QDialogButtonBox>(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("替换三分图"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("取消"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // The preview is the trimap the choice makes, in the result view as the trimap view shows
    // one; a change of the numbers shows anew once they rest.
    std::vector<std::uint8_t> trimap;
    // The band that the current trimap was made with, compared with the final choice after the
    // dialog closes.
    image::MaskBand shown;
    const auto chosen = [&] { return image::MaskBand{band->value(), split->value() / 100.0}; };
    const auto preview = [&] {
        shown = chosen();
        trimap = MaskTrimap(*mask, shown);
        const auto unknown = std::count(trimap.begin(), trimap.end(), image::kMaskTrimapUnknown);
        counts->setText(QString::fromUtf8("未知像素：") + QString::number(unknown));
        // The image is made anew only when its size differs. If that fails, the count is still
        // updated but no preview is set.
        if ((m_MaskPreview.Width() == mask->Width && m_MaskPreview.Height() == mask->Height) ||
            m_MaskPreview.CreateNewImage(mask->Width, mask->Height)) {
            m_MaskPreview.GrayToColor(trimap, m_Ws.m_TrimapStride);
            m_ResultView->SetPicture(&m_MaskPreview);
            m_ResultView->SetNote(QString::fromUtf8("预览：由遮罩生成的三分图"));
        }
    };
    QTimer rest;
    rest.setSingleShot(true);
    rest.setInterval(150);
    connect(&rest, &QTimer::timeout, &dialog, preview);
    // Each change restarts the 150 ms wait. The empty qOverload picks start() without arguments;
    // start(int) would take the spin box's value as the interval.
    connect(band, &QSpinBox::valueChanged, &rest, qOverload<>(&QTimer::start));
    connect(split, &QSpinBox::valueChanged, &rest, qOverload<>(&QTimer::start));
    preview();
    // Over the working view's corner, so the preview in the result view stays in sight.
    dialog.adjustSize();
    // Sits 16 pixels in from the left and bottom: a view 600 high and a dialog 200 high give y =
    // 384. A view too short for that gives 0.
    dialog.move(m_WorkView->mapToGlobal(
        QPoint(16, std::max(0, m_WorkView->height() - dialog.height() - 16))));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // A wait still pending must not bring the preview back after it is taken down.
    rest.stop();
    // The view holds a pointer to m_MaskPreview, so it lets go before the image is replaced.
    m_ResultView->SetPicture(nullptr);
    m_MaskPreview = image::Cimage();
    RefreshResult();
    if (!accepted) {
        SetStatus("没有替换三分图。");
        return false;
    }
    m_MaskBand = chosen();
    // Accepting within the 150 ms wait leaves the trimap one choice behind: with the band changed
    // from 10 to 12, shown still holds 10. Comparing the doubles exactly works, since both come
    // from the same division of a whole percentage.
    if (m_MaskBand.pixels != shown.pixels || m_MaskBand.split != shown.split) {
        trimap = MaskTrimap(*mask, m_MaskBand); // changed within the last moment
    }
    return ApplyMaskTrimap(trimap, path, m_MaskBand);
}

} // namespace velorin::workbench
