# SPDX-License-Identifier: MIT
"""Runs the README's "Use the library" examples as a user pastes them into one shell: every sh
block in order, from a folder whose build/ is this build tree, with HOME and TMPDIR in a
temporary folder, so the install goes there. The "# prints: TEXT" comments must appear as
lines of the output, in their order. With ROOT, the examples run against the packages unpacked
there instead: the install line becomes PREFIX=ROOT/usr.

    readme_examples.py README BUILD_DIR [ROOT]
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

# Settings of the caller's shell that would let an example pass where a user's fails.
CLEARED = ("PYTHONPATH", "PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "CMAKE_PREFIX_PATH",
           "VELORIN_LIBRARY", "CDPATH", "BASH_ENV", "ENV")


def examples(readme):
    section = readme.split("\n## Use the library\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```sh\n(.*?)^```$", section, re.M | re.S)


INSTALL = 'cmake --install build --prefix "$PREFIX"'


def main(readme_path, build_dir, root=None):
    blocks = examples(pathlib.Path(readme_path).read_text())
    if root:
        installs = [i for i, b in enumerate(blocks) if INSTALL in b.splitlines()]
        if len(installs) != 1:
            print(f"readme_examples: no line {INSTALL} in {readme_path}", file=sys.stderr)
            return 1
        blocks[installs[0]] = blocks[installs[0]].replace(INSTALL, f"PREFIX='{root}/usr'")
    expected = [m.strip() for b in blocks for m in re.findall(r"# prints: (.*)$", b, re.M)]
    if len(blocks) < 4 or not expected:
        print(f"readme_examples: no examples found in {readme_path}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        start = pathlib.Path(tmp, "project")
        start.mkdir()
        (start / "build").symlink_to(os.path.abspath(build_dir))
        env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        env.update(HOME=tmp, TMPDIR=tmp)
        script = "set -euo pipefail\n" + "\n".join(blocks)
        run = subprocess.run(["bash", "-c", script], cwd=start, env=env, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    print(run.stdout)
    lines = iter(line.strip() for line in run.stdout.splitlines())
    missing = [text for text in expected if text not in lines]  # consumes up to each match
    if run.returncode != 0 or missing:
        print(f"readme_examples: exit {run.returncode}, missing output lines: {missing}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
