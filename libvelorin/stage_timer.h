/*
 * Prints a scope's wall time in milliseconds to stderr when it ends, if VELORIN_STAGES is set,
 * even to 0.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
namespace velorin::lib {
struct StageTimer {
    /* Not copied: must outlive the timer. */
    const char* name;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    explicit StageTimer(const char* n) : name(n) {}
    ~StageTimer() {
        if (std::getenv("VELORIN_STAGES")) {
            std::fprintf(stderr, "STAGE %s %.3f\n", name,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
};
}
