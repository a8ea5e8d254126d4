# SPDX-License-Identifier: MIT
"""velorin-matte's bash completion: it offers every option --help names and no other, and the
folders or files each option takes.

    completion_test.py COMPLETION_SCRIPT VELORIN_MATTE
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile


def complete(script, words, cwd):
    """COMPREPLY for the command line `words`, the last word being completed."""
    line = " ".join(f"'{w}'" for w in words)
    program = (f"source '{script}'\nCOMP_WORDS=({line})\nCOMP_CWORD={len(words) - 1}\n"
               "_velorin_matte\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
    run = subprocess.run(["bash", "--norc", "-c", program], cwd=cwd, text=True, check=True,
                         stdout=subprocess.PIPE)
    return sorted(line for line in run.stdout.splitlines() if line)


def main(script, program):
    usage = subprocess.run([program, "--help"], text=True, check=True,
                           stdout=subprocess.PIPE).stdout
    documented = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", usage)))
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        os.mkdir(os.path.join(tmp, "cases"))
        pathlib.Path(tmp, "case.png").touch()
        pathlib.Path(tmp, "libother.so.1").touch()
        offered = complete(script, ["velorin-matte", "--"], tmp)
        if offered != documented:
            problems.append(f"options offered {offered}, --help names {documented}")
        for words, expected in ((["--dataset", "c"], ["cases"]),
                                (["--library", "l"], ["libother.so.1"]),
                                (["--csv", "c"], ["case.png", "cases"]),
                                (["--params", ""], []),
                                (["ca"], ["case.png", "cases"])):
            got = complete(script, ["velorin-matte"] + words, tmp)
            if got != expected:
                problems.append(f"{' '.join(words)!r} completes to {got}, not {expected}")
    for problem in problems:
        print("completion_test:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
