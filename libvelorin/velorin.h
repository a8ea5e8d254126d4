/* SPDX-License-Identifier: MIT */
/* Velorin alpha matting: a C entry point that turns a trimap into an alpha matte in place, and
 * one that estimates the foreground colours under a matte.
 *
 * pixels: height rows of `stride` bytes, top row first; pixel x of a row is blue, green, red at
 *         bytes 3x, 3x+1, 3x+2. Only the first 3*width bytes of a row are read, and the last row
 *         may end right after its last pixel. The image is never written.
 * trimap: height rows of `trimapStride` bytes; byte x of a row is 0 (background), 255
 *         (foreground) or any other value (unknown). On success it holds the alpha matte,
 *         0..255, in the same layout: known pixels keep their 0 or 255, padding bytes beyond
 *         `width` are neither read nor written.
 * p1, p2, p3: the tuning parameters of the table below. Rays are cast from the unknown pixels
 *         with even coordinates within the working area (one in four); every unknown pixel
 *         then draws on the samples of those within 5 pixels of it. Unless p1 is 0, every
 *         unknown pixel also weighs the known colours of each side nearest to it in colour and
 *         position, found over the whole working area.
 * Large pictures: a working area (the unknown pixels' bounding box and 2 pixels around it) of
 *         more than 2^19 pixels is matted on the picture reduced by the smallest integer factor
 *         that brings it within that size (block means; a block is known where all its pixels
 *         are), then carried back to full resolution by local colour fits and, up to 2^22
 *         pixels of working area, refined there, so the matte does not depend on the picture's
 *         scale and the cost grows about linearly. Above 2^22 the reduced copy also takes in
 *         the picture around the working area, as far as the same factor allows. Pixel counts
 *         in the rays, the 5 pixels above and p2 then count pixels of the reduced picture.
 *
 * The result depends only on the arguments, bit for bit, whatever the number of threads
 * (OpenMP; OMP_NUM_THREADS is respected). On any negative return the trimap is untouched.
 *
 * Threads: a call uses the smallest of the cap set by VelorinSetMaxThreads, OMP_NUM_THREADS,
 *         the processors of the calling thread's affinity mask (sched_getaffinity), a cgroup's
 *         CPU quota (v2 cpu.max, v1 cpu.cfs_quota_us), and the processors of that mask that other
 *         programs leave idle (their idle time in /proc/stat between readings at most every
 *         100 ms), since its threads meet at frequent barriers and a team on busy processors
 *         waits at every one; VELORIN_THREAD_BUDGET=0 in the environment stops the reading of
 *         /proc and the cgroup files, for hosts where they are slow or missing. The OpenMP
 *         runtime keeps its workers between calls (see Forked children); a worker it starts on
 *         a processor that another thread of the call is on moves once to one of its mask that
 *         none of them is on, its mask left as it was (a single new worker is moved before it
 *         first runs, by a thread of the call's that ends before the call returns). When
 *         working memory runs out, the call is run again with half as many threads, down to one,
 *         and returns VELORIN_ERROR_NO_MEMORY only when one thread could not do it; where threads
 *         cannot be started (a process or address-space limit), it runs on fewer, down to the
 *         calling thread alone. Calls from several threads at once are fine.
 * Working memory: the large buffers of a call are kept for the next one, after a pause too
 *         (no page faults for memory the call before had), up to 256 MB or what the last call
 *         took, whichever is smaller; unloading the library gives them back to the system.
 * Forked children: a child forked between calls (multiprocessing's fork start method, a
 *         pre-forking server) calls the library as its parent did, with the same threads and byte
 *         for byte the same mattes: there each call runs on a thread started for it, which ends
 *         with the call (the parent's OpenMP workers are not in the child). In the process that
 *         loaded the library the OpenMP runtime keeps its workers between calls. A fork while a
 *         call is running in another thread of the parent is not supported.
 *
 * Kernels: compiled for AVX2 registers where the processor has them and plain otherwise, with
 * the same bits either way; VELORIN_FORCE_PLAIN=1 in the environment makes them plain.
 */
#ifndef VELORIN_H
#define VELORIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; VelorinVersion() gives the library's, which may be newer within
 * the same major version (the soname's number). */
#define VELORIN_VERSION "1.0.0"
#define VELORIN_VERSION_MAJOR 1
#define VELORIN_VERSION_MINOR 0
#define VELORIN_VERSION_PATCH 0

/* Return codes of AlphaMatting. */
enum {
    VELORIN_OK = 0,                   /* matte written (also when nothing was unknown) */
    VELORIN_NOTHING_KNOWN = 1,        /* every pixel unknown: trimap left as it was */
    VELORIN_ERROR_NULL = -1,          /* pixels or trimap is a null address */
    VELORIN_ERROR_SIZE = -2,          /* width or height is not positive */
    VELORIN_ERROR_STRIDE = -3,        /* stride < 3 * width */
    VELORIN_ERROR_TRIMAP_STRIDE = -4, /* trimapStride < width */
    VELORIN_ERROR_TOO_LARGE = -5,     /* width * height > 2^31 - 1, or a buffer exceeds the
                                         address space (its last byte in no mapping) */
    VELORIN_ERROR_NO_MEMORY = -6,     /* working memory could not be allocated */
    VELORIN_ERROR_INTERNAL = -7,      /* unexpected failure; never seen in tests */
    VELORIN_ERROR_MODEL = -8          /* a learned library's model could not be found or read
                                         (never returned by this library) */
};

/* The parameters p1..p3, each declared once: name, meaning, range and default. Values outside
 * a range are clamped, never rejected. */
#define VELORIN_RAYS_NAME "rays"
#define VELORIN_RAYS_MEANING                                                                       \
    "sampling rays cast from each ray-casting pixel (0: no colour sampling, the matte comes "      \
    "from propagation alone)"
#define VELORIN_RAYS_MIN 0
#define VELORIN_RAYS_MAX 16
#define VELORIN_DEFAULT_RAYS 4

#define VELORIN_EXPANSION_RADIUS_NAME "expansion_radius"
#define VELORIN_EXPANSION_RADIUS_MEANING                                                           \
    "known-region expansion radius in pixels: an unknown pixel this close to a known pixel of "    \
    "nearly its colour takes that pixel's label (0: no expansion)"
#define VELORIN_EXPANSION_RADIUS_MIN 0
#define VELORIN_EXPANSION_RADIUS_MAX 20
#define VELORIN_DEFAULT_EXPANSION_RADIUS 5

#define VELORIN_EXPANSION_THRESHOLD_NAME "expansion_threshold"
#define VELORIN_EXPANSION_THRESHOLD_MEANING                                                        \
    "expansion colour threshold in 8-bit units: colours closer than this (Euclidean, over blue, "  \
    "green, red) count as nearly the same (0: no expansion)"
#define VELORIN_EXPANSION_THRESHOLD_MIN 0
#define VELORIN_EXPANSION_THRESHOLD_MAX 64
#define VELORIN_DEFAULT_EXPANSION_THRESHOLD 5

/* The three rows above in the order p1, p2, p3, for a host to expand with its own ROW(name,
 * meaning, minimum, maximum, default) into a table known when it is compiled. */
#define VELORIN_PARAMETER_ROWS(ROW)                                                                \
    ROW(VELORIN_RAYS_NAME, VELORIN_RAYS_MEANING, VELORIN_RAYS_MIN, VELORIN_RAYS_MAX,               \
        VELORIN_DEFAULT_RAYS)                                                                      \
    ROW(VELORIN_EXPANSION_RADIUS_NAME, VELORIN_EXPANSION_RADIUS_MEANING,                           \
        VELORIN_EXPANSION_RADIUS_MIN, VELORIN_EXPANSION_RADIUS_MAX,                                \
        VELORIN_DEFAULT_EXPANSION_RADIUS)                                                          \
    ROW(VELORIN_EXPANSION_THRESHOLD_NAME, VELORIN_EXPANSION_THRESHOLD_MEANING,                     \
        VELORIN_EXPANSION_THRESHOLD_MIN, VELORIN_EXPANSION_THRESHOLD_MAX,                          \
        VELORIN_DEFAULT_EXPANSION_THRESHOLD)

typedef struct VelorinParameter {
    const char* name;
    const char* meaning;
    int minimum;
    int maximum;
    int defaultValue;
} VelorinParameter;

#if defined(__GNUC__)
#define VELORIN_EXPORT __attribute__((visibility("default")))
#else
#define VELORIN_EXPORT
#endif

/* The library's version, "MAJOR.MINOR.PATCH" as VELORIN_VERSION; static, never freed. */
VELORIN_EXPORT const char* VelorinVersion(void);

/* The same table at run time, p1..p3 in order; *count receives 3 unless count is null. The
 * rows are static: never freed, never changed. */
VELORIN_EXPORT const VelorinParameter* VelorinParameters(int* count);

/* No foreground in the trimap: every unknown pixel becomes 0. No background: 255. Neither:
 * VELORIN_NOTHING_KNOWN. */
VELORIN_EXPORT int AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width,
                                int height, int stride, int trimapStride, int p1, int p2, int p3);

/* How the solver went on one level of its pyramid in an AlphaMatting call. */
typedef struct VelorinLevelStatus {
    int level; /* 0: full resolution; each further level half as wide and as high */
    int width; /* size of the level's working area, pixels */
    int height;
    int unknown;     /* pixels solved for */
    int iterations;  /* conjugate-gradient iterations run */
    double residual; /* final residual relative to the starting one (preconditioned norm) */
    int threads;     /* threads that ran the iterations */
} VelorinLevelStatus;

/* The levels of the last AlphaMatting call on the calling thread, full resolution first: up to
 * `capacity` of them are copied into `levels`; returns how many there were (0 when that call
 * solved nothing, for instance when nothing was unknown, or before the first call). */
VELORIN_EXPORT int VelorinSolverStatus(VelorinLevelStatus* levels, int capacity);

/* Caps the threads of every later call of the process at n (n <= 0: no cap, the default);
 * thread-safe, and a call already running keeps its threads. Returns the cap before. The matte
 * is the same whatever the cap. */
VELORIN_EXPORT int VelorinSetMaxThreads(int n);

/* Foreground colours for a cut-out: for each pixel an estimate of the object's colour F such
 * that the photo ≈ α·F + (1 − α)·B for a smooth background B.
 *
 * pixels:     the photo, laid out as for AlphaMatting; never written.
 * alpha:      height rows of `alphaStride` bytes, the matte (0..255, e.g. AlphaMatting's result);
 *             only the first `width` bytes of a row are read; never written.
 * foreground: height rows of `foregroundStride` bytes receiving blue, green, red as `pixels`
 *             is laid out; bytes beyond 3*width of a row are neither read nor written. Where α
 *             is 0 or 255 it receives the photo's colour.
 *
 * Returns VELORIN_OK or the error code AlphaMatting gives for the same fault: a null address,
 * a size that is not positive, stride or foregroundStride < 3 * width (VELORIN_ERROR_STRIDE),
 * alphaStride < width (VELORIN_ERROR_TRIMAP_STRIDE), too large, no memory. On any negative
 * return `foreground` is untouched. Threads and bit-for-bit results as for AlphaMatting.
 * Working memory: about 15 bytes per pixel, and 40 more per pixel within 5 pixels of a
 * fractional α.
 */
VELORIN_EXPORT int VelorinEstimateForeground(const unsigned char* pixels,
                                             const unsigned char* alpha, int width, int height,
                                             int stride, int alphaStride, unsigned char* foreground,
                                             int foregroundStride);

#ifdef __cplusplus
}
#endif

#endif /* VELORIN_H */
