// SPDX-License-Identifier: MIT
#include "tools/matte_run.h"

#include "matting/matte_metrics.h"
#include "tools/csv_table.h"
#include "tools/foreground_run.h"
#include "tools/run_support.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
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
    if (call.result > 0 && call.result != VELORIN_NOTHING_KNOWN) {
        log << "velorin-matte: note: " << ReturnedText("AlphaMatting", call.result) << " for "
            << what << std::endl;
    }
    for (const VelorinLevelStatus& l : call.levels) {
        log << "  level " << l.level << "  " << SizeText(l.width, l.height) << "  unknown "
            << l.unknown << "  iterations " << l.iterations << "  residual " << Short(l.residual)
            << "  threads " << l.threads << '\n';
    }
}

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
    std::optional<GreyPlane> truth;
    if (!alphaPath.empty()) {
        truth.emplace();
        if (!LoadUnitGrey(alphaPath, *truth, error) ||
            !SameSize(alphaPath, truth->width, truth->height, image.width, image.height, imagePath,
                      error)) {
            return true;
        }
    }
    row.width = image.width;
    row.height = image.height;
    const std::vector<std::uint8_t> tri = Packed(trimap);
    row.unknown = static_cast<std::size_t>(std::count_if(tri.begin(), tri.end(), IsUnknown));
    GreyImage matte;
    const MattingCall call = RunMatting(library.alphaMatting, image, trimap, options.params, matte,
                                        library.solverStatus);
    ReportResult(call, row.name, log);
    if (IsFailure(call.result)) {
        // The trimap left in the buffer is no matte: nothing kept.
        row.status = call.result < 0 ? CaseStatus::Failed : CaseStatus::NothingKnown;
        error = ReturnedText("AlphaMatting", call.result);
        return true;
    }
    row.status = CaseStatus::Ok;
    row.ms = call.ms;
    if (truth) {
        row.errors = ScoreMatte(ToUnit(matte), *truth, tri);
    }
    if (!options.outDir.empty() &&
        !SaveGrey((fs::path(options.outDir) / (row.name + ".png")).string(), matte, error)) {
        return false;
    }
    return options.cutouts.empty() ||
           WriteCutout(library.estimateForeground, image, matte,
                       (fs::path(options.cutouts) / (row.name + ".png")).string(), error);
}

// "1 of 3 cases failed in the library; 1 of 3 knew nothing", or "" when every case ran.
std::string ProblemText(const std::array<std::size_t, 4>& counts, std::size_t cases) {
    constexpr std::array<const char*, 4> kWhat{
        "", "failed in the library", "knew nothing (every pixel unknown)", "could not be read"};
    std::string text;
    for (std::size_t s = 1; s < counts.size(); ++s) {
        if (counts.at(s) > 0) {
            text += (text.empty() ? "" : "; ") + std::to_string(counts.at(s)) + " of " +
                    std::to_string(cases) + (text.empty() ? " cases " : " ") + kWhat.at(s);
        }
    }
    return text;
}

} // namespace

MattingCall RunMatting(matting::AlphaMattingFn alphaMatting, const BgrImage& image,
                       const GreyImage& trimap, const std::array<int, 3>& params, GreyImage& matte,
                       matting::SolverStatusFn solverStatus) {
    matte = trimap;
    MattingCall call;
    const auto start = std::chrono::steady_clock::now();
    call.result = alphaMatting(image.pixels.data(), matte.pixels.data(), image.width, image.height,
                               image.stride, matte.stride, params[0], params[1], params[2]);
    const auto end = std::chrono::steady_clock::now();
    call.ms = std::chrono::duration<double, std::milli>(end - start).count();
    // The report is the calling thread's, so it is read right here.
    if (solverStatus != nullptr) {
        std::array<VelorinLevelStatus, 16> levels{}; // far more than a pyramid has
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
    if (IsFailure(call.result)) {
        error = ReturnedText("AlphaMatting", call.result) + " for " + options.image;
        return false;
    }
    if (!SaveGrey(options.output, matte, error) ||
        (!options.cutout.empty() &&
         !WriteCutout(library.estimateForeground, image, matte, options.cutout, error))) {
        return false;
    }
    out << "time_ms " << Fixed(call.ms, 3) << '\n';
    return true;
}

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
    for (std::size_t i = 0; i < cases.size(); ++i) {
        DatasetRow r;
        r.name = cases[i].filename().string();
        progress << "[" << i + 1 << "/" << cases.size() << "] " << r.name << std::endl;
        std::string problem;
        if (!RunCase(cases[i], options, library, r, progress, problem)) {
            error = r.name + ": " + problem;
            return false;
        }
        ++counts.at(static_cast<std::size_t>(r.status));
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
        times.push_back(*r.ms);
        out << "  ms " << Fixed(*r.ms, 3);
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
    if (!csv.Commit(error)) {
        return false;
    }
    error = ProblemText(counts, cases.size());
    return error.empty();
}

} // namespace velorin::tools
