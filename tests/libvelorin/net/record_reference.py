#!/usr/bin/env python3
"""Records the published ViTMatte implementation's preprocessing and output on the tiny model
of make_tiny_model.py and a small fixed picture, for vitmatte_forward_test. Run once, by hand,
in a virtual environment with `transformers` (PyPI) over a CPU build of torch; never at test
time. The recorded values go to vitmatte_reference.txt beside this script.

usage: record_reference.py [OUTPUT]
"""
import os
import sys

import numpy as np
import torch
import transformers
from transformers import VitMatteConfig, VitMatteForImageMatting, VitMatteImageProcessor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_tiny_model  # noqa: E402

WIDTH, HEIGHT = 100, 90  # neither side a multiple of 32: both are padded


def picture():
    """RGB (HEIGHT, WIDTH, 3) and trimap (HEIGHT, WIDTH), uint8, the same formulas as the test's."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    rgb = np.stack([(5 * x + 3 * y) % 256, (x * y) % 256, (200 - x + 2 * y) % 256], axis=-1)
    d2 = (x - 50) ** 2 + (y - 45) ** 2
    trimap = np.where(d2 < 400, 255, np.where(d2 < 900, 128, 0))
    return rgb.astype(np.uint8), trimap.astype(np.uint8)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "vitmatte_reference.txt")
    config = VitMatteConfig(**{k: v for k, v in make_tiny_model.CONFIG.items()
                               if k not in ("model_type", "architectures")})
    model = VitMatteForImageMatting(config).eval()
    state = {k: torch.from_numpy(v) for k, v in make_tiny_model.weights().items()}
    model.load_state_dict(state, strict=True)
    rgb, trimap = picture()
    # The published preprocessing with its documented settings: rescale by 1/255, normalise by
    # mean 0.5 and deviation 0.5, the trimap rescaled only and appended, zero padding to 32.
    processor = VitMatteImageProcessor(do_rescale=True, rescale_factor=1 / 255, do_normalize=True,
                                       image_mean=[0.5, 0.5, 0.5], image_std=[0.5, 0.5, 0.5],
                                       do_pad=True, size_divisibility=32)
    pixels = processor(images=rgb, trimaps=trimap, return_tensors="pt").pixel_values
    with torch.no_grad():
        alpha = model(pixel_values=pixels).alphas
    _, _, ph, pw = pixels.shape
    lines = ["# transformers %s, torch %s, make_tiny_model seed %d" %
             (transformers.__version__, torch.__version__, make_tiny_model.SEED),
             "size %d %d padded %d %d" % (WIDTH, HEIGHT, pw, ph)]
    for i in range(16):
        c, y, x = i % 4, (i * 29 + 3) % ph, (i * 41 + 7) % pw
        lines.append("input %d %d %d %.9g" % (c, y, x, pixels[0, c, y, x].item()))
    for i in range(48):
        y, x = (i * 37 + 5) % ph, (i * 53 + 11) % pw
        lines.append("alpha %d %d %.9g" % (y, x, alpha[0, 0, y, x].item()))
    lines.append("mean %.9g" % alpha.mean().item())
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
