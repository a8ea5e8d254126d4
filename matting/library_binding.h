// SPDX-License-Identifier: MIT
// Loads a matting library by absolute path and resolves its C entry point AlphaMatting.
#pragma once

#include "libvelorin/velorin.h"

#include <memory>
#include <string>

namespace velorin::matting {

// The entry point's type as the library's public header declares it.
using AlphaMattingFn = decltype(&AlphaMatting);

// The optional foreground entry point: the colours to composite a cut-out with, by the matte.
using EstimateForegroundFn = decltype(&VelorinEstimateForeground);

// The optional report of how the solver went in the calling thread's last AlphaMatting call.
using SolverStatusFn = decltype(&VelorinSolverStatus);

// The optional process-wide cap on the threads of a call.
using SetMaxThreadsFn = decltype(&VelorinSetMaxThreads);
// The optional text of the calling thread's last failed call (the learned library's
// VelorinLastError): what was looked for and where.
using LastErrorFn = const char* (*)();

// The optional table of the three parameters: names, meanings, ranges, defaults.
using ParametersFn = decltype(&VelorinParameters);

struct DlClose {
    void operator()(void* h) const noexcept;
};

using LibraryHandle = std::unique_ptr<void, DlClose>;

// Why the last Load failed, for hosts that say it in words of their own.
enum class LoadFailure { None, EmptyPath, BadPath, Missing, NotLoadable, NoEntryPoint };

class MattingLibrary {
public:
    // A relative path is made absolute first, so no search path or working directory is
    // consulted. On failure error names the file and the reason, and the library stays unloaded.
    [[nodiscard]] bool Load(const std::string& path, std::string& error);

    // Load(path), or for an empty path the file kLibraryFileName beside the program, never one
    // found through a search path or the working directory.
    [[nodiscard]] bool LoadOrBeside(const std::string& path, std::string& error);

    bool IsLoaded() const { return m_Function != nullptr; }

    AlphaMattingFn Function() const { return m_Function; }

    // VelorinEstimateForeground when the library has it, else null; a library without it works.
    EstimateForegroundFn EstimateForeground() const { return m_Foreground; }

    // VelorinSolverStatus when the library has it, else null.
    SolverStatusFn SolverStatus() const { return m_SolverStatus; }

    // VelorinSetMaxThreads when the library has it, else null.
    SetMaxThreadsFn SetMaxThreads() const { return m_SetMaxThreads; }

    // VelorinParameters when the library has it, else null.
    ParametersFn Parameters() const { return m_Parameters; }

    // VelorinLastError when the library has it, else null.
    LastErrorFn LastError() const { return m_LastError; }

    const std::string& Path() const { return m_Path; }

    LoadFailure Failure() const { return m_Failure; }

private:
    LibraryHandle m_Handle;
    AlphaMattingFn m_Function = nullptr;
    EstimateForegroundFn m_Foreground = nullptr;
    SolverStatusFn m_SolverStatus = nullptr;
    SetMaxThreadsFn m_SetMaxThreads = nullptr;
    ParametersFn m_Parameters = nullptr;
    LastErrorFn m_LastError = nullptr;
    std::string m_Path;
    LoadFailure m_Failure = LoadFailure::None;
};

// The folder of the running executable, without a trailing separator.
std::string ProgramFolder();

inline constexpr const char* kLibraryFileName = "libVelorin.so";

} // namespace velorin::matting
