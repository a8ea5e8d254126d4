# SPDX-License-Identifier: MIT
"""A library-only build as the README gives it (no windows, no tests) installed with another
library folder, lib64: the Python module finds the library where the install put it, and
velorin.pc, moved with the tree, still names the tree's own folders.

    library_only.py SOURCE_DIR
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

PROBE = """
import numpy as np, velorin
print(velorin.LIBRARY)
image = np.zeros((1, 3, 3), np.uint8)
image[0, 1], image[0, 2] = 128, 255
print(*velorin.alpha_matting(image, np.array([[0, 128, 255]], np.uint8))[0])
"""


def run(command, **kwargs):
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run(command, check=True, text=True, stdout=subprocess.PIPE, **kwargs).stdout


def main(source):
    with tempfile.TemporaryDirectory() as tmp:
        build, prefix, moved = (pathlib.Path(tmp, name) for name in ("build", "p", "moved"))
        run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
             "-DVELORIN_BUILD_UI=OFF", "-DVELORIN_BUILD_TESTS=OFF",
             "-DCMAKE_INSTALL_LIBDIR=lib64"])
        run(["cmake", "--build", build, "-j", "4", "--target", "velorin_shared"])
        for component in ("runtime", "development", "python"):
            run(["cmake", "--install", build, "--prefix", prefix, "--component", component])
        shutil.move(prefix, moved)
        env = {k: v for k, v in os.environ.items()
               if k not in ("VELORIN_LIBRARY", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH")}
        env["PYTHONPATH"] = str(moved / "lib/python3/dist-packages")
        lines = run([sys.executable, "-c", PROBE], env=env).splitlines()
        problems = []
        if lines[0] != str(moved / "lib64/libvelorin.so.1"):
            problems.append(f"the module loaded {lines[0]}")
        if lines[1] != "0 128 255":
            problems.append(f"the matte is {lines[1]}")
        env["PKG_CONFIG_PATH"] = str(moved / "lib64/pkgconfig")
        flags = run(["pkg-config", "--cflags", "--libs", "velorin"], env=env).split()
        folders = [os.path.normpath(f[2:]) for f in flags if f[:2] in ("-I", "-L")]
        if folders != [str(moved / "include"), str(moved / "lib64")]:
            problems.append(f"velorin.pc gives {flags}")
        if run(["pkg-config", "--modversion", "velorin"], env=env).strip() != "1.0.0":
            problems.append("velorin.pc is not version 1.0.0")
    for problem in problems:
        print("library_only:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
