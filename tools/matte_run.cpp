// SPDX-License-Identifier: MIT
#include "tools/matte_run.h"

#include "matting/matte_metrics.h"
#include "tools/foreground_run.h"
#include "tools/run_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace velorin::tools {

namespace fs = std::filesystem;
using matting::ErrorsText;
using matting::IsUnknown;
using matting::MatteErrors;
using matting::ScoreMatte;

namespace {

// Runs the library's matting on one picture or on a folder of cases, and writes mattes, cut-outs,
// timings and scores. Both modes load and compare the pictures, then go through RunMatting, which
// times the call, and ReportResult, which logs notes and solver levels. MatteDataset has RunCase
// fill a CaseResult per folder, prints and sums it, and ends with a summary. Two kinds of failure
// are kept apart there: a picture that can't be read or written stops the run, while a negative
// code from the library marks that case as failed and the run goes on.
struct CaseResult {
    std::string name;
    int width = 0;
    int height = 0;
    std::size_t unknown = 0;
    double ms = 0;
    std::optional<MatteErrors> errors; // none without ground truth
    int failure = 0;                   // AlphaMatting's negative return; nothing scored then
};

// A negative return is a failure, which the caller reports; a positive one a note.
void ReportResult(const MattingCall& call, const std::string& what, std::ostream& log) {
    if (call.result > 0) {
        log << "velorin-matte: note: " << ReturnedText("AlphaMatting", call.result) << " for "
            << what << std::endl;
    }
    // Empty when RunMatting was given no solverStatus, so nothing is printed then.
    for (const VelorinLevelStatus& l : call.levels) {
        log << "  level " << l.level << "  " << SizeText(l.width, l.height) << "  unknown "
            << l.unknown << "  iterations " << l.iterations << "  residual " << Short(l.residual)
            << "  threads " << l.threads << '\n';
    }
}

// Returns false with error set for trouble with files or sizes, which ends the whole run. A
// negative library code goes into result.failure with a true return, so the caller must check
// both. result.name must be set beforehand, since it names the output files and the log note.
bool RunCase(const fs::path& dir, const MatteOptions& options, const MattingFunctions& library,
             CaseResult& result, std::ostream& log, std::string& error) {
    const std::string imagePath = (dir / "image.png").string();
    const std::string trimapPath = (dir / "trimap.png").string();
    const std::string alphaPath = (dir / "alpha.png").string();
    BgrImage image;
    GreyImage trimap;
    // The order matters: the sizes can be compared only once both pictures are loaded, and the
    // first step to fail leaves its text in error.
    if (!LoadBgr(imagePath, image, error) || !LoadTrimap(trimapPath, trimap, error) ||
        !SameSize(trimapPath, trimap.width, trimap.height, image.width, image.height, imagePath,
                  error)) {
        return false;
    }
    std::optional<GreyPlane> truth;
    std::error_code ec;
    // With ec this doesn't throw; a path that can't be examined counts as having no ground truth,
    // and the case is still matted.
    if (fs::exists(alphaPath, ec)) {
        truth.emplace();
        if (!LoadUnitGrey(alphaPath, *truth, error) ||
            !SameSize(alphaPath, truth->width, truth->height, image.width, image.height, imagePath,
                      error)) {
            return false;
        }
    }
    GreyImage matte;
    const MattingCall call = RunMatting(library.alphaMatting, image, trimap, options.params, matte,
                                        library.solverStatus);
    ReportResult(call, result.name, log);
    result.ms = call.ms;
    result.width = image.width;
    result.height = image.height;
    // Row padding has to go before counting and scoring: at width 5 the stride is 8, and the 3
    // padding bytes of each row would otherwise be taken for pixels.
    const std::vector<std::uint8_t> tri = Packed(trimap);
    // Counted before the failure check, because the line for a failed case also shows the unknown
    // pixels.
    result.unknown = static_cast<std::size_t>(std::count_if(tri.begin(), tri.end(), IsUnknown));
    if (call.result < 0) {
        result.failure = call.result; // the trimap left in the buffer is no matte: nothing kept
        return true;
    }
    if (truth) {
        result.errors = ScoreMatte(ToUnit(matte), *truth, tri);
    }
    if (!options.outDir.empty() &&
        !SaveGrey((fs::path(options.outDir) / (result.name + ".png")).string(), matte, error)) {
        return false;
    }
    return options.cutouts.empty() ||
           WriteCutout(library.estimateForeground, image, matte,
                       (fs::path(options.cutouts) / (result.name + ".png")).string(), error);
}

} // namespace

// alphaMatting reads the trimap and writes the matte in the same buffer, so it works on a copy and
// the caller's trimap stays intact for counting and scoring. Only the image's width and height are
// passed, so the trimap must already have the same size.
MattingCall RunMatting(matting::AlphaMattingFn alphaMatting, const BgrImage& image,
                       const GreyImage& trimap, const std::array<int, 3>& params, GreyImage& matte,
                       matting::SolverStatusFn solverStatus) {
    matte = trimap;
    MattingCall call;
    // The copy is made before the clock starts, so ms covers the library call alone; steady_clock
    // is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    call.result = alphaMatting(image.pixels.data(), matte.pixels.data(), image.width, image.height,
                               image.stride, matte.stride, params[0], params[1], params[2]);
    const auto end = std::chrono::steady_clock::now();
    call.ms = std::chrono::duration<double, std::milli>(end - start).count();
    // The report is the calling thread's, so it is read right here.
    if (solverStatus != nullptr) {
        std::array<VelorinLevelStatus, 16> levels{}; // far more than a pyramid has
        // Keeps the count within the array whatever is returned: -1 becomes 0 and 20 becomes 16,
        // so the assign below can't run past levels.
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
                                        library.solverStatus);
    ReportResult(call, options.image, log);
    if (call.result < 0) {
        error = ReturnedText("AlphaMatting", call.result) + " for " + options.image;
        return false;
    }
    // The matte is written first, so it stays on disk when the cut-out then fails.
    if (!SaveGrey(options.output, matte, error) ||
        (!options.cutout.empty() &&
         !WriteCutout(library.estimateForeground, image, matte, options.cutout, error))) {
        return false;
    }
    // Printed only after the files are written, so a time in the results means the outputs exist.
    out << "time_ms " << Fixed(call.ms, 3) << '\n';
    return true;
}

// Folders and the CSV are set up before the first case, so an output place that can't be used is
// found before any matting. True only when no case failed.
bool MatteDataset(const MatteOptions& options, const MattingFunctions& library,
                  const MatteStreams& streams, std::string& error) {
    std::ostream& out = streams.results;
    std::ostream& progress = streams.log;
    // A case folder holds an image or a trimap; other folders are not cases.
    std::vector<fs::path> cases;
    if (!ListCases(options.dataset, {"image.png", "trimap.png"}, "image.png and trimap.png", cases,
                   error) ||
        (!options.outDir.empty() && !MakeFolder(options.outDir, error)) ||
        (!options.cutouts.empty() && !MakeFolder(options.cutouts, error))) {
        return false;
    }
    std::ofstream csv;
    // With no --csv the stream stays closed, which is what the is_open checks below rely on.
    if (!OpenCsv(options.csv, "case,width,height,unknown,ms,sad,mse,grad,conn", csv, error)) {
        return false;
    }

    std::vector<double> times;
    MatteErrors sum;
    std::size_t scored = 0;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CaseResult r;
        r.name = cases[i].filename().string();
        progress << "[" << i + 1 << "/" << cases.size() << "] " << r.name << std::endl;
        // Ends the run without a summary; lines and pictures of earlier cases remain.
        if (!RunCase(cases[i], options, library, r, progress, error)) {
            error.insert(0, r.name + ": ");
            return false;
        }
        // A failed call is reported and the other cases still run; no time, no scores.
        if (r.failure < 0) {
            ++failed;
            progress << "velorin-matte: " << r.name << ": "
                     << ReturnedText("AlphaMatting", r.failure) << std::endl;
            out << r.name << "  " << SizeText(r.width, r.height) << "  unknown " << r.unknown
                << "  failed" << std::endl;
            if (csv.is_open()) {
                // The header has nine columns: four values, then five commas for empty ms, sad,
                // mse, grad and conn.
                csv << r.name << ',' << r.width << ',' << r.height << ',' << r.unknown << ",,,,,\n";
            }
            continue;
        }
        times.push_back(r.ms);
        out << r.name << "  " << SizeText(r.width, r.height) << "  unknown " << r.unknown << "  ms "
            << Fixed(r.ms, 3);
        if (r.errors) {
            out << "  " << ErrorsText(*r.errors);
            sum.sad += r.errors->sad;
            sum.mse += r.errors->mse;
            sum.grad += r.errors->grad;
            sum.conn += r.errors->conn;
            ++scored;
        }
        out << std::endl;
        if (csv.is_open()) {
            csv << r.name << ',' << r.width << ',' << r.height << ',' << r.unknown << ','
                << Fixed(r.ms, 3);
            if (r.errors) {
                csv << ',' << Short(r.errors->sad) << ',' << Short(r.errors->mse) << ','
                    << Short(r.errors->grad) << ',' << Short(r.errors->conn);
            } else {
                // Five values are already written, so four empty fields complete the nine columns.
                csv << ",,,,";
            }
            csv << '\n';
        }
    }
    // times holds successful calls only, so failed cases don't shift the median.
    out << "summary  cases " << cases.size() << "  median_ms " << Fixed(Median(times), 3);
    if (scored > 0) {
        const auto n = static_cast<double>(scored);
        out << "  mean " << ErrorsText({sum.sad / n, sum.mse / n, sum.grad / n, sum.conn / n});
        // Shown when some successful cases had no truth: with 10 cases, 1 failed and 7 scored, 7 <
        // 9 prints the note; with 9 scored it is left out.
        if (scored < cases.size() - failed) {
            out << "  (" << scored << " with ground truth)";
        }
    } else {
        out << "  (no ground truth)";
    }
    if (failed > 0) {
        out << "  failed " << failed;
    }
    out << std::endl;
    // Comes before the check for failed cases, so the CSV is closed and its writes checked even
    // when the run ends in false.
    if (!FinishCsv(options.csv, csv, error)) {
        return false;
    }
    if (failed > 0) {
        error = std::to_string(failed) + " of " + std::to_string(cases.size()) +
                " cases failed in the library";
        return false;
    }
    return true;
}

} // namespace velorin::tools
