// SPDX-License-Identifier: MIT
// velorin-matte: runs the matting library on one picture or on a folder of cases, or scores its
// foreground colours on composites.
#include "matting/library_binding.h"
#include "tools/foreground_run.h"
#include "tools/mask_trimap_run.h"
#include "tools/matte_options.h"
#include "tools/matte_run.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

int Run(int argc, char** argv) {
    using namespace velorin;
    const std::span<char*> argList(argv, static_cast<std::size_t>(argc));
    const std::vector<std::string> args(argList.begin() + 1, argList.end());
    tools::MatteOptions options;
    std::string error;
    if (!tools::ParseMatteOptions(args, options, error)) {
        std::cerr << "velorin-matte: " << error << " (--help shows the usage)\n";
        return 2;
    }
    if (options.help) {
        std::cout << tools::kMatteUsage << tools::ParameterHelp() << tools::kOutputHelp;
        return 0;
    }
    if (options.version) {
        std::cout << "velorin-matte " VELORIN_PROJECT_VERSION "\n";
        return 0;
    }
    if (!options.mask.empty()) {
        if (!tools::TrimapFromMaskFile(options, {std::cout, std::cerr, std::cout}, error)) {
            std::cerr << "velorin-matte: " << error << '\n';
            return 1;
        }
        return 0;
    }
    std::string libraryPath = options.library;
    if (libraryPath.empty()) {
        const std::string folder = matting::ProgramFolder();
        if (folder.empty()) {
            std::cerr << "velorin-matte: cannot find the program's folder; use --library\n";
            return 1;
        }
        libraryPath = folder + "/" + matting::kLibraryFileName;
    }
    matting::MattingLibrary library;
    if (!library.Load(libraryPath, error)) {
        std::cerr << "velorin-matte: " << error << '\n';
        return 1;
    }
    if (options.threads > 0 || options.jobs > 1) {
        const matting::SetMaxThreadsFn setMaxThreads = library.SetMaxThreads();
        if (setMaxThreads != nullptr) {
            setMaxThreads(tools::ThreadsPerCall(options));
        } else if (options.threads > 0) {
            std::cerr << "velorin-matte: matting library " << library.Path()
                      << " has no VelorinSetMaxThreads, so --threads cannot be kept\n";
            return 1;
        }
    }
    const tools::MattingFunctions functions{library.Function(), library.EstimateForeground(),
                                            options.verbose ? library.SolverStatus() : nullptr,
                                            library.LastError()};
    const bool wantsForeground =
        !options.cutout.empty() || !options.cutouts.empty() || !options.composites.empty();
    if (wantsForeground && functions.estimateForeground == nullptr) {
        std::cerr << "velorin-matte: matting library " << library.Path()
                  << " has no VelorinEstimateForeground\n";
        return 1;
    }
    // With the CSV on standard output, the lines a person reads go to standard error.
    const bool tableOnOutput = options.csv == "-";
    const tools::MatteStreams streams{tableOnOutput ? std::cerr : std::cout, std::cerr, std::cout};
    bool ok = false;
    if (!options.composites.empty()) {
        ok = tools::ScoreComposites(options, functions, streams, error);
    } else if (!options.dataset.empty()) {
        ok = tools::MatteDataset(options, functions, streams, error);
    } else {
        ok = tools::MatteOneFile(options, functions, streams, error);
    }
    if (!ok) {
        std::cerr << "velorin-matte: " << error << '\n';
        return 1;
    }
    return 0;
}

// Scores that never reached their reader are no result: a full or failing standard output fails
// the run, as a file that cannot be written does.
int WithOutputChecked(int code) {
    std::cout.flush();
    const bool written = std::cout.good() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the process's own stream, closed last
    const bool closed = std::fclose(stdout) == 0;
    if (written && closed) {
        return code;
    }
    std::cerr << "velorin-matte: cannot write standard output: "
              << std::generic_category().message(errno) << '\n';
    return code == 0 ? 1 : code;
}

} // namespace

int main(int argc, char** argv) {
    // Nothing is expected to throw; should allocation or the file system fail, report it.
    int code = 1;
    try {
        code = Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "velorin-matte: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "velorin-matte: " << e.what() << '\n';
    }
    return WithOutputChecked(code);
}
