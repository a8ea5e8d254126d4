#!/usr/bin/env python3
"""Writes a tiny ViTMatte (config.json and model.safetensors) with weights drawn from a seeded
generator, the same bytes on every run: the architecture of the published small model in
miniature, so that a test can run it in milliseconds. Needs NumPy only.

With --small it writes the published small model's architecture instead (25.8 M parameters,
about 103 MB), on random weights of the same kind: the cost of a call is that of the real
weights, for measuring speed and memory where the hub does not serve the model.

usage: make_tiny_model.py [--small] FOLDER
"""
import json
import os
import sys

import numpy as np

# Every kind of block the published model has: windowed and global attention, residual conv
# blocks after some; a window that does not divide the grid; trained position tables of another
# size than the test's grid, so both are resized.
CONFIG = {
    "architectures": ["VitMatteForImageMatting"],
    "model_type": "vitmatte",
    "hidden_size": 32,
    "batch_norm_eps": 1e-05,
    "convstream_hidden_sizes": [8, 12, 16],
    "fusion_hidden_sizes": [16, 12, 8, 8],
    "backbone_config": {
        "model_type": "vitdet",
        "hidden_size": 32,
        "num_hidden_layers": 4,
        "num_attention_heads": 2,
        "mlp_ratio": 4,
        "image_size": 64,
        "pretrain_image_size": 48,
        "patch_size": 16,
        "num_channels": 4,
        "window_size": 3,
        "window_block_indices": [0, 2],
        "residual_block_indices": [1, 3],
        "use_relative_position_embeddings": True,
        "out_features": ["stage4"],
        "out_indices": [4],
    },
}

# The published small model's configuration (its card's config.json).
SMALL = {
    "architectures": ["VitMatteForImageMatting"],
    "model_type": "vitmatte",
    "hidden_size": 384,
    "batch_norm_eps": 1e-05,
    "convstream_hidden_sizes": [48, 96, 192],
    "fusion_hidden_sizes": [256, 128, 64, 32],
    "backbone_config": {
        "model_type": "vitdet",
        "hidden_size": 384,
        "num_attention_heads": 6,
        "image_size": 512,
        "num_channels": 4,
        "window_size": 14,
        "window_block_indices": [0, 1, 3, 4, 6, 7, 9, 10],
        "residual_block_indices": [2, 5, 8, 11],
        "use_relative_position_embeddings": True,
        "out_features": ["stage12"],
        "out_indices": [12],
    },
}

SEED = 20270104


def tensors(config):
    """(name, shape, kind) of every tensor of the model, in the published naming."""
    b = dict({"num_hidden_layers": 12, "mlp_ratio": 4, "patch_size": 16,
              "pretrain_image_size": 224}, **config["backbone_config"])
    dim, heads, patch = b["hidden_size"], b["num_attention_heads"], b["patch_size"]
    mlp = int(dim * b["mlp_ratio"])
    out = []

    def linear(name, fan_in, fan_out):
        out.append((name + ".weight", (fan_out, fan_in), ("uniform", fan_in)))
        out.append((name + ".bias", (fan_out,), ("uniform", fan_in)))

    def norm(name, size):
        out.append((name + ".weight", (size,), ("one",)))
        out.append((name + ".bias", (size,), ("small",)))

    def batch_norm(name, size):
        norm(name, size)
        out.append((name + ".running_mean", (size,), ("small",)))
        out.append((name + ".running_var", (size,), ("variance",)))
        out.append((name + ".num_batches_tracked", (), ("count",)))

    e = "backbone.embeddings."
    fan = b["num_channels"] * patch * patch
    out.append((e + "projection.weight", (dim, b["num_channels"], patch, patch), ("uniform", fan)))
    out.append((e + "projection.bias", (dim,), ("uniform", fan)))
    side = b["pretrain_image_size"] // patch
    out.append((e + "position_embeddings", (1, side * side + 1, dim), ("position",)))
    for i in range(b["num_hidden_layers"]):
        n = "backbone.encoder.layer.%d." % i
        window = i in b["window_block_indices"]
        grid = b["window_size"] if window else b["image_size"] // patch
        norm(n + "norm1", dim)
        linear(n + "attention.qkv", dim, 3 * dim)
        linear(n + "attention.proj", dim, dim)
        for axis in ("h", "w"):
            out.append((n + "attention.rel_pos_" + axis, (2 * grid - 1, dim // heads), ("position",)))
        norm(n + "norm2", dim)
        linear(n + "mlp.fc1", dim, mlp)
        linear(n + "mlp.fc2", mlp, dim)
        if i in b["residual_block_indices"]:
            mid = dim // 2
            out.append((n + "residual.conv1.weight", (mid, dim, 1, 1), ("uniform", dim)))
            norm(n + "residual.norm1", mid)
            out.append((n + "residual.conv2.weight", (mid, mid, 3, 3), ("uniform", 9 * mid)))
            norm(n + "residual.norm2", mid)
            out.append((n + "residual.conv3.weight", (dim, mid, 1, 1), ("uniform", mid)))
            norm(n + "residual.norm3", dim)
    chans = [b["num_channels"]] + config["convstream_hidden_sizes"]
    for i in range(len(chans) - 1):
        n = "decoder.convstream.convs.%d." % i
        out.append((n + "conv.weight", (chans[i + 1], chans[i], 3, 3), ("uniform", 9 * chans[i])))
        batch_norm(n + "batch_norm", chans[i + 1])
    fused = [config["hidden_size"]] + config["fusion_hidden_sizes"]
    for i in range(len(fused) - 1):
        n = "decoder.fusion_blocks.%d.conv." % i
        cin = fused[i] + chans[-(i + 1)]
        out.append((n + "conv.weight", (fused[i + 1], cin, 3, 3), ("uniform", 9 * cin)))
        batch_norm(n + "batch_norm", fused[i + 1])
    h = "decoder.matting_head.matting_convs."
    out.append((h + "0.weight", (16, fused[-1], 3, 3), ("uniform", 9 * fused[-1])))
    out.append((h + "0.bias", (16,), ("uniform", 9 * fused[-1])))
    batch_norm(h + "1", 16)
    out.append((h + "3.weight", (1, 16, 1, 1), ("uniform", 1)))  # a wide spread of alpha
    out.append((h + "3.bias", (1,), ("uniform", 16)))
    return out


def weights(config=CONFIG, seed=SEED):
    """name -> array, drawn in the order of tensors() from uniform doubles only (the generator's
    most stable stream), scaled so that activations stay near unit size."""
    rng = np.random.Generator(np.random.PCG64(seed))
    result = {}
    for name, shape, kind in tensors(config):
        u = rng.random(shape) * 2.0 - 1.0  # [-1, 1)
        if kind[0] == "uniform":
            a = u * np.sqrt(3.0 / kind[1])
        elif kind[0] == "one":
            a = 1.0 + 0.1 * u
        elif kind[0] == "small":
            a = 0.1 * u
        elif kind[0] == "variance":
            a = 1.0 + 0.5 * u
        elif kind[0] == "position":
            a = 0.5 * u
        else:
            result[name] = np.zeros(shape, dtype="<i8")
            continue
        result[name] = a.astype("<f4")
    return result


def write_safetensors(path, arrays):
    dtypes = {np.dtype("<f4"): "F32", np.dtype("<i8"): "I64"}
    header = {}
    offset = 0
    for name in sorted(arrays):
        a = arrays[name]
        header[name] = {"dtype": dtypes[a.dtype], "shape": list(a.shape),
                        "data_offsets": [offset, offset + a.nbytes]}
        offset += a.nbytes
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(len(text).to_bytes(8, "little"))
        f.write(text)
        for name in sorted(arrays):
            f.write(arrays[name].tobytes())


def main():
    small = sys.argv[1:2] == ["--small"]
    folder = sys.argv[-1]
    config = SMALL if small else CONFIG
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(config, f, indent=2)
    write_safetensors(os.path.join(folder, "model.safetensors"), weights(config))


if __name__ == "__main__":
    main()
