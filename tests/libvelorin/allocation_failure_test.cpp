// SPDX-License-Identifier: MIT
// Both entry points with allocations failing inside parallel regions, on any thread (one that
// escapes a region ends the process), from each allocation in turn on: every call returns -6
// with its output untouched (the retry on fewer threads fails as well), or succeeds with the
// same bytes as without the failure. The replaced operator new counts and fails allocations
// only while a test arms it.
#include "libvelorin/matte.h"
#include "libvelorin/velorin.h"
#include "tests/libvelorin/wide_band_case.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <omp.h>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::align_val_t kPlain{0}; // malloc's own alignment

std::atomic<bool> g_Armed{false};
std::atomic<long> g_Seen{0};    // allocations inside regions since armed
std::atomic<long> g_FailAt{-1}; // the first of them to fail, and all after it; -1: none

void* Allocate(std::size_t size, std::align_val_t align) {
    const auto alignment = static_cast<std::size_t>(align);
    if (g_Armed.load(std::memory_order_relaxed) && omp_get_level() > 0 &&
        g_Seen.fetch_add(1, std::memory_order_relaxed) >=
            g_FailAt.load(std::memory_order_relaxed) &&
        g_FailAt.load(std::memory_order_relaxed) >= 0) {
        throw std::bad_alloc();
    }
    const std::size_t bytes = size == 0 ? 1 : size;
    // NOLINTBEGIN(cppcoreguidelines-no-malloc): the allocation functions themselves
    void* p = alignment == 0
                  ? std::malloc(bytes)
                  : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    // NOLINTEND(cppcoreguidelines-no-malloc)
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateOrNull(std::size_t size, std::align_val_t alignment) noexcept {
    try {
        return Allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Free(void* p) noexcept {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the functions
    std::free(p);
}

} // namespace

// Every replaceable form, so that none falls back to another allocator (the sanitizer build
// checks that each block goes back the way it came).
void* operator new(std::size_t size) {
    return Allocate(size, kPlain);
}

void* operator new[](std::size_t size) {
    return Allocate(size, kPlain);
}

void* operator new(std::size_t size, std::align_val_t a) {
    return Allocate(size, a);
}

void* operator new[](std::size_t size, std::align_val_t a) {
    return Allocate(size, a);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return AllocateOrNull(size, kPlain);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return AllocateOrNull(size, kPlain);
}

void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t& /*tag*/) noexcept {
    return AllocateOrNull(size, a);
}

void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& /*tag*/) noexcept {
    return AllocateOrNull(size, a);
}

void operator delete(void* p) noexcept {
    Free(p);
}

void operator delete[](void* p) noexcept {
    Free(p);
}

void operator delete(void* p, std::size_t /*size*/) noexcept {
    Free(p);
}

void operator delete[](void* p, std::size_t /*size*/) noexcept {
    Free(p);
}

void operator delete(void* p, std::align_val_t /*a*/) noexcept {
    Free(p);
}

void operator delete[](void* p, std::align_val_t /*a*/) noexcept {
    Free(p);
}

void operator delete(void* p, std::size_t /*size*/, std::align_val_t /*a*/) noexcept {
    Free(p);
}

void operator delete[](void* p, std::size_t /*size*/, std::align_val_t /*a*/) noexcept {
    Free(p);
}

void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
    Free(p);
}

void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
    Free(p);
}

void operator delete(void* p, std::align_val_t /*a*/, const std::nothrow_t& /*tag*/) noexcept {
    Free(p);
}

void operator delete[](void* p, std::align_val_t /*a*/, const std::nothrow_t& /*tag*/) noexcept {
    Free(p);
}

namespace velorin::test {
namespace {

// Runs `call` on a fresh copy of `input` with the allocations inside regions failing from the
// n-th on, for every n the call reaches; `output` picks the bytes the call must leave untouched
// on failure.
struct Injected {
    int failed = 0;   // calls that returned -6
    int absorbed = 0; // calls whose failure the library worked around, same bytes
};

template <class State>
Injected
FailEachRegionAllocation(const State& input, const std::function<int(State&)>& call,
                         const std::function<std::vector<std::uint8_t>(const State&)>& output) {
    State reference = input;
    g_FailAt = -1;
    g_Seen = 0;
    g_Armed = true;
    const int rc = call(reference);
    g_Armed = false;
    const long count = g_Seen.load();
    EXPECT_EQ(rc, VELORIN_OK);
    EXPECT_GT(count, 0) << "no allocation inside a region: nothing tested";
    Injected result;
    for (long n = 0; n < count; ++n) {
        State state = input;
        g_FailAt = n;
        g_Seen = 0;
        g_Armed = true;
        const int code = call(state);
        g_Armed = false;
        if (code == VELORIN_ERROR_NO_MEMORY) {
            ++result.failed;
            EXPECT_EQ(output(state), output(input)) << "allocation " << n << " of " << count;
        } else {
            ++result.absorbed;
            EXPECT_EQ(code, VELORIN_OK) << "allocation " << n << " of " << count;
            EXPECT_EQ(output(state), output(reference)) << "allocation " << n << " of " << count;
        }
    }
    return result;
}

// Two threads, whatever the load: a failure on a worker as well as on the calling thread.
void TwoThreads() {
    setenv("VELORIN_THREAD_BUDGET", "0", 1);
    VelorinSetMaxThreads(2);
    // The OpenMP runtime starts up here, not inside operator new on its first count: its start
    // allocates and would wait for itself.
    std::ignore = omp_get_level();
}

struct MatteCase {
    const char* name;
    int width, height;
    lib::TestSizes sizes; // 0: the library's own
    int rays = VELORIN_DEFAULT_RAYS;
    int radius = VELORIN_DEFAULT_EXPANSION_RADIUS;
    int levels = 1; // the solver's levels at least
};

class RegionAllocationTest : public testing::TestWithParam<MatteCase> {
protected:
    void SetUp() override { TwoThreads(); }

    void TearDown() override { lib::SetSizesForTesting({}); }
};

TEST_P(RegionAllocationTest, MattingReturnsNoMemoryAndLeavesTheTrimap) {
    const MatteCase& p = GetParam();
    lib::SetSizesForTesting(p.sizes);
    std::vector<double> alpha;
    const MattingCase input = WideBandCase(p.width, p.height, alpha);
    MattingCase once = input;
    ASSERT_EQ(once.Run(p.rays, p.radius), VELORIN_OK);
    EXPECT_GE(VelorinSolverStatus(nullptr, 0), p.levels) << "not the path the case is for";
    const Injected r = FailEachRegionAllocation<MattingCase>(
        input, [&p](MattingCase& c) { return c.Run(p.rays, p.radius); },
        [](const MattingCase& c) { return c.trimap; });
    EXPECT_GT(r.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RegionAllocationTest,
    // Small pictures, for quick calls (the sanitizer build's are slow), yet with two threads
    // in the solver's loops, whose threads meet at barriers.
    testing::Values(MatteCase{"FullSize", 72, 64, {}},
                    // No known colours; the expansion's widest words.
                    MatteCase{"NoRaysWideExpansion", 64, 56, {}, 0, VELORIN_EXPANSION_RADIUS_MAX},
                    MatteCase{"ManyRays", 64, 56, {}, VELORIN_RAYS_MAX, 12},
                    // The solver's pyramid of four levels, down to 9 x 8.
                    MatteCase{"Pyramid", 72, 64, {0, 0, 16, 8}, 4, 5, 4},
                    // 12000 pixels solved reduced by 3, then refined or carried at full size.
                    MatteCase{"ReducedRefined", 120, 100, {1500, 100000}},
                    MatteCase{"ReducedCarried", 120, 100, {1500, 3000}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RegionAllocationTest, ForegroundReturnsNoMemoryAndLeavesTheOutput) {
    TwoThreads();

    struct Case {
        MattingCase input;
        std::vector<std::uint8_t> foreground;
    };

    std::vector<double> alpha;
    // Wide and low: two threads in the loops over the picture, few rows of runs to fail in.
    Case c{WideBandCase(640, 56, alpha), {}};
    for (int y = 0; y < c.input.height; ++y) {
        for (int x = 0; x < c.input.width; ++x) {
            c.input.Tri(x, y) = static_cast<std::uint8_t>(
                std::nearbyint(255.0 * alpha[Offset(y, c.input.width, x)]));
        }
    }
    c.foreground.assign(c.input.pixels.size(), kSentinel);
    const Injected r = FailEachRegionAllocation<Case>(
        c,
        [](Case& s) {
            return VelorinEstimateForeground(
                s.input.pixels.data(), s.input.trimap.data(), s.input.width, s.input.height,
                s.input.stride, s.input.trimapStride, s.foreground.data(), s.input.stride);
        },
        [](const Case& s) { return s.foreground; });
    EXPECT_GT(r.failed, 0);
}

} // namespace
} // namespace velorin::test
