/* SPDX-License-Identifier: MIT */
/* The learned matting library libVelorinNet.so: the entry points of velorin.h (AlphaMatting,
 * VelorinParameters) with the same layout, in-place result, return codes and thread rules, over
 * a ViTMatte network, and one more call, VelorinLastError.
 *
 * Model: the folder VELORIN_NET_MODEL names in the environment, else the Hugging Face hub cache
 *        (HF_HUB_CACHE, else HF_HOME/hub, else ~/.cache/huggingface/hub) holding
 *        hustvl/vitmatte-small-composition-1k or, failing that,
 *        hustvl/vitmatte-small-distinctions-646: config.json and model.safetensors. It is read
 *        at the first call and kept for the process; a call that cannot find or read it returns
 *        VELORIN_ERROR_MODEL. The library never downloads.
 * Size:  the network runs on the picture reduced by the smallest whole factor that brings its
 *        long side within the working size (block means; a block is known where all its
 *        pixels are known alike), padded to a multiple of 32; the matte is carried back to full
 *        resolution by local colour fits and refined in the unknown band.
 * Calls: one network pass at a time in a process (others wait); its threads are the call's,
 *        as for the classical library. Bytes do not depend on the thread count as far as the
 *        engine's kernels keep their sums in one order, which they do not promise.
 */
#ifndef VELORIN_NET_H
#define VELORIN_NET_H

#include "libvelorin/velorin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VELORIN_NET_WORKING_SIZE_NAME "working_size"
#define VELORIN_NET_WORKING_SIZE_MEANING                                                           \
    "the network's working size: the long side in steps of 256 pixels (4: 1024); larger "          \
    "pictures are reduced by a whole factor to fit"
#define VELORIN_NET_WORKING_SIZE_MIN 1
#define VELORIN_NET_WORKING_SIZE_MAX 8
#define VELORIN_NET_DEFAULT_WORKING_SIZE 4

#define VELORIN_NET_REFINE_NAME "refine_iterations"
#define VELORIN_NET_REFINE_MEANING                                                                 \
    "iterations that refine a carried matte in the unknown band at full size (0: the colour "      \
    "fits alone)"
#define VELORIN_NET_REFINE_MIN 0
#define VELORIN_NET_REFINE_MAX 20
#define VELORIN_NET_DEFAULT_REFINE 5

#define VELORIN_NET_SNAP_NAME "snap"
#define VELORIN_NET_SNAP_MEANING                                                                   \
    "carried alpha within this many 8-bit steps of 0 or 255 becomes 0 or 255"
#define VELORIN_NET_SNAP_MIN 0
#define VELORIN_NET_SNAP_MAX 20
#define VELORIN_NET_DEFAULT_SNAP 5

#define VELORIN_NET_PARAMETER_ROWS(ROW)                                                            \
    ROW(VELORIN_NET_WORKING_SIZE_NAME, VELORIN_NET_WORKING_SIZE_MEANING,                           \
        VELORIN_NET_WORKING_SIZE_MIN, VELORIN_NET_WORKING_SIZE_MAX,                                \
        VELORIN_NET_DEFAULT_WORKING_SIZE)                                                          \
    ROW(VELORIN_NET_REFINE_NAME, VELORIN_NET_REFINE_MEANING, VELORIN_NET_REFINE_MIN,               \
        VELORIN_NET_REFINE_MAX, VELORIN_NET_DEFAULT_REFINE)                                        \
    ROW(VELORIN_NET_SNAP_NAME, VELORIN_NET_SNAP_MEANING, VELORIN_NET_SNAP_MIN,                     \
        VELORIN_NET_SNAP_MAX, VELORIN_NET_DEFAULT_SNAP)

/* Why the calling thread's last AlphaMatting call failed, in words (for VELORIN_ERROR_MODEL:
 * what was looked for and where); "" after a call that succeeded or before the first. The text
 * stays valid until the thread's next call. */
VELORIN_EXPORT const char* VelorinLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* VELORIN_NET_H */
