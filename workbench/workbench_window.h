// SPDX-License-Identifier: MIT
// WorkbenchWindow: the second program's main window. Menus, tool bar, the working picture and
// the result side by side, a status bar; every picture, brush and matting rule is the bench's
// own (the workspace, the run, the binding, the loader), reached through the same calls.
#pragma once

#include "editor/case_folder.h"
#include "editor/live_result.h"
#include "editor/paint_tool.h"
#include "editor/trimap_painter.h"
#include "editor/view_transform.h"
#include "editor/workspace.h"
#include "fileio/csv_table.h"
#include "image/screen.h"
#include "image/trimap_from_mask.h"
#include "matting/get_time_ms.h"
#include "matting/library_binding.h"
#include "matting/matte_metrics.h"
#include "matting/matting_run.h"
#include "workbench/background_job.h"
#include "workbench/cutout.h"
#include "workbench/library_choice.h"
#include "workbench/parameters_panel.h"
#include "workbench/result_files.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>

class QAction;
class QActionGroup;
class QKeySequence;
class QLabel;
class QMenu;
class QSlider;
class QTableWidget;

namespace velorin::workbench {

class PaneView;

inline constexpr const char* kWorkbenchTitle = "Velorin 工作台";
inline constexpr const char* kNothingMarkedText = "请先用左键标出前景、右键标出背景。";
inline constexpr const char* kRunningText = "正在处理…";
inline constexpr const char* kBusyText = "正在处理，请等这次处理结束。";
inline constexpr const char* kPaintingText = "请先画完这一笔（松开鼠标键）。";
inline constexpr const char* kScoringText = "正在计算误差…";
inline constexpr const char* kEstimatingText = "正在生成抠图…";
inline constexpr const char* kNoScoresText = "内存不足，没有计算误差。";
inline constexpr const char* kStaleText = "结果已过期：按 F5 重新处理";
inline constexpr const char* kStaleSaveQuestion = "结果已过期，仍要保存吗？";
inline constexpr const char* kUnsavedQuestion = "三分图已修改，是否保存？";
inline constexpr const char* kFailedText = "处理失败，没有结果。";

// The answers to kUnsavedQuestion: 保存, 不保存, 取消.
enum class SaveChoice { Save, Discard, Cancel };

enum class ResultView { Composite = 1, Alpha = 2, Trimap = 3, Cutout = 4, Compare = 5 };

class WorkbenchWindow : public QMainWindow {
    Q_OBJECT

public:
    struct Options {
        // The matting library; empty means libVelorin.so beside the program.
        std::string LibraryPath;
        // Replace the message box and the yes/no question (tests); empty means the real ones.
        std::function<void(const std::string& text)> ShowMessage;
        std::function<bool(const std::string& question)> Ask;
        // Replace the save, don't save or cancel question and the trimap's save dialog
        // (tests); the dialog's answer is a path, or "" when cancelled.
        std::function<SaveChoice(const std::string& question)> Choose;
        std::function<std::string(const std::string& suggested)> TrimapSavePath;
        // Where 经典 and 神经网络 are looked for; empty means the program's own folder.
        std::string LibraryFolder;
        // Replaces 其他…'s open dialog (tests): a path, or "" when cancelled.
        std::function<std::string()> OtherLibraryPath;
    };

    explicit WorkbenchWindow(Options options = {});
    ~WorkbenchWindow() override;
    WorkbenchWindow(const WorkbenchWindow&) = delete;
    WorkbenchWindow& operator=(const WorkbenchWindow&) = delete;
    WorkbenchWindow(WorkbenchWindow&&) = delete;
    WorkbenchWindow& operator=(WorkbenchWindow&&) = delete;

    // The commands without their dialogs. Each failure shows its message box and changes
    // nothing; true on success. A save is written on the worker (a 24 MP PNG takes seconds):
    // true means it started, and its outcome comes when Busy() ends.
    bool OpenPicture(const std::string& path);
    bool OpenTrimap(const std::string& path);
    bool OpenTruth(const std::string& path);
    // Picture, trimap and ground truth in that order, stopping at the first that fails.
    void OpenFiles(const std::vector<std::string>& files);
    // Starts a run on a worker thread, its scores after it; the window stays responsive, and
    // until both end painting, undo, opening files and another run are refused. Busy() while
    // they last.
    void Run();

    bool Busy() const { return m_Job.Busy(); }

    void ShowView(ResultView view);
    // The 算法库 menu: the library of a kind (for Other the file at path) replaces the one in
    // use, its parameters' panel built anew. A library that does not load is said, and the one
    // in use stays; true when the new one is in use.
    bool ChooseLibrary(LibraryKind kind, const std::string& path = {});

    LibraryKind Library() const { return m_LibraryKind; }

    // Both libraries on the same trimap, 经典 and the other (the one in use, or 神经网络 when 经典
    // is), their mattes and their difference in view 5, both scored with ground truth loaded.
    void Compare();
    bool SaveTrimap(const std::string& path);
    bool SaveAlpha(const std::string& path);
    bool SaveCutout(const std::string& path);
    // A dropped file: a grey picture of the current size may become the trimap (asked), any
    // other picture is opened.
    void DropFile(const std::string& path);
    // Painting's commands: undo and redo of strokes, fills and trimap loads, the zoom of both
    // views, live results.
    void Undo();
    void Redo();
    void FitView();
    void ActualSize();
    void SetLive(bool on);
    // Looking closely: the working view without the trimap's tint, view 1's backdrop, view 1
    // showing the photo in place of the composite.
    void SetTintHidden(bool hidden);
    void SetBackdrop(Backdrop backdrop);
    void ShowPhoto(bool photo);
    // The status bar's readouts: the pixel under the pointer (its α and trimap value), the zoom.
    std::string PointerText() const;
    std::string ZoomText() const;

    const editor::ViewTransform& Transform() const { return m_Transform; }

    const editor::TrimapPainter& Painter() const { return m_Painter; }

    editor::Workspace& Ws() { return m_Ws; }

    // What the status bar says.
    std::string StatusText() const;

    bool HasMatte() const { return !m_Matte.empty(); }

    // The matte was made from another trimap than the one shown.
    bool ResultStale() const;
    // The trimap was changed since the picture or the trimap was opened or the trimap saved.
    bool TrimapUnsaved() const;
    // Before the trimap is replaced: when it is unsaved asks whether to save it (then saves it
    // on this thread), drop it or keep it. True when the caller may go on.
    bool MayDropTrimap();

    const std::vector<std::uint8_t>& Matte() const { return m_Matte; }

    // A trimap made from the mask at path (a grey picture of the picture's size): unknown within
    // band.pixels of the mask's edge, one undo step. False, with a message, when the mask will
    // not do. The dialog's form chooses the band with a preview in the result view first.
    bool TrimapFromMask(const std::string& path, image::MaskBand band);
    bool TrimapFromMaskDialog(const std::string& path);

    // Cases in a row: a folder's cases (editor::ListCaseFolder), the first opened; each case
    // opens its picture, trimap and ground truth, asking first about an unsaved trimap.
    bool OpenFolder(const std::string& folder);
    bool OpenCase(std::size_t index);
    // The case step places on (-1 the one before); at either end the status bar says so.
    void StepCase(int step);
    // Every case matted and scored on the worker, one after the other, as velorin-matte
    // --dataset does each, into the case table; Busy() until the last is done.
    void RunAllCases();
    // The table's rows as the tool's CSV; false with a message when nothing ran or the file
    // cannot be written.
    bool ExportCaseCsv(const std::string& path);

    const std::vector<editor::CaseFiles>& Cases() const { return m_Cases; }

    std::optional<std::size_t> CaseIndex() const { return m_CaseIndex; }

    const std::vector<fileio::DatasetRow>& CaseRows() const { return m_CaseRows; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // workbench_window.cpp: the window's frame, its texts and the commands' common checks.
    editor::Hooks MakeHooks();
    void Message(const std::string& text);
    bool Question(const std::string& text);
    void SetStatus(const std::string& text);
    // Refuses a command while the worker is busy or a stroke is being drawn, saying so; true
    // when it may go ahead.
    bool Idle();
    void UpdateActions();
    // The title, the stale mark on the status bar and over the result: what the trimap is now.
    void ShowTrimapState();
    SaveChoice Choose(const std::string& question);

    // window_actions.cpp: menus, keys and the tool bar.
    QAction* AddAction(const char* name, const char* text, const QKeySequence& key,
                       std::function<void()> slot);
    void BuildActions();
    void BuildToolBar();

    // window_panes.cpp: both views' pointer, wheel and zoom, and what a painted step changes.
    void WireViews();
    void WirePane(PaneView* pane, bool work);
    void Follow(const editor::ToolResult& result);
    void AfterStep(const editor::PixelRect& changed, bool live);
    void ShowPenRadius();

    // window_open.cpp: pictures, trimaps and ground truth from files and drops.
    void PictureChanged();
    // The grey picture at path when a picture is open and it has its size; else a message box.
    std::optional<GreyPicture> LoadSameSize(const std::string& path, const char* what,
                                            bool withUnit = false);
    bool ApplyTrimap(const GreyPicture& grey, const std::string& path);

    // window_run.cpp: the library, the run, its scores and live results.
    bool EnsureLibrary();
    void StartRun(bool live);
    // trimapState: the trimap's name in the history when the run started.
    void FinishRun(matting::MattingJob& run, bool live, std::uint64_t trimapState);

    // window_foreground.cpp: the cut-out's colours, made on the worker.
    void StartForeground();
    // Takes the worker's colours (nullopt: memory was short, and the box says so).
    void AdoptForeground(std::optional<Foreground> made);
    // Says so when the cut-out's colours are the photo's own; "" when the library made them.
    std::string ColourNote() const;

    // window_mask.cpp: the trimap from a mask, in the trimap's rows (0, 128, 255).
    std::vector<std::uint8_t> MaskTrimap(const GreyPicture& mask, image::MaskBand band) const;
    bool ApplyMaskTrimap(const std::vector<std::uint8_t>& trimap, const std::string& path,
                         image::MaskBand band);
    std::optional<GreyPicture> LoadMask(const std::string& path);

    // window_cases.cpp: the case commands, the run over all cases and their table.
    void BuildCaseActions(QMenu* file, QMenu* cases);
    // The title's name: the case and its place in the row, else the picture's file name.
    std::string TitleName() const;
    void RunCaseAt(std::size_t index);
    void ShowCaseTable();
    void FillCaseRow(std::size_t index);

    // window_results.cpp: the result view.
    void RefreshResult();
    // m_ViewImage of the picture's size, or a placeholder saying memory is short.
    bool ViewImageReady();

    // window_library.cpp: the 算法库 menu and the switch between libraries.
    void BuildLibraryMenu();
    // 神经网络 is offered only where its file is.
    void RefreshLibraryMenu();
    std::string LibraryFolder() const;
    // What a failed run says: the code's meaning and the library's own words.
    static std::string FailureText(const matting::RunOutcome& outcome);
    // Its line on the status bar: the code, then the library's own words where it gave any.
    static std::string FailureStatus(const matting::RunOutcome& outcome);

    // window_compare.cpp: the two libraries' run, their mattes and difference in view 5.
    void BuildComparePanes(QWidget* splitter);
    void FinishCompare(std::uint64_t trimapState);
    void ScoreCompare(std::uint64_t trimapState);
    void RefreshCompare();
    void UpdateComparePanes();
    struct CompareSide;
    // A side's caption: its kind, time and scores, or why it has no matte; both sides' for the
    // status bar.
    std::string SideText(const CompareSide& side) const;
    std::string CompareStatus() const;
    // Each side's α at byte at of the mattes, for the pointer's readout.
    std::string CompareAlphas(std::size_t at) const;

    // window_parameters.cpp: the parameters' panel and the two runs it compares.
    void BuildParametersPanel(QMenu* view);
    // A run's scores (none: an empty line) on the trimap named trimapState.
    void CompareScores(const RunScores& scores, std::uint64_t trimapState);

    // window_look.cpp: the readouts, the tint, the backdrop, the photo in view 1.
    void BuildLookActions(QMenu* view);
    void ShowPointer(double x, double y);
    void ShowZoom();

    // window_saves.cpp: trimap, matte and cut-out written on the worker.
    // Writes a file on the worker, the window busy meanwhile; what names it in the texts, and
    // note, called on the window's thread when the write is done, gives what follows the
    // status's success line.
    bool StartSave(const std::string& what, const std::string& path,
                   std::function<bool(std::string& reason)> write,
                   std::function<std::string()> note = {});
    std::string DefaultName(const char* ending) const;
    std::string PictureFolder() const;
    // The save dialog for the trimap (or its stand-in); "" when cancelled.
    std::string AskTrimapPath();
    // Writes the trimap on this thread, as the unsaved question's 保存 does; true when written.
    bool SaveTrimapNow();

    Options m_Options;
    image::Screen m_Screen; // the one the window shows on; pictures are decoded for it
    editor::Workspace m_Ws;
    editor::ViewTransform m_Transform; // both views show the picture through it
    editor::TrimapPainter m_Painter{m_Ws};
    editor::PaintTool m_Tool{m_Ws, m_Painter, m_Transform};
    editor::LiveResult m_Live;
    API::FixedMs m_LastRunTime = 0;
    matting::MattingLibrary m_Library;
    LibraryKind m_LibraryKind = LibraryKind::Classical;
    matting::MattingLibrary m_Second; // the other library of a comparison
    QAction* m_CompareAction = nullptr;
    QActionGroup* m_Libraries = nullptr;

    // One side of a comparison.
    struct CompareSide {
        LibraryKind Kind = LibraryKind::Classical;
        std::string Path;
        std::array<int, 3> Parameters{};
        matting::MattingJob Job;
        matting::RunOutcome Outcome;
        std::string Problem; // why it left no matte; "" when it did
        std::string Scores;
        image::Cimage View; // its matte in grey
    };

    std::array<CompareSide, 2> m_Compared; // 经典 first
    bool m_HasComparison = false;
    std::uint64_t m_CompareState = 0; // the trimap's name in the history they were made from
    MatteDifference m_Difference;
    image::Cimage m_CompareScratch; // the composites the runs make, not shown
    image::Cimage m_DifferenceView;
    std::array<PaneView*, 3> m_ComparePanes{};
    bool m_LibraryTried = false;
    bool m_LibraryTabled = false; // the panel has the loaded library's rows
    std::string m_PicturePath;
    std::optional<image::Picture> m_Decoded; // handed to the workspace's load, then gone

    std::vector<std::uint8_t> m_Matte; // the last run's matte, TrimapStride bytes a row
    std::uint64_t m_ResultState = 0;   // the trimap's name in the history m_Matte was made from
    std::uint64_t m_SavedState = 0;    // ... when it was last opened or saved
    std::string m_RunProblem;          // why the last run left no matte; "" when none ran
    std::optional<matting::GreyPlane> m_Truth;
    std::optional<Foreground> m_Foreground; // made when first needed after a run
    ResultView m_View = ResultView::Composite;
    image::Cimage m_ViewImage; // what views 2 to 4 show

    image::MaskBand m_MaskBand{20}; // the mask dialog's last choice
    image::Cimage m_MaskPreview;    // what the result view shows while it is open
    std::vector<editor::CaseFiles> m_Cases;
    std::optional<std::size_t> m_CaseIndex; // the open case; none once a picture is opened alone
    std::vector<fileio::DatasetRow> m_CaseRows;
    std::size_t m_CaseRowsDone = 0; // rows of m_CaseRows the run over all cases has filled
    QTableWidget* m_CaseTable = nullptr;

    PaneView* m_WorkView = nullptr;
    PaneView* m_ResultView = nullptr;
    QSlider* m_PenSlider = nullptr;
    QLabel* m_PenLabel = nullptr;
    QLabel* m_StatusText = nullptr; // a widget, so menus' status tips do not wipe the scores
    QLabel* m_StaleText = nullptr;
    ParametersPanel* m_Parameters = nullptr;

    // The last scored run, and the picture and trimap it was on.
    struct ScoredRun {
        RunScores Scores;
        std::uint64_t TrimapState = 0;
        std::string Picture;
    };

    std::optional<ScoredRun> m_LastScored;
    QLabel* m_PointerText = nullptr;
    QLabel* m_ZoomText = nullptr;
    QAction* m_HideTint = nullptr;
    QAction* m_PhotoAction = nullptr;
    QActionGroup* m_Backdrops = nullptr;
    bool m_TintHidden = false;
    Backdrop m_Backdrop = Backdrop::Magenta;
    bool m_ShowPhoto = false;
    QAction* m_OpenPicture = nullptr;
    QAction* m_OpenTrimap = nullptr;
    QAction* m_OpenTruth = nullptr;
    QAction* m_SaveTrimap = nullptr;
    QAction* m_SaveAlpha = nullptr;
    QAction* m_SaveCutout = nullptr;
    QAction* m_Run = nullptr;
    QAction* m_Erase = nullptr;
    QAction* m_PaintUnknown = nullptr;
    QAction* m_EdgeBrush = nullptr;
    QAction* m_Undo = nullptr;
    QAction* m_Redo = nullptr;
    QAction* m_LiveAction = nullptr;
    QActionGroup* m_Views = nullptr;
    QAction* m_OpenFolder = nullptr;
    QAction* m_TrimapFromMask = nullptr;
    QAction* m_PreviousCase = nullptr;
    QAction* m_NextCase = nullptr;
    QAction* m_RunAll = nullptr;
    QAction* m_ShowCases = nullptr;

    // Reads the buffers above while it works, so it goes first.
    BackgroundJob m_Job{this, [this] { UpdateActions(); }};
};

} // namespace velorin::workbench
