# SPDX-License-Identifier: MIT
"""The Debian packages of this build tree: cpack makes them, lintian finds no error in them,
each holds what its name says and no file is in two of them; unpacked together into a scratch
root (dpkg -x), the README's C, CMake and Python examples run against that root, and the
installed velorin-matte mattes a picture with the bench's library beside it.

    packages.py README BUILD_DIR
Exits 77 (skipped) where cpack, dpkg-deb or lintian is missing.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SKIPPED = 77

# Files each package must hold, as patterns on its paths (without the leading ".").
CONTENTS = {
    "libvelorin1": [r"/usr/lib/.*libvelorin\.so\.1", r"/usr/lib/.*libvelorin\.so\.1\.0\.0"],
    "libvelorin-dev": [r"/usr/include/velorin/velorin\.h", r"/usr/lib/.*libvelorin\.so",
                       r"/usr/lib/.*pkgconfig/velorin\.pc", r"/usr/lib/.*cmake/Velorin/VelorinConfig\.cmake"],
    "python3-velorin": [r"/usr/lib/python3/dist-packages/velorin/__init__\.py"],
    "velorin": [r"/usr/bin/velorin", r"/usr/bin/velorin-workbench", r"/usr/bin/velorin-matte",
                r"/usr/lib/velorin/libVelorin\.so", r"/usr/share/man/man1/velorin\.1\.gz",
                r"/usr/share/man/man1/velorin-matte\.1\.gz",
                r"/usr/share/man/man1/velorin-workbench\.1\.gz",
                r"/usr/share/bash-completion/completions/velorin-matte",
                r"/usr/share/applications/velorin\.desktop"],
}
DEPENDS = {"libvelorin-dev": ["libvelorin1"], "python3-velorin": ["libvelorin1", "python3-numpy"]}


def run(command, **kwargs):
    print("+", " ".join(map(str, command)), flush=True)
    return subprocess.run(command, check=True, text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, **kwargs).stdout


def main(readme, build):
    missing = [t for t in ("cpack", "dpkg-deb", "lintian") if not shutil.which(t)]
    if missing:
        print(f"packages: skipped, {' and '.join(missing)} not installed (make setup)")
        return SKIPPED
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp, "debs")
        run(["cpack", "-G", "DEB", "--config", pathlib.Path(build, "CPackConfig.cmake"), "-B", out])
        debs = {run(["dpkg-deb", "-f", d, "Package"]).strip(): d for d in sorted(out.glob("*.deb"))}
        if sorted(debs) != sorted(set(debs) | set(CONTENTS)):
            problems.append(f"packages made: {sorted(debs)}")
        lint = subprocess.run(["lintian", "--fail-on", "error", *debs.values()], text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        print(lint.stdout)
        if lint.returncode != 0:
            problems.append("lintian reports errors")
        owner = {}
        for package, deb in debs.items():
            files = [line.split(None, 5)[5].split(" -> ")[0].lstrip(".")
                     for line in run(["dpkg-deb", "-c", deb]).splitlines()]
            files = [f for f in files if not f.endswith("/")]
            for pattern in CONTENTS.get(package, []) + [rf"/usr/share/doc/{package}/copyright"]:
                if not any(re.fullmatch(pattern, f) for f in files):
                    problems.append(f"{package} holds no {pattern}")
            for f in files:
                if f in owner:
                    problems.append(f"{f} is in {owner[f]} and {package}")
                owner[f] = package
            depends = run(["dpkg-deb", "-f", deb, "Depends"])
            for needed in DEPENDS.get(package, []):
                if not re.search(rf"(^|, ){re.escape(needed)}\b", depends):
                    problems.append(f"{package} does not depend on {needed}: {depends.strip()}")
        root = pathlib.Path(tmp, "root")
        for deb in debs.values():
            run(["dpkg", "-x", deb, root])
        examples = subprocess.run([sys.executable, HERE / "readme_examples.py", readme, build,
                                   root], text=True, check=False)
        if examples.returncode != 0:
            problems.append("the README's examples failed against the unpacked packages")
        problems += matte_with_installed_tool(root, pathlib.Path(tmp))
    for problem in problems:
        print("packages:", problem, file=sys.stderr)
    return 1 if problems else 0


def matte_with_installed_tool(root, tmp):
    from PIL import Image  # pylint: disable=import-outside-toplevel
    Image.frombytes("RGB", (3, 1), bytes([0, 0, 0, 128, 128, 128, 255, 255, 255])).save(tmp / "i.png")
    Image.frombytes("L", (3, 1), bytes([0, 128, 255])).save(tmp / "t.png")
    tool = subprocess.run([root / "usr/bin/velorin-matte", tmp / "i.png", tmp / "t.png",
                           tmp / "m.png"], text=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    print(tool.stdout)
    if tool.returncode != 0 or list(Image.open(tmp / "m.png").getdata()) != [0, 128, 255]:
        return [f"the installed velorin-matte failed: {tool.stdout.strip()}"]
    return []


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
