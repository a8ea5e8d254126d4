# SPDX-License-Identifier: MIT
"""The module installed by pip as the README says: into a venv over Debian's python3 that sees
its NumPy, with no index and no build isolation, from a copy of python/. The installed module
has its version and finds the library by VELORIN_LIBRARY, then by its soname through the
system's loader.

    pip_install.py SOURCE_DIR LIBRARY
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

PROBE = ("import numpy as np, velorin; print(velorin.__version__, velorin.LIBRARY); "
         "print(*velorin.alpha_matting(np.zeros((1, 2, 3), np.uint8), "
         "np.array([[0, 255]], np.uint8))[0])")


def run(command, **kwargs):
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run(command, check=True, text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, **kwargs).stdout


def main(source, library):
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        # pip builds in the folder it is given; the copy keeps the source tree clean.
        copy = pathlib.Path(tmp, "python")
        shutil.copytree(pathlib.Path(source, "python"), copy,
                        ignore=shutil.ignore_patterns("__pycache__"))
        venv = pathlib.Path(tmp, "venv")
        run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv])
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "VELORIN_LIBRARY", "LD_LIBRARY_PATH", "PIP_INDEX_URL")}
        print(run([venv / "bin/pip", "install", "--no-build-isolation", "--no-index", copy],
                  env=env, cwd=tmp))
        python = venv / "bin/python"
        version = run(["/usr/bin/python3", "-c", "import velorin; print(velorin.__version__)"],
                      env=dict(env, PYTHONPATH=str(copy), VELORIN_LIBRARY=library)).strip()
        for name, extra, expected in (
                ("by VELORIN_LIBRARY", {"VELORIN_LIBRARY": library}, library),
                ("through the loader", {"LD_LIBRARY_PATH": os.path.dirname(library)},
                 "libvelorin.so.1")):
            lines = run([python, "-c", PROBE], env=dict(env, **extra), cwd=tmp).splitlines()
            if lines != [f"{version} {expected}", "0 255"]:
                problems.append(f"{name}: {lines}")
    for problem in problems:
        print("pip_install:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
