// SPDX-License-Identifier: MIT
#include "tools/matte_run.h"

#include "fileio/csv_table.h"
#include "matting/matte_metrics.h"
#include "tools/foreground_run.h"
#include "tools/run_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sstream>
#include <thread>
#include <vector>

namespace velorin::tools {

namespace fs = std::filesystem;
using matting::ErrorsText;
using matting::IsUnknown;
using matting::MatteErrors;
using matting::ScoreMatte;

namespace {

// A positive return other than 1 (another library's) is a note; the caller reports the rest.
void ReportResult(const MattingCall& call, const std::string& what, std::ostream& log) {
    // Zero needs no note. Negative codes and VELORIN_NOTHING_KNOWN are turned into error text by
    // RunCase and MatteOneFile.
    if (call.result > 0 && call.result != VELORIN_NOTHING_KNOWN) {
        log << "velorin-matte: note: " << ReturnedText("AlphaMatting", call.result) << " for "
            << what << std::endl;
    }
    // The list is empty when RunMatting was given no solverStatus, and then nothing is printed
    // here.
    for (const VelorinLevelStatus& l : call.levels) {
        log << "  level " << l.level << "  " << SizeText(l.width, l.height) << "  unknown "
            << l.unknown << "  iterations " << l.iterations << "  residual " << Short(l.residual)
            << "  threads " << l.threads << '\n';
    }
}

// Decides for both modes whether the matte is kept. Positive codes other than
// VELORIN_NOTHING_KNOWN count as success.
bool IsFailure(int result) {
    return result < 0 || result == VELORIN_NOTHING_KNOWN;
}

// One case into row. A case whose pictures cannot be used is Unreadable, with the reason in
// error, and so is one whose call failed (Failed) or knew nothing (NothingKnown), with the
// library's code in error; all return true. False only when a result could not be written.
bool RunCase(const fs::path& dir, const MatteOptions& options, const MattingFunctions& library,
             DatasetRow& row, std::ostream& log, std::string& error) {
    const std::string folder = dir.string();
    const std::string imagePath = FindPicture(folder, "image");
    const std::string trimapPath = FindPicture(folder, "trimap");
    const std::string alphaPath = FindPicture(folder, "alpha");
    // Set in advance, so that the early returns below leave the right status behind. It changes
    // only after the library has been called.
    row.status = CaseStatus::Unreadable;
    if (imagePath.empty() || trimapPath.empty()) {
        error = std::string("no ") + (imagePath.empty() ? "image" : "trimap") +
                " picture in the folder";
        return true;
    }
    BgrImage image;
    GreyImage trimap;
    if (!LoadBgr(imagePath, image, error) || !LoadTrimap(trimapPath, trimap, error) ||
        !SameSize(trimapPath, trimap.width, trimap.height, image.width, image.height, imagePath,
                  error)) {
        return true;
    }
    // A missing alpha picture just means no scores. One that is there but cannot be loaded, or
    // differs in size from the image, makes the whole case unreadable before the library is
    // called.
    std::optional<GreyPlane> truth;
    if (!alphaPath.empty()) {
        truth.emplace();
        if (!LoadUnitGrey(alphaPath, *truth, error) ||
            !SameSize(alphaPath, truth->width, truth->height, image.width, image.height, imagePath,
                      error)) {
            return true;
        }
    }
    // Filled in only once the pictures have loaded and their sizes agree; MatteDataset prints the
    // size and unknown count only if width is set.
    row.width = image.width;
    row.height = image.height;
    // RunMatting works on a copy of the trimap, so these values serve both the count here and the
    // scoring after the call.
    const std::vector<std::uint8_t> tri = Packed(trimap);
    row.unknown = static_cast<std::size_t>(std::count_if(tri.begin(), tri.end(), IsUnknown));
    GreyImage matte;
    const MattingCall call = RunMatting(library.alphaMatting, image, trimap, options.params, matte,
                                        library.solverStatus, library.lastError);
    ReportResult(call, row.name, log);
    if (IsFailure(call.result)) {
        // The trimap left in the buffer is no matte: nothing kept.
        row.status = call.result < 0 ? CaseStatus::Failed : CaseStatus::NothingKnown;
        error = ReturnedText("AlphaMatting", call.result, call.detail);
        return true;
    }
    row.status = CaseStatus::Ok;
    row.ms = call.ms;
    if (truth) {
        row.errors = ScoreMatte(ToUnit(matte), *truth, tri);
    }
    // A failed write returns false although the status is already Ok, and MatteDataset then ends
    // the whole run instead of going on to the next case.
    if (!options.outDir.empty() &&
        !SaveGrey((fs::path(options.outDir) / (row.name + ".png")).string(), matte, error)) {
        return false;
    }
    // Without --cutouts this returns true before estimateForeground is used, which may be null in
    // that case.
    return options.cutouts.empty() ||
           WriteCutout(library.estimateForeground, image, matte,
                       (fs::path(options.cutouts) / (row.name + ".png")).string(), error);
}

// "1 of 3 cases failed in the library; 1 of 3 knew nothing", or "" when every case ran.
std::string ProblemText(const std::array<std::size_t, 4>& counts, std::size_t cases) {
    constexpr std::array<const char*, 4> kWhat{
        "", "failed in the library", "knew nothing (every pixel unknown)", "could not be read"};
    std::string text;
    // The index is a CaseStatus value, so kWhat has to keep the order of that enum. Slot 0 has no
    // wording and is skipped.
    for (std::size_t s = 1; s < counts.size(); ++s) {
        if (counts.at(s) > 0) {
            // The right side is built in full before it is appended, so both empty() tests see the
            // old text: the first entry gets the word "cases", later ones a leading "; ".
            text += (text.empty() ? "" : "; ") + std::to_string(counts.at(s)) + " of " +
                    std::to_string(cases) + (text.empty() ? " cases " : " ") + kWhat.at(s);
        }
    }
    return text;
}

} // namespace

MattingCall RunMatting(matting::AlphaMattingFn alphaMatting, const BgrImage& image,
                       const GreyImage& trimap, const std::array<int, 3>& params, GreyImage& matte,
                       matting::SolverStatusFn solverStatus, matting::LastErrorFn lastError) {
    // The library takes the trimap and returns the matte in one buffer, so it is handed a copy.
    // After a failed call matte may still hold trimap values, and callers must check the result
    // before using it.
    matte = trimap;
    MattingCall call;
    // The clock brackets the library call alone; copying the trimap and reading the solver's
    // levels are not counted.
    const auto start = std::chrono::steady_clock::now();
    call.result = alphaMatting(image.pixels.data(), matte.pixels.data(), image.width, image.height,
                               image.stride, matte.stride, params[0], params[1], params[2]);
    const auto end = std::chrono::steady_clock::now();
    call.ms = std::chrono::duration<double, std::milli>(end - start).count();
    // The report and the text are the calling thread's, so they are read right here.
    if (call.result < 0 && lastError != nullptr) {
        // A null text becomes an empty one, because building a std::string from a null pointer is
        // undefined.
        const char* text = lastError();
        call.detail = text != nullptr ? text : "";
    }
    if (solverStatus != nullptr) {
        std::array<VelorinLevelStatus, 16> levels{}; // far more than a pyramid has
        // The returned count is kept within the array: 20 becomes 16 and -1 becomes 0, so the
        // iterators below stay in range.
        const int n = std::clamp(solverStatus(levels.data(), static_cast<int>(levels.size())), 0,
                                 static_cast<int>(levels.size()));
        call.levels.assign(levels.begin(), levels.begin() + n);
    }
    return call;
}

bool MatteOneFile(const MatteOptions& options, const MattingFunctions& library,
                  const MatteStreams& streams, std::string& error) {
    std::ostream& out = streams.results;
    std::ostream& log = streams.log;
    // A name the tool cannot write is refused before any work.
    if (!MatteFormat(options.output, error) ||
        (!options.cutout.empty() && !IsCutoutName(options.cutout, error))) {
        return false;
    }
    BgrImage image;
    GreyImage trimap;
    if (!LoadBgr(options.image, image, error) || !LoadTrimap(options.trimap, trimap, error) ||
        !SameSize(options.trimap, trimap.width, trimap.height, image.width, image.height,
                  options.image, error)) {
        return false;
    }
    GreyImage matte;
    const MattingCall call = RunMatting(library.alphaMatting, image, trimap, options.params, matte,
                                        library.solverStatus, library.lastError);
    // Comes before the failure check, so the solver's levels are logged for a failed call too.
    ReportResult(call, options.image, log);
    if (IsFailure(call.result)) {
        error = ReturnedText("AlphaMatting", call.result, call.detail) + " for " + options.image;
        return false;
    }
    // The matte is saved first, so it stays on disk if the cut-out then fails.
    if (!SaveGrey(options.output, matte, error) ||
        (!options.cutout.empty() &&
         !WriteCutout(library.estimateForeground, image, matte, options.cutout, error))) {
        return false;
    }
    out << "time_ms " << Fixed(call.ms, 3) << '\n';
    return true;
}

int ThreadsPerCall(const MatteOptions& options) {
    // With one job the value passes through unchanged, including 0, which leaves the choice to the
    // library.
    if (options.jobs <= 1) {
        return options.threads;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors in the affinity mask, which can be fewer than the machine has. If the
    // mask cannot be read, 1 is assumed.
    const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    const int threads = options.threads > 0 ? options.threads : processors;
    // With 8 processors, no --threads and --jobs 3, each call gets 8 / 3 = 2 threads. With
    // --threads 2 and --jobs 4 the division gives 0, which is raised to 1 because 0 would mean no
    // cap.
    return std::max(1, threads / options.jobs);
}

namespace {

// A case as it ran: its row, what went wrong, and what it wrote on the log.
struct CaseRun {
    DatasetRow row;
    std::string problem;
    bool readable = true; // false: the run stops at this case
    // Used only with worker threads; otherwise the case writes straight to the progress stream and
    // this stays empty.
    std::ostringstream log;
};

// Runs the cases in order on the calling thread, or with --jobs N on N threads at once, each
// taking the next case not yet taken; Next() hands them back in case order, the log of each
// with its progress line written out as it is handed back.
class CaseRunner {
public:
    // The arguments are kept by reference and must outlive the runner. m_Runs and m_Done get their
    // full size here and never grow, so workers can fill their slots and references from Next()
    // stay valid.
    CaseRunner(const std::vector<fs::path>& cases, const MatteOptions& options,
               const MattingFunctions& library, std::ostream& progress)
        : m_Cases(cases), m_Options(options), m_Library(library), m_Progress(progress),
          m_Runs(cases.size()), m_Done(cases.size(), false) {
        // No more threads than cases: --jobs 5 with 3 cases starts 3. If this comes to 1 or 0, no
        // thread is started and Next() runs the cases itself.
        const std::size_t jobs = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(1, options.jobs)), cases.size());
        for (std::size_t j = 0; jobs > 1 && j < jobs; ++j) {
            m_Threads.emplace_back([this] { Work(); });
        }
    }

    // Workers finish the case they are on and then see the flag, so leaving a run early can still
    // wait for those cases. The join is required: destroying a joinable std::thread ends the
    // program.
    ~CaseRunner() {
        m_Stop = true;
        for (std::thread& t : m_Threads) {
            t.join();
        }
    }

    // The workers hold this object's address, so it must not be copied or moved.
    CaseRunner(const CaseRunner&) = delete;
    CaseRunner& operator=(const CaseRunner&) = delete;
    CaseRunner(CaseRunner&&) = delete;
    CaseRunner& operator=(CaseRunner&&) = delete;

    // Call it at most once per case, and from one thread: the index is not checked and m_Handed is
    // not atomic.
    CaseRun& Next() {
        const std::size_t i = m_Handed++;
        CaseRun& run = m_Runs[i];
        if (m_Threads.empty()) {
            // Flushed before the case starts, so the heading is visible while the library works.
            m_Progress << Heading(i) << std::endl;
            Run(i, m_Progress);
            return run;
        }
        std::unique_lock lock(m_Mutex);
        // The predicate covers a case that finished before the wait began, and a wake-up caused by
        // some other case: if case 2 is done before case 1, the caller goes on waiting for case 1.
        m_Ready.wait(lock, [&] { return m_Done[i]; });
        // The worker has finished with this slot, and its log is written in one piece by the
        // calling thread, so lines of different cases do not mix.
        m_Progress << Heading(i) << '\n' << run.log.str() << std::flush;
        return run;
    }

private:
    std::string Heading(std::size_t i) const {
        std::ostringstream heading;
        heading << '[' << i + 1 << '/' << m_Cases.size() << "] " << m_Cases[i].filename().string();
        return heading.str();
    }

    void Run(std::size_t i, std::ostream& log) {
        CaseRun& run = m_Runs[i];
        // Set before RunCase, which uses the name in its notes and in the names of the output
        // files.
        run.row.name = m_Cases[i].filename().string();
        run.readable = RunCase(m_Cases[i], m_Options, m_Library, run.row, log, run.problem);
    }

    void Work() {
        for (;;) {
            // The atomic increment gives each index to one worker. The counter runs past the end:
            // with 3 cases and 2 workers it stops at 5, as each worker takes one index too many
            // and leaves.
            const std::size_t i = m_Taken++;
            if (i >= m_Runs.size() || m_Stop) {
                return;
            }
            Run(i, m_Runs[i].log);
            // Taken after the case has run, since holding it during Run would leave one case
            // running at a time. m_Done needs the lock because vector<bool> packs its elements
            // into shared bytes.
            const std::lock_guard lock(m_Mutex);
            m_Done[i] = true;
            m_Ready.notify_all();
        }
    }

    const std::vector<fs::path>& m_Cases;
    const MatteOptions& m_Options;
    const MattingFunctions& m_Library;
    std::ostream& m_Progress;
    std::vector<CaseRun> m_Runs;
    std::vector<bool> m_Done; // by case, under m_Mutex
    std::size_t m_Handed = 0;
    std::atomic<std::size_t> m_Taken{0};
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    // Filled only in the constructor; if it is empty, Next() does the work itself.
    std::vector<std::thread> m_Threads;
};

} // namespace

bool MatteDataset(const MatteOptions& options, const MattingFunctions& library,
                  const MatteStreams& streams, std::string& error) {
    std::ostream& out = streams.results;
    std::ostream& progress = streams.log;
    // A case folder holds an image or a trimap; other folders are not cases.
    std::vector<fs::path> cases;
    const auto isCase = [](const fs::path& dir) {
        return !FindPicture(dir.string(), "image").empty() ||
               !FindPicture(dir.string(), "trimap").empty();
    };
    CsvOutput csv;
    // Stops at the first failure, so a bad folder or CSV target ends the run before any case has
    // started.
    if (!ListCases(options.dataset, isCase, "image.* and trimap.* pictures", cases, error) ||
        (!options.outDir.empty() && !MakeFolder(options.outDir, error)) ||
        (!options.cutouts.empty() && !MakeFolder(options.cutouts, error)) ||
        !csv.Open(options.csv, kDatasetCsvHeader, streams.table, error)) {
        return false;
    }

    std::vector<double> times;
    MatteErrors sum;
    std::size_t scored = 0;
    std::array<std::size_t, 4> counts{}; // per CaseStatus
    // Declared after cases, so it is destroyed first and its workers are joined while the list
    // they read still exists.
    CaseRunner runner(cases, options, library, progress);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CaseRun& run = runner.Next();
        DatasetRow& r = run.row;
        const std::string& problem = run.problem;
        // A matte or cut-out could not be written. Returning here skips the CSV commit and the
        // summary, and the runner's destructor waits for cases still in progress.
        if (!run.readable) {
            error = r.name + ": " + problem;
            return false;
        }
        ++counts.at(static_cast<std::size_t>(r.status));
        // Added before the status check, so cases that did not run get a row too.
        csv.Add(DatasetRecord(r));
        out << r.name;
        if (r.width) {
            out << "  " << SizeText(*r.width, r.height) << "  unknown " << r.unknown;
        }
        // A case that did not run is reported and the others still run; no time, no scores.
        if (r.status != CaseStatus::Ok) {
            progress << "velorin-matte: " << r.name << ": " << problem << std::endl;
            out << "  " << StatusName(r.status) << std::endl;
            continue;
        }
        // ms is set together with the Ok status, and other statuses have left the loop body by
        // now, so the value is there.
        times.push_back(*r.ms);
        out << "  ms " << Fixed(*r.ms, 3);
        // Absent for a case without ground truth. The means are divided by scored, not by the
        // number of cases.
        if (r.errors) {
            out << "  " << ErrorsText(*r.errors);
            sum.sad += r.errors->sad;
            sum.mse += r.errors->mse;
            sum.grad += r.errors->grad;
            sum.conn += r.errors->conn;
            ++scored;
        }
        out << std::endl;
    }
    const std::size_t ran = counts[static_cast<std::size_t>(CaseStatus::Ok)];
    out << "summary  cases " << cases.size() << "  median_ms " << Fixed(Median(times), 3);
    if (scored > 0) {
        const auto n = static_cast<double>(scored);
        out << "  mean " << ErrorsText({sum.sad / n, sum.mse / n, sum.grad / n, sum.conn / n});
        // If 5 cases ran and 3 had ground truth, the line adds "(3 with ground truth)", so the
        // means are not taken for all 5.
        if (scored < ran) {
            out << "  (" << scored << " with ground truth)";
        }
    } else {
        out << "  (no ground truth)";
    }
    for (const CaseStatus s :
         {CaseStatus::Failed, CaseStatus::NothingKnown, CaseStatus::Unreadable}) {
        if (counts.at(static_cast<std::size_t>(s)) > 0) {
            out << "  " << StatusName(s) << " " << counts.at(static_cast<std::size_t>(s));
        }
    }
    out << std::endl;
    // Comes after the last row; if it fails, its own error is returned instead of the account of
    // problem cases.
    if (!csv.Commit(error)) {
        return false;
    }
    // Any case that was not Ok leaves text here and makes the result false, although the summary
    // and the CSV have been written by then.
    error = ProblemText(counts, cases.size());
    return error.empty();
}

} // namespace velorin::tools
