#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The matting library as it is deployed: pinned to busy processors, many runs side by side,
first calls of fresh processes, forked Python workers, address-space limits. Each row prints its
measure, its target and whether it holds. Run by hand from the project's folder, after a build:

    python3 tests/tools/host_cases.py [--build build] [--library PATH] [--baseline PATH]
                                      [--rows 1,2,...]

It needs ../shared/data/matting (the development cases) and, for row 6, the 12-megapixel case
that build/tests/matting_bench makes in the temporary folder (it is made here when missing).
Timings on a machine that others are using are noisy: the rows compare runs made side by side.
"""

import argparse
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DATA = SOURCE.parent / "shared" / "data" / "matting"
SCALE = pathlib.Path(tempfile.gettempdir()) / "velorin-matting-bench" / "scale" / "12mp"


def mask_of_half():
    """Half of this process's processors (the upper half), or None with the reason."""
    cpus = sorted(os.sched_getaffinity(0))
    half = len(cpus) // 2
    if half < 4:
        return None, f"{len(cpus)} processors: half of them is fewer than 4"
    return cpus[-half:], ""


class BusyLoops:
    """One busy loop pinned to each processor of cpus while the block runs."""

    def __init__(self, cpus):
        self.cpus = cpus
        self.loops = []

    def __enter__(self):
        for cpu in self.cpus:
            self.loops.append(subprocess.Popen(
                ["taskset", "-c", str(cpu), "/bin/sh", "-c", "while :; do :; done"]))
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for loop in self.loops:
            loop.kill()
            loop.wait()


def taskset(cpus):
    return ["taskset", "-c", ",".join(str(c) for c in cpus)]


def bench_ms(args, case, cpus, env=None, repetitions=5):
    """Median ms of later calls of case in one matting_bench process pinned to cpus."""
    command = taskset(cpus) + [str(args.build / "tests" / "matting_bench"),
                               f"--benchmark_filter=^matting/{case}/",
                               f"--benchmark_repetitions={repetitions}",
                               "--benchmark_min_time=0.3", "--benchmark_format=json"]
    if args.library:
        command.append(f"--library={args.library}")
    done = subprocess.run(command, capture_output=True, text=True, env={**os.environ, **(env or {})},
                          check=True)
    runs = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    return statistics.median(b["ms"] for b in runs)


def matte_command(args, *rest):
    command = [str(args.build / "bin" / "velorin-matte"), *rest]
    if args.library:
        command += ["--library", args.library]
    return command


def first_call_ms(args, case, cpus):
    out = pathlib.Path(tempfile.gettempdir()) / f"velorin-host-{os.getpid()}.png"
    done = subprocess.run(taskset(cpus) + matte_command(
        args, str(DATA / case / "image.png"), str(DATA / case / "trimap.png"), str(out)),
        capture_output=True, text=True, check=True)
    out.unlink()
    return float(re.search(r"time_ms (\S+)", done.stdout).group(1))


def report(row, what, measure, target, holds):
    print(f"row {row}: {what}: {measure}; target {target}: {'holds' if holds else 'FAILS'}",
          flush=True)
    return holds


def row1(args):
    cpus, why = mask_of_half()
    if cpus is None:
        print(f"row 1: skipped: {why}")
        return True
    with BusyLoops(cpus):
        one, many = [], []
        for _ in range(3):  # interleaved, so that others' load falls on both alike
            one.append(bench_ms(args, "GT04-t1", cpus, {"OMP_NUM_THREADS": "1"}, 3))
            many.append(bench_ms(args, "GT04-t1", cpus, None, 3))
    one, many = statistics.median(one), statistics.median(many)
    return report(1, f"GT04-t1 on {len(cpus)} busy processors ({cpus[0]}-{cpus[-1]})",
                  f"{many:.1f} ms against {one:.1f} ms on one thread ({many / one:.2f}x)",
                  "<= 1.5x", many <= 1.5 * one)


def row2(args):
    cpus, why = mask_of_half()
    if cpus is None:
        print(f"row 2: skipped: {why}")
        return True

    def batch(threads):
        extra = ["--threads", "1"] if threads == 1 else []
        start = time.monotonic()
        runs = [subprocess.Popen(taskset(cpus) + matte_command(args, "--dataset", str(DATA), *extra),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in cpus]
        codes = [r.wait() for r in runs]
        if any(codes):
            raise RuntimeError(f"a dataset run failed: {codes}")
        return time.monotonic() - start

    with BusyLoops(cpus):
        one, many = [], []
        for _ in range(2):
            one.append(batch(1))
            many.append(batch(0))
    one, many = min(one), min(many)
    return report(2, f"{len(cpus)} dataset runs side by side on busy processors",
                  f"{many:.2f} s against {one:.2f} s with one thread each ({many / one:.2f}x)",
                  "<= 1.3x", many <= 1.3 * one)


def row3_4(args):
    cpus = [0, 1]
    if args.baseline:
        ours, theirs = [], []
        baseline = argparse.Namespace(**{**vars(args), "library": args.baseline})
        for _ in range(3):  # interleaved
            ours.append(bench_ms(args, "GT01-t1", cpus, None, 5))
            theirs.append(bench_ms(baseline, "GT01-t1", cpus, None, 5))
        later, before = statistics.median(ours), statistics.median(theirs)
        holds = report(3, "GT01-t1 later calls, taskset -c 0,1",
                       f"{later:.1f} ms median against {before:.1f} ms of {args.baseline}",
                       "no loss (<= 1.1x)", later <= 1.1 * before)
    else:
        later = bench_ms(args, "GT01-t1", cpus, None, 10)
        holds = report(3, "GT01-t1 later calls, taskset -c 0,1", f"{later:.1f} ms median",
                       "no loss against the previous build (about 20 ms; --baseline LIB "
                       "measures that build beside this one)", True)
    firsts = [first_call_ms(args, "GT01-t1", cpus) for _ in range(10)]
    first = statistics.median(firsts)
    return report(4, "GT01-t1 first call, median of 10 fresh processes, taskset -c 0,1",
                  f"{first:.1f} ms against {later:.1f} ms later ({first / later:.2f}x; "
                  f"each: {', '.join(f'{f:.0f}' for f in firsts)})",
                  "<= 1.5x", first <= 1.5 * later) and holds


def row5(args):
    tests = SOURCE / "tests" / "python"
    env = {**os.environ, "PYTHONPATH": str(SOURCE / "python")}
    if args.library:
        env["VELORIN_LIBRARY"] = args.library
    else:
        env.setdefault("VELORIN_LIBRARY", str(args.build / "lib" / "libvelorin.so.1"))
    # Debian's interpreter, which has the packages scripts/setup.sh installs (NumPy, pytest).
    done = subprocess.run(["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(tests / "test_velorin.py"), "-k", "forked"],
                          capture_output=True, text=True, env=env, timeout=300)
    return report(5, "Python, fork start method, after a call in the parent, 4 workers x 8 calls "
                  "(ProcessPoolExecutor and multiprocessing.Pool)",
                  (done.stdout.strip().splitlines() or [done.stderr.strip()])[-1],
                  "byte-identical, no hang",
                  done.returncode == 0)


def row6(args):
    if not (SCALE / "scribble.png").exists():
        subprocess.run([str(args.build / "tests" / "matting_bench"), "--benchmark_filter=none"],
                       capture_output=True, check=False)
    if not (SCALE / "scribble.png").exists():
        print(f"row 6: skipped: no {SCALE}/scribble.png")
        return True
    out = pathlib.Path(tempfile.gettempdir()) / f"velorin-host-{os.getpid()}.png"
    outcomes = []
    for kb in (150_000, 200_000, 300_000, 400_000, 600_000, 800_000, 1_000_000, 1_500_000):
        command = " ".join(f"'{c}'" for c in matte_command(
            args, str(SCALE / "image.png"), str(SCALE / "scribble.png"), str(out)))
        done = subprocess.run(["/bin/sh", "-c", f"ulimit -v {kb} && exec {command}"],
                              capture_output=True, text=True, timeout=300)
        outcomes.append((kb, done.returncode == 0))
    out.unlink(missing_ok=True)
    first = next((i for i, (_, ok) in enumerate(outcomes) if ok), len(outcomes))
    holds = all(ok for _, ok in outcomes[first:]) and first < len(outcomes)
    return report(6, "12 MP case under ulimit -v",
                  " ".join(f"{kb // 1000}MB:{'matte' if ok else 'fail'}" for kb, ok in outcomes),
                  "success at one limit, success at every larger one", holds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=SOURCE / "build")
    parser.add_argument("--library", help="another libVelorin.so for velorin-matte and the bench")
    parser.add_argument("--baseline", help="an earlier libVelorin.so for row 3 to compare with")
    parser.add_argument("--rows", default="1,2,3,4,5,6")
    args = parser.parse_args()
    args.build = args.build.resolve()
    if not DATA.is_dir():
        print(f"host_cases: {DATA} not found", file=sys.stderr)
        return 2
    rows = {"1": row1, "2": row2, "3": row3_4, "5": row5, "6": row6}
    wanted = [r for r in args.rows.split(",") if r != "4" or "3" not in args.rows.split(",")]
    results = [rows["3" if r == "4" else r](args) for r in wanted]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
