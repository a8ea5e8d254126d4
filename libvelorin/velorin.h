/* SPDX-License-Identifier: MIT */
/* Velorin alpha matting: one C entry point that turns a trimap into an alpha matte in place.
 *
 * pixels: height rows of `stride` bytes, top row first; pixel x of a row is blue, green, red at
 *         bytes 3x, 3x+1, 3x+2. Only the first 3*width bytes of a row are read, and the last row
 *         may end right after its last pixel. The image is never written.
 * trimap: height rows of `trimapStride` bytes; byte x of a row is 0 (background), 255
 *         (foreground) or any other value (unknown). On success it holds the alpha matte,
 *         0..255, in the same layout: known pixels keep their 0 or 255, padding bytes beyond
 *         `width` are neither read nor written.
 * p1:     sampling rays cast from each ray-casting pixel, 0..16 (0: no colour sampling, the
 *         matte comes from propagation alone); default 4. Rays are cast from the unknown
 *         pixels with even coordinates within the working area (one in four); every unknown
 *         pixel then draws on the samples of those within 5 pixels of it.
 * p2:     known-region expansion radius in pixels, 0..20 (0: no expansion); default 5.
 * p3:     expansion colour threshold in 8-bit units: an unknown pixel within p2 pixels of a
 *         known pixel whose colour differs by less than p3 (Euclidean, over blue, green, red)
 *         takes that pixel's label; 0..64 (0: no expansion); default 5.
 *         Values outside these ranges are clamped, never rejected.
 *
 * The result depends only on the arguments, bit for bit, whatever the number of threads
 * (OpenMP; OMP_NUM_THREADS is respected). A call uses at most that many threads, and fewer
 * when other programs keep processors busy as it starts (read from /proc/loadavg), since its
 * threads meet at frequent barriers. On any negative return the trimap is untouched.
 * Idle threads: the library leaves the OpenMP wait policy at the runtime's default, under which
 * workers poll for a few milliseconds after a call (about 5 ms of CPU each, measured) and then
 * sleep in the kernel; a host that sets OMP_WAIT_POLICY=active keeps them spinning.
 */
#ifndef VELORIN_H
#define VELORIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of AlphaMatting. */
enum {
    VELORIN_OK = 0,                   /* matte written (also when nothing was unknown) */
    VELORIN_NOTHING_KNOWN = 1,        /* every pixel unknown: trimap left as it was */
    VELORIN_ERROR_NULL = -1,          /* pixels or trimap is a null address */
    VELORIN_ERROR_SIZE = -2,          /* width or height is not positive */
    VELORIN_ERROR_STRIDE = -3,        /* stride < 3 * width */
    VELORIN_ERROR_TRIMAP_STRIDE = -4, /* trimapStride < width */
    VELORIN_ERROR_TOO_LARGE = -5,     /* width * height > 2^31 - 1, or a buffer exceeds the
                                         address space */
    VELORIN_ERROR_NO_MEMORY = -6,     /* working memory could not be allocated */
    VELORIN_ERROR_INTERNAL = -7       /* unexpected failure; never seen in tests */
};

/* No foreground in the trimap: every unknown pixel becomes 0. No background: 255. Neither:
 * VELORIN_NOTHING_KNOWN. */
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width, int height,
                 int stride, int trimapStride, int p1, int p2, int p3);

#ifdef __cplusplus
}
#endif

#endif /* VELORIN_H */
