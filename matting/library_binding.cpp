// SPDX-License-Identifier: MIT
#include "matting/library_binding.h"

#include <array>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace velorin::matting {

void DlClose::operator()(void* h) const noexcept {
    if (h != nullptr) {
        dlclose(h);
    }
}

namespace {

// dlerror often starts with the file name already; it is said once.
std::string LastDlError(const std::string& path) {
    // dlerror hands out the pending message and clears it, so one failure can be read only once; a
    // second call here would return null.
    const char* text = dlerror();
    std::string reason = text != nullptr ? text : "unknown error";
    // With the path "/a/b.so" (7 characters), the first 9 of "/a/b.so: cannot open" are cut,
    // leaving "cannot open". A reason shorter than the prefix simply compares unequal.
    if (reason.compare(0, path.size() + 2, path + ": ") == 0) {
        reason.erase(0, path.size() + 2);
    }
    return reason;
}

} // namespace

bool MattingLibrary::Load(const std::string& path, std::string& error) {
    // The pointers lead into the library that m_Handle keeps mapped, so they are dropped together
    // with it. A failed Load therefore also leaves an earlier library unloaded.
    m_Function = nullptr;
    m_Foreground = nullptr;
    m_SolverStatus = nullptr;
    m_SetMaxThreads = nullptr;
    m_Parameters = nullptr;
    m_LastError = nullptr;
    m_Handle.reset();
    m_Path.clear();
    m_Failure = LoadFailure::EmptyPath;
    if (path.empty()) {
        error = "cannot load matting library: empty path";
        return false;
    }
    // dlopen searches LD_LIBRARY_PATH and the system folders for a name without a slash; an
    // absolute path keeps it from ever picking up some other file of that name.
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(path, ec);
    if (ec) {
        m_Failure = LoadFailure::BadPath;
        error = "cannot load matting library " + path + ": " + ec.message();
        return false;
    }
    const std::string absolutePath = file.lexically_normal().string();
    dlerror(); // drop any stale message
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a
    // later call; RTLD_LOCAL keeps the library's symbols from serving others loaded afterwards.
    // The local handle closes the library on an early return.
    LibraryHandle handle(dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        // A file that exists but was refused, for instance for a missing dependency, is
        // NotLoadable; if the existence check itself fails, it counts as Missing.
        m_Failure =
            std::filesystem::exists(file, ec) ? LoadFailure::NotLoadable : LoadFailure::Missing;
        error = "cannot load matting library " + absolutePath + ": " + LastDlError(absolutePath);
        return false;
    }
    dlerror();
    void* symbol = dlsym(handle.get(), "AlphaMatting");
    if (symbol == nullptr) {
        m_Failure = LoadFailure::NoEntryPoint;
        error = "matting library " + absolutePath +
                " has no AlphaMatting: " + LastDlError(absolutePath);
        return false;
    }
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    m_Function = reinterpret_cast<AlphaMattingFn>(symbol);
    // Optional entry points: a failed lookup just leaves null, which the accessors pass on.
    m_Foreground =
        reinterpret_cast<EstimateForegroundFn>(dlsym(handle.get(), "VelorinEstimateForeground"));
    m_SolverStatus = reinterpret_cast<SolverStatusFn>(dlsym(handle.get(), "VelorinSolverStatus"));
    m_SetMaxThreads =
        reinterpret_cast<SetMaxThreadsFn>(dlsym(handle.get(), "VelorinSetMaxThreads"));
    m_Parameters = reinterpret_cast<ParametersFn>(dlsym(handle.get(), "VelorinParameters"));
    m_LastError = reinterpret_cast<LastErrorFn>(dlsym(handle.get(), "VelorinLastError"));
    // Ownership moves to the member only once the required entry point is found.
    m_Handle = std::move(handle);
    m_Path = absolutePath;
    m_Failure = LoadFailure::None;
    error.clear();
    return true;
}

bool MattingLibrary::LoadOrBeside(const std::string& path, std::string& error) {
    return Load(path.empty() ? ProgramFolder() + "/" + kLibraryFileName : path, error);
}

std::string ProgramFolder() {
    std::array<char, 4096> buffer{};
    // readlink adds no terminating zero, so the returned length n bounds the string; failure gives
    // an empty folder.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return {};
    }
    const std::filesystem::path exe(std::string(buffer.data(), static_cast<std::size_t>(n)));
    return exe.parent_path().string();
}

} // namespace velorin::matting
