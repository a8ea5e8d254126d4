// SPDX-License-Identifier: MIT
#include "tools/foreground_run.h"

#include "fileio/csv_table.h"
#include "tools/run_support.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

namespace velorin::tools {

namespace fs = std::filesystem;

namespace {

// Runs a foreground estimate function supplied by the caller, times it, and either saves the
// colours as a cut-out or scores them against known ones. WriteCutout and RunComposite both reach
// the function through RunForeground, which prepares the output buffer and measures the call.
// ScoreComposites opens the CSV output before the first case, takes each folder through
// RunComposite, and commits the table last. The first failing case ends the run, so a CSV file is
// then not written, though rows sent to a stream are already out.
std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

std::string ReturnText(int result) {
    return "VelorinEstimateForeground returned " + std::to_string(result);
}

// The figures of one case folder. The caller sets name before RunComposite, which uses it for the
// cut-out's file name; error carries meaning only when fractional is above zero.
struct CompositeResult {
    std::string name;
    int width = 0;
    int height = 0;
    std::size_t fractional = 0;
    double ms = 0;
    double error = 0;
};

bool RunComposite(const fs::path& dir, const MatteOptions& options,
                  matting::EstimateForegroundFn estimateForeground, CompositeResult& result,
                  std::string& error) {
    const std::string imagePath = (dir / "image.png").string();
    const std::string alphaPath = (dir / "alpha.png").string();
    const std::string truthPath = (dir / "foreground.png").string();
    BgrImage image;
    GreyImage alpha;
    BgrImage truth;
    // The chain stops at the first failure, leaving that step's message in error. Sizes are
    // compared only once all three pictures are loaded, and ForegroundError relies on them being
    // equal because it indexes all three by the alpha's size.
    if (!LoadBgr(imagePath, image, error) || !LoadGrey(alphaPath, alpha, error) ||
        !LoadBgr(truthPath, truth, error) ||
        !SameSize(alphaPath, alpha.width, alpha.height, image.width, image.height, imagePath,
                  error) ||
        !SameSize(truthPath, truth.width, truth.height, image.width, image.height, imagePath,
                  error)) {
        return false;
    }
    BgrImage estimate;
    const MattingCall call = RunForeground(estimateForeground, image, alpha, estimate);
    if (call.result != 0) {
        error = ReturnText(call.result);
        return false;
    }
    result.width = image.width;
    result.height = image.height;
    result.ms = call.ms;
    result.error = ForegroundError(estimate, truth, alpha, result.fractional);
    // The cut-out joins the estimated colours with the case's true alpha. Its saving is not part
    // of ms, which was measured inside RunForeground.
    if (!options.cutouts.empty()) {
        const std::string path = (fs::path(options.cutouts) / (result.name + ".png")).string();
        return SaveCutoutPng(path, estimate, alpha, error);
    }
    return true;
}

} // namespace

MattingCall RunForeground(matting::EstimateForegroundFn estimateForeground, const BgrImage& image,
                          const GreyImage& matte, BgrImage& foreground) {
    foreground.width = image.width;
    foreground.height = image.height;
    foreground.stride = image.stride;
    // The buffer matches the image byte for byte, row padding included, and is allocated before
    // the clock starts so that ms covers the call alone. foreground must be a different object
    // from image, since this line would wipe the input.
    foreground.pixels.assign(image.pixels.size(), 0);
    MattingCall call;
    const auto start = std::chrono::steady_clock::now();
    // Only the image's width and height are passed, so the matte must have the same size; its
    // stride may differ.
    call.result =
        estimateForeground(image.pixels.data(), matte.pixels.data(), image.width, image.height,
                           image.stride, matte.stride, foreground.pixels.data(), foreground.stride);
    const auto end = std::chrono::steady_clock::now();
    call.ms = std::chrono::duration<double, std::milli>(end - start).count();
    return call;
}

bool WriteCutout(matting::EstimateForegroundFn estimateForeground, const BgrImage& image,
                 const GreyImage& matte, const std::string& path, std::string& error) {
    BgrImage colours;
    const MattingCall call = RunForeground(estimateForeground, image, matte, colours);
    // A non-zero result stops here, before anything is written at path.
    if (call.result != 0) {
        error = path + ": " + ReturnText(call.result);
        return false;
    }
    return SaveCutoutPng(path, colours, matte, error);
}

double ForegroundError(const BgrImage& estimate, const BgrImage& truth, const GreyImage& alpha,
                       std::size_t& fractional) {
    // Two pixels as an example: alpha 51 (0.2) with channel differences 10, 20 and 30 adds 12, and
    // alpha 204 (0.8) with 5, 5 and 5 adds 12. The sum 24 over 3 channels times 2 pixels gives 4.
    double sum = 0;
    fractional = 0;
    for (int y = 0; y < alpha.height; ++y) {
        // Each picture is stepped by its own stride, so their row padding may differ; the row
        // length comes from alpha, with three colour bytes per pixel.
        const std::span<const std::uint8_t> a =
            std::span(alpha.pixels).subspan(Size(y) * Size(alpha.stride), Size(alpha.width));
        const std::span<const std::uint8_t> e =
            std::span(estimate.pixels).subspan(Size(y) * Size(estimate.stride), 3 * a.size());
        const std::span<const std::uint8_t> t =
            std::span(truth.pixels).subspan(Size(y) * Size(truth.stride), 3 * a.size());
        for (std::size_t x = 0; x < a.size(); ++x) {
            if (a[x] == 0 || a[x] == 255) {
                continue;
            }
            ++fractional;
            int diff = 0;
            for (std::size_t k = 3 * x; k < 3 * x + 3; ++k) {
                // The bytes are promoted to int before subtracting, so 10 - 250 is -240 and does
                // not wrap.
                diff += std::abs(e[k] - t[k]);
            }
            sum += a[x] / 255.0 * diff;
        }
    }
    return fractional == 0 ? 0.0 : sum / (3.0 * static_cast<double>(fractional));
}

bool ScoreComposites(const MatteOptions& options, const MattingFunctions& library,
                     const MatteStreams& streams, std::string& error) {
    std::ostream& out = streams.results;
    std::ostream& progress = streams.log;
    std::vector<fs::path> cases;
    // Only foreground.png is asked for here. A folder that has it but lacks image.png or alpha.png
    // fails when RunComposite loads it, which ends the run.
    const auto isCase = [](const fs::path& dir) {
        std::error_code ec;
        return fs::exists(dir / "foreground.png", ec);
    };
    CsvOutput csv;
    // The header's column order must match the fields array built for each case below.
    if (!ListCases(options.composites, isCase, "image.png, alpha.png and foreground.png", cases,
                   error) ||
        (!options.cutouts.empty() && !MakeFolder(options.cutouts, error)) ||
        !csv.Open(options.csv, "case,width,height,fractional,ms,error", streams.table, error)) {
        return false;
    }
    std::vector<double> times;
    double sum = 0;
    std::size_t scored = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CompositeResult r;
        r.name = cases[i].filename().string();
        progress << "[" << i + 1 << "/" << cases.size() << "] " << r.name << std::endl;
        if (!RunComposite(cases[i], options, library.estimateForeground, r, error)) {
            error.insert(0, r.name + ": ");
            return false;
        }
        times.push_back(r.ms);
        out << r.name << "  " << SizeText(r.width, r.height) << "  fractional " << r.fractional
            << "  ms " << Fixed(r.ms, 3) << "  error ";
        // Without fractional pixels the error is 0 by definition and would read as a perfect
        // score, so the case shows "-", leaves its CSV field empty and stays out of the mean. Its
        // time still counts in the median.
        if (r.fractional > 0) {
            out << Fixed(r.error, 4) << std::endl;
            sum += r.error;
            ++scored;
        } else {
            out << "-" << std::endl;
        }
        const std::array<std::string, 6> fields{r.name,
                                                std::to_string(r.width),
                                                std::to_string(r.height),
                                                std::to_string(r.fractional),
                                                Fixed(r.ms, 3),
                                                r.fractional > 0 ? Short(r.error) : ""};
        csv.Add(CsvRecord(fields));
    }
    out << "summary  cases " << cases.size() << "  median_ms " << Fixed(Median(times), 3);
    if (scored > 0) {
        out << "  mean error " << Fixed(sum / static_cast<double>(scored), 4);
        // With 5 cases of which 2 have no fractional alpha, the mean covers 3 and the line says
        // "(3 with fractional alpha)".
        if (scored < cases.size()) {
            out << "  (" << scored << " with fractional alpha)";
        }
    } else {
        out << "  (no fractional alpha)";
    }
    out << std::endl;
    return csv.Commit(error);
}

} // namespace velorin::tools
