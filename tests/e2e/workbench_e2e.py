# SPDX-License-Identifier: MIT
"""Runs velorin-workbench in a real X window as a person would: files on the command line, F5,
the four views looked at on screen, the save dialogs, a refused trimap, another library, and a
folder of cases walked with PageDown / PageUp, one of them given a trimap made from a mask.
Usage: workbench_e2e.py <folder of velorin-workbench, velorin-matte, libVelorin.so> <test library>
"""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

try:
    import numpy as np
    from PIL import Image

    import xsession
    from xsession import wait_for
except ImportError as missing:
    print(f"SKIP: {missing} (python3-pil and python3-numpy come with scripts/setup.sh)")
    sys.exit(77)

WIDTH, HEIGHT = 96, 72
PANE = (64, 64, 64)
MAGENTA = (255, 0, 255)
CHECKER = ((255, 255, 255), (204, 204, 204))
SCORES = re.compile(r"^sad \d+\.\d{4}  mse \d+\.\d{6}  grad \d+\.\d{4}  conn \d+\.\d{4}$", re.M)
TITLE = "Velorin 工作台"
STARTED = time.monotonic()


def step(text):
    print(f"{time.monotonic() - STARTED:5.1f} s  {text}", flush=True)


def write_case(folder):
    """A disc of foreground on a smooth background: photo, trimap (0 / 127 / 255), alpha."""
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH]
    photo = np.stack([30 + xs * 2, 40 + ys * 2, 120 + (xs + ys) // 2], axis=2).astype(np.uint8)
    r = np.hypot(xs - 48, ys - 36)
    photo[r < 20] = (230, 180, 40)
    trimap = np.full((HEIGHT, WIDTH), 127, np.uint8)
    trimap[r < 14] = 255
    trimap[r > 26] = 0
    alpha = np.clip((24 - r) * 40, 0, 255).astype(np.uint8)
    case = folder / "case"
    case.mkdir()
    Image.fromarray(photo).save(case / "image.png")
    Image.fromarray(trimap).save(case / "trimap.png")
    Image.fromarray(alpha).save(case / "alpha.png")
    Image.fromarray(np.zeros((HEIGHT, WIDTH + 1), np.uint8)).save(folder / "wide.png")
    return case, photo, trimap


class Workbench(xsession.Program):
    def __init__(self, x, program, home, *args):
        super().__init__(x, program, home, *args, log="workbench.log")

    def check_alive(self):
        if not self.alive():
            raise AssertionError(f"the workbench ended (code {self.proc.returncode}): "
                                 f"{self.output()[-2000:]}")
        return True

    def window(self, title, timeout=15):
        return wait_for(f"a window titled {title!r}",
                        lambda: self.check_alive() and [w for w in self.windows()
                                                        if w.title == title],
                        timeout)[0]

    def gone(self, wid, what):
        wait_for(f"{what} to close", lambda: all(w.id != wid for w in self.windows()))

    def output(self):
        return self.log.read_text(errors="replace")

    def key(self, wid, name):
        self.x.key(wid, name)

    def accept_dialog(self, title):
        """Accepts the file dialog's proposed name with Enter."""
        dialog = self.window(title)
        self.key(dialog.id, "Return")
        self.gone(dialog.id, f"the {title!r} dialog")


def shown_pane(x, window, right):
    """The view's Pane once the window has drawn it: a busy machine maps the window first."""
    def probe():
        try:
            return Pane(x.shot(), window, right)
        except AssertionError:
            return None
    return wait_for("the picture drawn in proportion", probe)


class Pane:
    """Where a view shows the picture on screen: the box of what is not the pane colour."""

    def __init__(self, shot, window, right):
        left = window.x + (window.width // 2 + 4 if right else 0)
        width = window.width // 2 - 4
        top, bottom = window.y + 60, window.y + window.height - 30
        area = np.asarray(shot.crop((left, top, left + width, bottom)), dtype=int)
        inside = np.any(area != PANE, axis=2)
        rows, cols = np.nonzero(inside.any(axis=1))[0], np.nonzero(inside.any(axis=0))[0]
        if len(rows) == 0:
            view = "result" if right else "working"
            raise AssertionError(f"no picture in the {view} view")
        self.x0, self.y0 = left + cols[0], top + rows[0]
        self.scale = (cols[-1] - cols[0] + 1) / WIDTH
        if abs((rows[-1] - rows[0] + 1) / HEIGHT - self.scale) > 0.05:
            raise AssertionError(f"the picture is not shown in proportion ({rows}, {cols})")

    def samples(self, shot):
        """The screen colour at the centre of every image pixel, HEIGHT x WIDTH x 3."""
        xs = (self.x0 + (np.arange(WIDTH) + 0.5) * self.scale).astype(int)
        ys = (self.y0 + (np.arange(HEIGHT) + 0.5) * self.scale).astype(int)
        screen = np.asarray(shot, dtype=int)
        return screen[np.ix_(ys, xs)]


def expect_view(wb, x, pane, key, wid, what, check):
    wb.key(wid, key)

    def shown():
        return check(pane.samples(x.shot()))
    wait_for(f"view {key} to show {what}", shown)


def grey(values):
    return np.repeat(np.asarray(values, dtype=int)[..., None], 3, axis=2)


def scores_of_tool(bin_dir, case, tmp):
    """The errors line velorin-matte prints for the same files."""
    dataset = tmp / "dataset"
    dataset.mkdir(exist_ok=True)
    link = dataset / case.name
    if not link.exists():
        link.symlink_to(case)
    done = subprocess.run([str(bin_dir / "velorin-matte"), "--dataset", str(dataset)],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"velorin-matte failed: {done.stderr}")
    line = done.stdout.splitlines()[0]
    return line[line.index("sad "):]


def session_scores_and_views(x, bin_dir, tmp, case, photo, trimap):
    step("picture, trimap and ground truth on the command line")
    home = tmp / "views"
    home.mkdir()
    wb = Workbench(x, bin_dir / "velorin-workbench", home,
                   case / "image.png", case / "trimap.png", case / "alpha.png")
    try:
        main = wb.window(f"{TITLE} — image.png")
        work = shown_pane(x, main, right=False)
        tinted = work.samples(x.shot())
        if not (tinted[trimap == 255][:, 0] > photo[trimap == 255][:, 0]).all():
            raise AssertionError("the loaded trimap's foreground is not tinted red")
        step("F5: the scores on standard output equal velorin-matte's")
        wb.key(main.id, "F5")
        found = wait_for("the scores on standard output", lambda: SCORES.search(wb.output()),
                         timeout=60)
        expected = scores_of_tool(bin_dir, case, tmp)
        if found.group(0) != expected:
            raise AssertionError(f"workbench {found.group(0)!r}, velorin-matte {expected!r}")

        step("views 3, 2, 1, 4 against the trimap and the saved alpha")
        wb.key(main.id, "3")
        time.sleep(0.3)
        result = Pane(x.shot(), main, right=True)  # view 3's black corners bound the picture
        expect_view(wb, x, result, "3", main.id, "the trimap",
                    lambda s: (s == grey(trimap)).all())
        wb.key(main.id, "ctrl+shift+a")
        wb.accept_dialog("保存 Alpha")
        saved = wait_for("the saved alpha", lambda: xsession.finished_picture(case / "image-alpha.png"))
        if saved.mode != "L" or saved.size != (WIDTH, HEIGHT):
            raise AssertionError(f"the alpha is {saved.mode} {saved.size}, not 8-bit grey")
        alpha = np.asarray(saved, dtype=int)
        expect_view(wb, x, result, "2", main.id, "the saved alpha",
                    lambda s: (s == grey(alpha)).all())
        clear, solid = alpha == 0, alpha == 255
        expect_view(wb, x, result, "1", main.id, "the composite over magenta",
                    lambda s: (s[clear] == MAGENTA).all() and (s[solid] == photo[solid]).all())

        def cutout_shown(s):
            under = s[clear]
            return (((under == CHECKER[0]) | (under == CHECKER[1])).all(axis=1).all()
                    and (s[clear] != MAGENTA).any())
        expect_view(wb, x, result, "4", main.id, "the cut-out over the checkerboard", cutout_shown)
        wb.key(main.id, "ctrl+shift+s")
        wb.accept_dialog("保存抠图")
        cutout = wait_for("the saved cut-out", lambda: xsession.finished_picture(case / "image-cutout.png"))
        if cutout.mode != "RGBA":
            raise AssertionError(f"the cut-out is {cutout.mode}, not RGBA")
        if not (np.asarray(cutout, dtype=int)[..., 3] == alpha).all():
            raise AssertionError("the cut-out's alpha is not the saved matte")
        wb.key(main.id, "ctrl+q")
        wait_for("the workbench to quit", lambda: wb.proc.poll() is not None)
    finally:
        wb.close()


def session_refused_trimap(x, bin_dir, tmp, case, photo):
    step("a trimap of the wrong size: its box, and nothing changes")
    home = tmp / "refused"
    home.mkdir()
    wb = Workbench(x, bin_dir / "velorin-workbench", home,
                   case / "image.png", tmp / "wide.png", case / "alpha.png")
    try:
        main = wb.window(f"{TITLE} — image.png")
        box = wb.window(TITLE)
        if box.width > 700 or box.height > 300:
            raise AssertionError(f"the message box is {box.width} x {box.height}")
        wb.key(box.id, "Return")
        wb.gone(box.id, "the message box")
        work = Pane(x.shot(), main, right=False)
        if not (work.samples(x.shot()) == photo).all():
            raise AssertionError("the working view is not the untouched photo")
        result = Pane(x.shot(), main, right=True)
        if not (result.samples(x.shot()) == 127).all():
            raise AssertionError("the result view is not the grey of a new picture")
        wb.key(main.id, "F5")
        wait_for("the run's result", lambda: not (result.samples(x.shot()) == 127).all(),
                 timeout=60)
        time.sleep(0.3)
        if SCORES.search(wb.output()):
            raise AssertionError("the ground truth after the refused trimap was loaded")
    finally:
        wb.close()


def session_other_library(x, bin_dir, tmp, case, photo, trimap, library):
    step("--library: the test library's answer in the saved alpha and cut-out")
    home = tmp / "library"
    home.mkdir()
    other = tmp / "other"
    other.mkdir()
    for name in ("image.png", "trimap.png"):
        (other / name).symlink_to(case / name)
    wb = Workbench(x, bin_dir / "velorin-workbench", home, "--library", library,
                   other / "image.png", other / "trimap.png")
    try:
        main = wb.window(f"{TITLE} — image.png")
        result = shown_pane(x, main, right=True)
        wb.key(main.id, "F5")
        # The run goes on while the window answers; saving waits for its matte.
        wait_for("the run's result", lambda: not (result.samples(x.shot()) == 127).all(),
                 timeout=60)
        wb.key(main.id, "ctrl+shift+a")
        wb.accept_dialog("保存 Alpha")
        alpha = np.asarray(wait_for("the alpha", lambda: xsession.finished_picture(other / "image-alpha.png")),
                           dtype=int)
        # Unknown pixels get (red + p1 p2 p3) mod 256 with the defaults 4, 5, 5.
        unknown = trimap == 127
        if not (alpha[unknown] == (photo[..., 0][unknown].astype(int) + 100) % 256).all():
            raise AssertionError("the matte is not the test library's answer")
        if not (alpha[~unknown] == trimap[~unknown]).all():
            raise AssertionError("the known pixels changed")
        wb.key(main.id, "ctrl+shift+s")
        wb.accept_dialog("保存抠图")
        cutout = np.asarray(wait_for("the cut-out", lambda: xsession.finished_picture(
            other / "image-cutout.png")), dtype=int)
        if not (cutout[..., :3] == 255 - photo.astype(int)).all():
            raise AssertionError("the cut-out's colours are not the test library's foreground")
    finally:
        wb.close()


def choose(wb, dialog_title, path):
    """Types a full path into a file dialog and presses Enter."""
    dialog = wb.window(dialog_title)
    wb.x.type_into(dialog.id, str(path))
    wb.key(dialog.id, "Return")
    try:
        wb.gone(dialog.id, f"the {dialog_title!r} dialog")
    except AssertionError:  # Enter may first have closed the name completer
        wb.key(dialog.id, "Return")
        wb.gone(dialog.id, f"the {dialog_title!r} dialog")


def session_folder_walk(x, bin_dir, tmp, photo, trimap):
    step("a folder of cases: a picture with truth but no trimap, one with a trimap")
    home = tmp / "walk-home"
    home.mkdir()
    walk = tmp / "walk"
    walk.mkdir()
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH]
    disc = np.hypot(xs - 48, ys - 36) < 20
    Image.fromarray(photo).save(walk / "a.png")
    Image.fromarray(np.clip((24 - np.hypot(xs - 48, ys - 36)) * 40, 0, 255).astype(np.uint8)).save(
        walk / "a_alpha.png")
    Image.fromarray(photo[::-1].copy()).save(walk / "b.png")
    Image.fromarray(trimap[::-1].copy()).save(walk / "b_trimap.png")
    mask = np.where(disc, 255, 0).astype(np.uint8)
    Image.fromarray(mask).save(tmp / "mask.png")
    wb = Workbench(x, bin_dir / "velorin-workbench", home)
    try:
        main = wb.window(TITLE)
        wb.key(main.id, "ctrl+shift+o")
        choose(wb, "打开文件夹", walk)
        main = wb.window(f"{TITLE} — a（1/2）")
        work = shown_pane(x, main, right=False)
        if not (work.samples(x.shot()) == photo).all():
            raise AssertionError("case a without a trimap is not the untouched photo")

        step("Ctrl+M: a trimap from the mask, previewed, then taken")
        result = shown_pane(x, main, right=True)  # a new picture's grey, before the preview's note
        wb.key(main.id, "ctrl+m")
        choose(wb, "打开遮罩", tmp / "mask.png")
        dialog = wb.window("从遮罩生成三分图")
        # The default band of 20 pixels each side; the preview shows the trimap as view 3 does.
        def previewed():
            shown = result.samples(x.shot())[..., 0]
            return set(np.unique(shown)) <= {0, 128, 255} and (shown == 128).any()
        wait_for("the preview of the mask's trimap", previewed)
        wb.key(dialog.id, "Return")
        wb.gone(dialog.id, "the mask dialog")
        shot = work.samples(x.shot())
        unknown = (shot == photo).all(axis=2)
        if not unknown[disc].any() or unknown.all():
            raise AssertionError("the made trimap does not band the mask's edge")

        step("F5 scores case a; PageDown opens b with its trimap, PageUp a again")
        wb.key(main.id, "F5")
        wait_for("case a's scores", lambda: SCORES.search(wb.output()), timeout=60)
        wb.key(main.id, "Next")
        main = wb.window(f"{TITLE} — b（2/2）")
        foreground = trimap[::-1] == 255

        def b_tinted():
            shown = work.samples(x.shot())
            return (shown[foreground][:, 0] > photo[::-1][foreground][:, 0]).all()
        wait_for("b's trimap tinted red", b_tinted)
        wb.key(main.id, "Prior")
        main = wb.window(f"{TITLE} — a（1/2）")

        step("Ctrl+F5: every case into the table of scores")
        wb.key(main.id, "ctrl+F5")
        table = wb.window("全部案例的误差", timeout=60)
        wb.key(table.id, "Escape")
        wb.gone(table.id, "the table of scores")
        wb.key(main.id, "ctrl+q")
        wait_for("the workbench to quit", lambda: wb.proc.poll() is not None)
    finally:
        wb.close()


def check_command_line(program):
    """--help and --version print and exit 0, a bad argument gets one line and 2; no display."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
    name = "velorin-workbench"
    for args, code, stream, text in (
            (["--help"], 0, "stdout", name + " [--library PATH] [PICTURE [TRIMAP [ALPHA]]]"),
            (["--version"], 0, "stdout", name + " "),
            (["--frobnicate", "x.png"], 2, "stderr", name + ": unknown option --frobnicate"),
            (["a", "b", "c", "d"], 2, "stderr", name + ": too many files")):
        done = subprocess.run([str(program), *args], env=env, capture_output=True, text=True,
                              timeout=20)
        output = getattr(done, stream)
        if done.returncode != code or text not in output:
            raise AssertionError(f"{args}: exit {done.returncode}, {stream} {output!r}")
        if code == 2 and (len(done.stderr.splitlines()) != 1 or done.stdout):
            raise AssertionError(f"{args}: not one line on standard error: {done.stderr!r}")


def main():
    bin_dir = Path(sys.argv[1]).resolve()
    library = Path(sys.argv[2]).resolve()
    if not library.exists():
        print(f"FAIL: {library} is missing; build first")
        return 1
    step("the command line without a display")
    try:
        check_command_line(bin_dir / "velorin-workbench")
    except AssertionError as failure:
        print(f"FAIL: {failure}")
        return 1

    def sessions(x, program_dir, tmp):
        case, photo, trimap = write_case(tmp)
        try:
            session_scores_and_views(x, program_dir, tmp, case, photo, trimap)
            session_refused_trimap(x, program_dir, tmp, case, photo)
            session_other_library(x, program_dir, tmp, case, photo, trimap, library)
            session_folder_walk(x, program_dir, tmp, photo, trimap)
        except AssertionError:
            x.shot().save("e2e-workbench-failure.png")
            print(f"screen at the failure: {Path('e2e-workbench-failure.png').resolve()}")
            raise
        finally:
            if os.environ.get("VELORIN_E2E_SHOT"):
                x.shot().save(os.environ["VELORIN_E2E_SHOT"])

    return xsession.run_sessions(bin_dir, ("velorin-workbench", "velorin-matte", "libVelorin.so"),
                                 sessions, "workbench.log")


if __name__ == "__main__":
    sys.exit(main())
