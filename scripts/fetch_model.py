#!/usr/bin/env python3
"""Fetches the learned library's model into the Hugging Face hub cache by its id, as a user
would (huggingface_hub, from PyPI): the first id the hub serves, of the two the library looks
for. Says plainly when the hub refuses one. Run by `make model`.
"""
import sys

from huggingface_hub import snapshot_download

IDS = ["hustvl/vitmatte-small-composition-1k", "hustvl/vitmatte-small-distinctions-646"]
FILES = ["config.json", "model.safetensors", "preprocessor_config.json"]


def reason(error):
    """The innermost cause: the hub's own status line rather than the client's summary."""
    while error.__cause__ is not None or error.__context__ is not None:
        error = error.__cause__ or error.__context__
    return "%s: %s" % (type(error).__name__, str(error).splitlines()[0] if str(error) else "")


def main():
    for model in IDS:
        try:
            folder = snapshot_download(model, allow_patterns=FILES)
        except Exception as error:  # the hub's client raises many kinds; each is reported
            print("make model: the hub refused %s (%s)" % (model, reason(error)), file=sys.stderr)
            continue
        print("make model: %s is in %s" % (model, folder))
        return 0
    print("make model: no model fetched; libVelorinNet.so returns -8 until one is in the cache "
          "or VELORIN_NET_MODEL names a folder with config.json and model.safetensors",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
