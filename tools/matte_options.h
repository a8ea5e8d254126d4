// SPDX-License-Identifier: MIT
// Command line of velorin-matte.
#pragma once

#include "libvelorin/velorin.h"

#include <array>
#include <string>
#include <vector>

namespace velorin::tools {

struct MatteOptions {
    // Single-file mode.
    std::string image;
    std::string trimap;
    std::string output;
    std::string cutout; // RGBA cut-out, beside the matte
    // Dataset mode, when dataset is set.
    std::string dataset;
    std::string outDir;
    std::string csv;
    std::string cutouts; // a cut-out per case, with --dataset or --composites
    // Foreground scoring mode, when composites is set: folders of image, alpha and foreground.
    std::string composites;
    // Trimap mode, when mask is set: the trimap of a mask with a band of `band` pixels each side
    // of its edge, written to output.
    std::string mask;
    int band = -1;      // required in that mode
    double split = 0.5; // a soft mask's foreground is above this fraction of white
    std::array<int, 3> params{VELORIN_DEFAULT_RAYS, VELORIN_DEFAULT_EXPANSION_RADIUS,
                              VELORIN_DEFAULT_EXPANSION_THRESHOLD};
    int threads = 0;      // --threads: the cap on a call's threads; 0: the library's own choice
    int jobs = 1;         // --jobs: dataset cases matted at once
    std::string library;  // empty: the default library beside the program
    bool verbose = false; // how the solver went, per level, on the log
    bool help = false;
    bool version = false;
};

// False with one line of text on a malformed command line.
[[nodiscard]] bool ParseMatteOptions(const std::vector<std::string>& args, MatteOptions& options,
                                     std::string& error);

// "P1,P2,P3": exactly three decimal integers.
[[nodiscard]] bool ParseParams(const std::string& text, std::array<int, 3>& params);

inline constexpr const char* kMatteUsage =
    "Usage: velorin-matte IMAGE TRIMAP OUT.png [--cutout FILE.png] [--params P1,P2,P3]"
    " [--threads N] [--library PATH] [--verbose]\n"
    "  or:  velorin-matte --dataset DIR [--out OUTDIR] [--cutouts DIR] [--csv FILE]"
    " [--params P1,P2,P3] [--threads N] [--jobs N] [--library PATH] [--verbose]\n"
    "  or:  velorin-matte --composites DIR [--cutouts DIR] [--csv FILE] [--threads N]"
    " [--library PATH]\n"
    "  or:  velorin-matte --trimap-from-mask MASK --band N [--split F] OUT.png\n"
    "  or:  velorin-matte --help | --version\n"
    "Runs the matting library (by default the libVelorin.so beside the program) on one picture\n"
    "and its trimap, on a folder of cases with scores against ground truth, or scores its\n"
    "foreground colours on composites; or makes a trimap from a mask.\n"
    "--threads N: at most N threads per library call (default: as many as the processors this\n"
    "  run may use and finds idle). --jobs N: N cases at once, each call with max(1, T / N)\n"
    "  threads, T the --threads value or the processors this run may use; the lines and the CSV\n"
    "  rows stay in case order.\n";

// What --params means: one line per parameter of the library's table, with its range and default.
std::string ParameterHelp();

// The output formats and the units of the errors the dataset and composites modes print.
inline constexpr const char* kOutputHelp =
    "OUT and the mattes of --out are 8-bit grey pictures; OUT's suffix names the format: .png,\n"
    "  .bmp or .tif/.tiff (where Qt's TIFF plugin is installed); any other suffix is refused.\n"
    "A case of --dataset is a folder of image.*, trimap.* and, as ground truth, alpha.*, in any\n"
    "  format read here (.png first where there are two). A case that cannot be read, whose\n"
    "  trimap marks nothing known, or that fails in the library is reported, left out of the\n"
    "  means, and the others still run; the exit status is then 1.\n"
    "--csv FILE writes a row per case (fields quoted as RFC 4180 says) once the run is done;\n"
    "  an earlier FILE stays as it was until then. --csv - writes it to standard output, and\n"
    "  the lines per case and the summary go to standard error. The dataset's last column,\n"
    "  status, is ok, failed, nothing-known or unreadable.\n"
    "Errors of a case with ground truth (alpha.*), over the trimap's unknown pixels, with\n"
    "alpha and truth as values from 0 to 1:\n"
    "  sad   sum of |alpha - truth|, divided by 1000\n"
    "  mse   mean of (alpha - truth)^2, not divided\n"
    "  grad  sum of (|gradient of alpha| - |gradient of truth|)^2 (Gaussian derivative,\n"
    "        sigma 1.4), divided by 1000\n"
    "  conn  sum of |connectivity of alpha - connectivity of truth| (threshold step 0.1),\n"
    "        divided by 1000\n"
    "Cut-outs (--cutout, --cutouts) are RGBA PNG: the library's foreground colours, alpha = the\n"
    "  matte. --composites scores those colours on cases of image.png, the true alpha.png and\n"
    "  foreground.png: error = mean over 0 < alpha < 255 of alpha * |estimate - foreground|, per\n"
    "  channel, on the 0..255 scale (alpha as 0..1).\n"
    "--trimap-from-mask writes a trimap (0 background, 128 unknown, 255 foreground) made from a\n"
    "  grey mask: foreground where the mask is above F times white (default 0.5), unknown\n"
    "  where a pixel lies at most N pixels from the nearest pixel of the other side.\n";

} // namespace velorin::tools
