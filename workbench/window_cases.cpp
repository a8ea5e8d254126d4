// SPDX-License-Identifier: MIT
// Cases in a row: a folder's cases opened one after the other, all of them matted and scored on
// the worker into a table, and the table written as the command-line tool writes its CSV.
#include "fileio/csv_table.h"
#include "fileio/file_dialogs.h"
#include "fileio/grey_picture.h"
#include "matting/matte_metrics.h"
#include "workbench/command_line.h"
#include "workbench/parameters_panel.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QImageReader>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velorin::workbench {

namespace {

// The suffixes of every format this Qt reads, as the folder walk takes them.
std::vector<std::string> PictureSuffixes() {
    std::vector<std::string> suffixes;
    // The dot and lower case give Qt's format names the form of a file suffix: a format named PNG
    // goes in as ".png".
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        suffixes.push_back(QString::fromLatin1("." + format.toLower()).toStdString());
    }
    return suffixes;
}

// One case into row as velorin-matte --dataset makes it: pictures that will not do leave it
// unreadable, a failed call failed, a call that found nothing marked nothing-known; otherwise
// it is scored where there is ground truth. error says why a case is not ok.
void MatteCaseFiles(const editor::CaseFiles& files, matting::AlphaMattingFn matting,
                    const std::array<int, 3>& params, fileio::DatasetRow& row, std::string& error) {
    // The status starts as Unreadable, so each early return before the matting call only has to
    // set error. A new check up here can do the same.
    row.status = fileio::CaseStatus::Unreadable;
    if (files.trimap.empty()) {
        error = "no trimap picture";
        return;
    }
    // The loads share one why and form a chain: the trimap is read only once the image is there,
    // and the truth only once the trimap is. So why ends with the reason of the first load that
    // failed.
    fileio::ReadResult why;
    std::optional<fileio::BgrImage> image = fileio::LoadBgrFile(files.image.string(), why);
    std::optional<fileio::GreyFile> trimap;
    if (image) {
        trimap = fileio::LoadGreyFile(files.trimap.string(), fileio::UnitValues::Skip, why);
    }
    std::optional<fileio::GreyFile> truth;
    if (trimap && !files.alpha.empty()) {
        truth = fileio::LoadGreyFile(files.alpha.string(), fileio::UnitValues::Make, why);
        // Ground truth that is named but does not load spoils the whole case. Dropping the trimap
        // sends it through the same exit as the other failed loads; a case that names no ground
        // truth goes on without scores.
        if (!truth) {
            trimap.reset();
        }
    }
    if (!image || !trimap) {
        error = fileio::EnglishReason(why);
        return;
    }
    const auto sameSize = [&](const fileio::GreyImage& g) {
        return g.width == image->width && g.height == image->height;
    };
    // Colour is tested first, so a coloured trimap of the wrong size is reported as coloured. The
    // size check also has to come before the call, which gets only the image's width and height
    // for both buffers.
    if (!trimap->grey || !sameSize(trimap->image) || (truth && !sameSize(truth->image))) {
        error = trimap->grey ? "the pictures differ in size" : "the trimap has colour";
        return;
    }
    // The trimap's own buffer is handed to the call and holds the matte afterwards, hence the
    // second name for it. Whatever needs the trimap's values must use the packed copy in tri,
    // taken before the call.
    fileio::GreyImage& matte = trimap->image;
    const std::vector<std::uint8_t> tri =
        fileio::PackedRows(matte.pixels, matte.stride, matte.width, matte.height);
    row.width = image->width;
    row.height = image->height;
    row.unknown =
        static_cast<std::size_t>(std::count_if(tri.begin(), tri.end(), matting::IsUnknown));
    // Only the call itself is timed; loading before it and scoring after it stay out of ms.
    const auto start = std::chrono::steady_clock::now();
    const int result =
        matting(image->pixels.data(), matte.pixels.data(), image->width, image->height,
                image->stride, matte.stride, params[0], params[1], params[2]);
    const auto took = std::chrono::steady_clock::now() - start;
    // Both outcomes return before ms and errors are set, but the size and the count of unknown
    // pixels stay in the row. Any other value from zero up counts as a result.
    if (result < 0 || result == VELORIN_NOTHING_KNOWN) {
        row.status = result < 0 ? fileio::CaseStatus::Failed : fileio::CaseStatus::NothingKnown;
        error = "AlphaMatting returned " + std::to_string(result);
        return;
    }
    row.status = fileio::CaseStatus::Ok;
    row.ms = std::chrono::duration<double, std::milli>(took).count();
    // Without ground truth the row is still Ok, with its time but no errors. The matte's width and
    // height serve for both planes because the sizes were found equal above.
    if (truth) {
        const matting::GreyPlane alpha{matte.width, matte.height, fileio::ToUnitValues(matte)};
        const matting::GreyPlane gt{matte.width, matte.height, std::move(truth->unit)};
        row.errors = matting::ScoreMatte(alpha, gt, tri);
    }
}

// Turns a zero-based index into the count people read: index 0 of 3 gives "1/3".
std::string CaseCount(std::size_t index, std::size_t count) {
    return std::to_string(index + 1) + "/" + std::to_string(count);
}

} // namespace

// Creates the folder and case actions, keeps them in members and puts them into the two menus. The
// slots only ask for a path where one is needed and pass on to the methods below; an empty path
// means the dialog was cancelled, and nothing happens.
void WorkbenchWindow::BuildCaseActions(QMenu* file, QMenu* cases) {
    const auto action = [this](const char* name, const char* text, const QKeySequence& key,
                               std::function<void()> slot) {
        return AddAction(name, text, key, std::move(slot));
    };
    m_OpenFolder = action("ActOpenFolder", "打开文件夹…",
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] {
                              const QString folder = QFileDialog::getExistingDirectory(
                                  this, QString::fromUtf8("打开文件夹"), Qt8(PictureFolder()));
                              if (!folder.isEmpty()) {
                                  OpenFolder(folder.toStdString());
                              }
                          });
    m_TrimapFromMask = action(
        "ActTrimapFromMask", "从遮罩生成三分图…", QKeySequence(Qt::CTRL | Qt::Key_M), [this] {
            const std::string path =
                API::ShowOpenDialog(this, PictureFilter(), "打开遮罩", PictureFolder());
            if (!path.empty()) {
                TrimapFromMaskDialog(path);
            }
        });
    file->addActions({m_OpenFolder, m_TrimapFromMask});
    m_PreviousCase =
        action("ActPreviousCase", "上一个", QKeySequence(Qt::Key_PageUp), [this] { StepCase(-1); });
    m_NextCase =
        action("ActNextCase", "下一个", QKeySequence(Qt::Key_PageDown), [this] { StepCase(1); });
    m_RunAll = action("ActRunAll", "全部处理", QKeySequence(Qt::CTRL | Qt::Key_F5),
                      [this] { RunAllCases(); });
    m_ShowCases = action("ActShowCases", "误差表", QKeySequence(), [this] { ShowCaseTable(); });
    cases->addActions({m_PreviousCase, m_NextCase});
    cases->addSeparator();
    cases->addActions({m_RunAll, m_ShowCases});
}

// Lists the folder into a local first and asks about the trimap second, so a refusal at any point
// leaves the open cases and their table as they were. The result is true once the folder is taken
// over, even if its first case then fails to open.
bool WorkbenchWindow::OpenFolder(const std::string& folder) {
    if (!Idle()) {
        return false;
    }
    std::vector<editor::CaseFiles> cases;
    std::string error;
    if (!editor::ListCaseFolder(folder, PictureSuffixes(), cases, error)) {
        std::error_code ec;
        // The listing fails both for a path that is no folder and for a folder without cases;
        // is_directory picks the wording, and its error_code form does not throw.
        Message("无法打开文件夹" + Quoted(folder) + "：" +
                (std::filesystem::is_directory(folder, ec)
                     ? "里面没有案例（每个案例一个文件夹，内有 image.*，可有 trimap.*、alpha.*；"
                       "或一个个图像，旁边可有 名称_trimap.*、名称_alpha.*）。"
                     : "不是文件夹。"));
        return false;
    }
    if (!MayDropTrimap()) {
        return false;
    }
    m_SavedState = m_Painter.History().State(); // asked once: the first case must not ask again
    m_Cases = std::move(cases);
    // The rows belong to the folder being left, so they go together with what the table shows of
    // them.
    m_CaseRows.clear();
    if (m_CaseTable != nullptr) {
        m_CaseTable->setRowCount(0);
    }
    OpenCase(0);
    return true;
}

// Returns true only if every picture the case names was opened. When a job is running, the index
// is past the end or the user keeps the trimap, it returns false before changing anything.
bool WorkbenchWindow::OpenCase(std::size_t index) {
    if (!Idle() || index >= m_Cases.size() || !MayDropTrimap()) {
        return false;
    }
    // Asked once, here: the picture's own open must not ask again.
    m_SavedState = m_Painter.History().State();
    const editor::CaseFiles& c = m_Cases[index];
    const bool opened = OpenPicture(c.image.string());
    m_CaseIndex = index; // kept after a failed open too, so the row goes on from here
    // A file the case does not name is no failure, but one that fails stops the rest: after a
    // failed picture neither the trimap nor the truth is opened, and after a failed trimap the
    // truth is not.
    bool complete = opened;
    if (opened && !c.trimap.empty()) {
        complete = OpenTrimap(c.trimap.string());
    }
    if (complete && !c.alpha.empty()) {
        complete = OpenTruth(c.alpha.string());
    }
    ShowTrimapState();
    UpdateActions();
    // Only a complete case gets this status line, so it does not write over what a failed open had
    // to say.
    if (complete) {
        SetStatus("案例 " + CaseCount(index, m_Cases.size()) + "：" + c.name +
                  (c.trimap.empty() ? "（没有三分图）" : "") +
                  (c.alpha.empty() ? "" : "，处理后显示误差") + "。");
    }
    return complete;
}

void WorkbenchWindow::StepCase(int step) {
    if (!m_CaseIndex) {
        SetStatus("请先打开一个文件夹（Ctrl+Shift+O）。");
        return;
    }
    // The sum is made in a signed type so that stepping back from case 0 gives -1 and is caught
    // below; in size_t it would wrap to a huge index.
    const auto next = static_cast<long long>(*m_CaseIndex) + step;
    if (next < 0 || next >= static_cast<long long>(m_Cases.size())) {
        SetStatus(step < 0 ? "已是第一个案例。" : "已是最后一个案例。");
        return;
    }
    OpenCase(static_cast<std::size_t>(next));
}

std::string WorkbenchWindow::TitleName() const {
    // The index can be unset, or for a moment belong to a longer list than the present one, so
    // both are checked before the picture's file name is used instead.
    if (m_CaseIndex && *m_CaseIndex < m_Cases.size()) {
        return m_Cases[*m_CaseIndex].name + "（" + CaseCount(*m_CaseIndex, m_Cases.size()) + "）";
    }
    return FileName(m_PicturePath);
}

void WorkbenchWindow::RunAllCases() {
    if (!Idle()) {
        return;
    }
    if (m_Cases.empty()) {
        SetStatus("请先打开一个文件夹（Ctrl+Shift+O）。");
        return;
    }
    if (!EnsureLibrary()) {
        return;
    }
    // Every case gets its row and name before the first one runs, so the table has its full length
    // from the start. The count of finished rows must be zero before the table is shown, because
    // FillCaseRow blanks the other columns by it.
    m_CaseRows.assign(m_Cases.size(), fileio::DatasetRow{});
    for (std::size_t i = 0; i < m_Cases.size(); ++i) {
        m_CaseRows[i].name = m_Cases[i].name;
    }
    m_CaseRowsDone = 0;
    ShowCaseTable();
    RunCaseAt(0);
}

// Runs one case as one job; the job's finishing step calls this again with the next index. The
// index one past the last case ends the chain with the summary.
void WorkbenchWindow::RunCaseAt(std::size_t index) {
    if (index >= m_Cases.size()) {
        std::size_t ok = 0;
        for (const fileio::DatasetRow& row : m_CaseRows) {
            ok += row.status == fileio::CaseStatus::Ok ? 1 : 0;
        }
        SetStatus("全部处理完：" + std::to_string(m_CaseRows.size()) + " 个案例，" +
                  std::to_string(ok) + " 个有结果。");
        UpdateActions();
        return;
    }
    const editor::CaseFiles& c = m_Cases[index];
    SetStatus("全部处理：" + CaseCount(index, m_Cases.size()) + " " + c.name + "…");
    // The worker fills this row and not m_CaseRows, which the window may be reading for the table.
    // Both functions hold the pointer, so the row lives until the finishing step has copied it.
    auto row = std::make_shared<fileio::DatasetRow>();
    row->name = c.name;
    // The file names are copied, and the function and the panel's values are read here, before the
    // worker starts, so the worker touches neither the panel nor m_Cases.
    m_Job.Start(
        BackgroundJob::State::Running,
        [row, files = c, matting = m_Library.Function(), params = m_Parameters->Values()] {
            std::string error;
            // Running out of memory costs this case only, and the chain goes on. The status has to
            // be set again here, because scoring may throw after it has already become Ok.
            try {
                MatteCaseFiles(files, matting, params, *row, error);
            } catch (const std::bad_alloc&) {
                row->status = fileio::CaseStatus::Unreadable;
                error = "out of memory";
            }
            if (row->status != fileio::CaseStatus::Ok) {
                std::cerr << kProgramName << ": " << row->name << ": " << error << '\n';
            }
        },
        [this, row, index] {
            // The row and the count come before FillCaseRow, which shows values only where the
            // index is below the count: for case 0 the count is 1 by then. The next case starts
            // last, when this one is fully recorded.
            m_CaseRows[index] = *row;
            m_CaseRowsDone = index + 1;
            FillCaseRow(index);
            RunCaseAt(index + 1);
        });
}

// Builds the dialog at the first call and reuses it later. Closing only hides it, so m_CaseTable
// stays valid and a running batch can go on filling it.
void WorkbenchWindow::ShowCaseTable() {
    if (m_CaseTable == nullptr) {
        auto* dialog = Child<QDialog>(this);
        dialog->setObjectName("CaseTableDialog");
        dialog->setWindowTitle(QString::fromUtf8("全部案例的误差"));
        dialog->resize(900, 420);
        auto* layout = Child<QVBoxLayout>(dialog);
        m_CaseTable = Child<QTableWidget>(dialog);
        m_CaseTable->setObjectName("CaseTable");
        // The columns come from the CSV's own header line, so the table and the exported file
        // share their names and order.
        const QStringList header = QString::fromUtf8(fileio::kDatasetCsvHeader).split(',');
        m_CaseTable->setColumnCount(static_cast<int>(header.size()));
        m_CaseTable->setHorizontalHeaderLabels(header);
        m_CaseTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_CaseTable->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_CaseTable->horizontalHeader()->setStretchLastSection(true);
        layout->addWidget(m_CaseTable);
        auto* buttons = Child<QDialogButtonBox>(QDialogButtonBox::Close, dialog);
        QPushButton* csv =
            buttons->addButton(QString::fromUtf8("导出 CSV…"), QDialogButtonBox::ActionRole);
        csv->setObjectName("ExportCsv");
        buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8("关闭"));
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::hide);
        connect(csv, &QPushButton::clicked, this, [this] {
            std::int16_t index = 1;
            // The suggested place is one level above the picture's folder: for pictures in
            // /data/set/a it is /data/set/errors.csv.
            const std::string path = API::ShowSaveDialog(
                this, "CSV 表格|*.csv", "导出 CSV", index,
                (std::filesystem::path(PictureFolder()).parent_path() / "errors.csv").string());
            if (!path.empty()) {
                ExportCaseCsv(path);
            }
        });
        // A row opens its case.
        connect(m_CaseTable, &QTableWidget::cellDoubleClicked, this,
                [this](int row, int) { OpenCase(static_cast<std::size_t>(row)); });
    }
    m_CaseTable->setRowCount(static_cast<int>(m_CaseRows.size()));
    for (std::size_t i = 0; i < m_CaseRows.size(); ++i) {
        FillCaseRow(i);
    }
    m_CaseTable->parentWidget()->show();
    m_CaseTable->parentWidget()->raise();
}

void WorkbenchWindow::FillCaseRow(std::size_t index) {
    if (m_CaseTable == nullptr || index >= m_CaseRows.size()) {
        return;
    }
    // Cases not yet run show only their names.
    const bool done = index < m_CaseRowsDone;
    const auto fields = fileio::DatasetFields(m_CaseRows[index]);
    for (std::size_t column = 0; column < fields.size(); ++column) {
        const std::string text = column == 0 || done ? fields.at(column) : std::string();
        // The table owns its items and deletes the one it replaces, so a row can be filled again
        // and again.
        m_CaseTable->setItem(static_cast<int>(index), static_cast<int>(column),
                             Child<QTableWidgetItem>(Qt8(text)));
    }
}

bool WorkbenchWindow::ExportCaseCsv(const std::string& path) {
    if (m_CaseRowsDone == 0) {
        Message("还没有结果：先“全部处理”。");
        return false;
    }
    fileio::CsvOutput csv;
    std::string error;
    // Open and Commit decide whether the export worked, and both give their reason in error.
    // Commit is reached only after a successful Open.
    bool ok = csv.Open(path, fileio::kDatasetCsvHeader, std::cout, error);
    if (ok) {
        for (std::size_t i = 0; i < m_CaseRowsDone; ++i) {
            csv.Add(fileio::DatasetRecord(m_CaseRows[i]));
        }
        ok = csv.Commit(error);
    }
    if (!ok) {
        Message("无法导出 CSV" + Quoted(path) + "：" + error);
        return false;
    }
    SetStatus("已导出 " + FileName(path) + "（" + std::to_string(m_CaseRowsDone) + " 个案例）。");
    return true;
}

} // namespace velorin::workbench
