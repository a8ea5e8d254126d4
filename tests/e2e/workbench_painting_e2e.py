# SPDX-License-Identifier: MIT
"""Runs velorin-workbench in a real X window and paints as a person would: zooms in with
Control and the wheel, paints a stroke, undoes and redoes it, fills an outline drawn with Shift,
turns live results on, fits again and shows 100 %, each step checked on the screen.
Usage: workbench_painting_e2e.py <folder of velorin-workbench and libVelorin.so>"""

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

WIDTH, HEIGHT = 1200, 800
PHOTO = (40, 120, 200)        # the picture's colour
LINE = (255, 255, 0)          # one-pixel columns at x = 50, 150, ... of the picture
PANE = (64, 64, 64)           # the views' colour around a picture
GREY = (127, 127, 127)        # the result before a run
MAGENTA = (255, 0, 255)
CIRCLE = (0, 0, 192)
OUTLINE = (255, 255, 0)
RADIUS = 20                   # the pen's radius at start
STARTED = time.monotonic()


def step(text):
    print(f"{time.monotonic() - STARTED:5.1f} s  {text}", flush=True)


def red_tint(rgb):
    r, g, b = rgb
    return round((r + 255) / 2), round(g / 2), round(b / 2)


def blue_tint(rgb):
    r, g, b = rgb
    return round(r / 2), round(g / 2), round((b + 255) / 2)


def write_picture(folder):
    pixels = np.empty((HEIGHT, WIDTH, 3), np.uint8)
    pixels[:] = PHOTO
    pixels[:, 50::100] = LINE
    path = folder / "photo.png"
    Image.fromarray(pixels).save(path)
    return path


def is_colour(shot, colour, tol=0):
    return np.all(np.abs(shot.astype(int) - np.array(colour)) <= tol, axis=-1)


def runs(mask):
    """(start, length) of each run of True in a 1-D mask."""
    edges = np.flatnonzero(np.diff(np.concatenate([[0], mask.astype(int), [0]])))
    return [(int(a), int(b - a)) for a, b in zip(edges[::2], edges[1::2])]


class Workbench(xsession.Program):
    def __init__(self, x, program, home, *args):
        super().__init__(x, program, home, *args, log="workbench.log")

    def window(self, title):
        def found():
            if not self.alive():
                raise AssertionError(f"the workbench ended (code {self.proc.returncode})")
            return [w for w in self.windows() if w.title == title]
        return wait_for(f"a window titled {title!r}", found, 15)[0]


class Views:
    """The two panes on screen, found from the fitted picture and the grey result."""

    def __init__(self, x, window):
        self.x = x
        self.window = window
        shot = self.shot()
        photo = np.argwhere(is_colour(shot, PHOTO) | is_colour(shot, LINE))
        grey = np.argwhere(is_colour(shot, GREY))
        assert len(photo) and len(grey), "the fitted picture and the grey result are on screen"
        (top, left), (bottom, right) = photo.min(0), photo.max(0) + 1
        self.fit_scale = (right - left) / WIDTH
        # The picture fits the pane's width; the pane goes on up and down in its colour.
        column = is_colour(shot[:, (left + right) // 2], PANE)
        column[top:bottom] = True
        pane = max(runs(column), key=lambda run: run[1])
        self.work = (left, pane[0], right, pane[0] + pane[1])
        gl = grey[grey[:, 1] >= right][:, 1].min()
        self.result = (gl, self.work[1], gl + right - left, self.work[3])
        step(f"views at {self.work} and {self.result}, fitted at {self.fit_scale:.3f}")

    def shot(self):
        image = np.asarray(self.x.shot())
        w = self.window
        return image[w.y:w.y + w.height, w.x:w.x + w.width]

    def screen(self, point):
        return self.window.x + int(point[0]), self.window.y + int(point[1])

    def wait(self, what, holds, timeout=10):
        """The first screenshot of the window for which holds(shot) is true."""
        return wait_for(what, lambda: (lambda s: [s] if holds(s) else None)(self.shot()),
                        timeout)[0]

    def centre(self, view):
        left, top, right, bottom = view
        return (left + right) // 2, (top + bottom) // 2

    def pane(self, shot, view):
        left, top, right, bottom = view
        return shot[top:bottom, left:right]

    def line_spacing(self, shot, row):
        """Screen pixels between the picture's marker columns along a row, and their width."""
        found = runs(is_colour(self.pane(shot, self.work)[row], LINE))
        assert len(found) >= 2, f"marker columns on row {row}: {found}"
        starts = [a for a, _ in found]
        return float(np.min(np.diff(starts))) / 100, [n for _, n in found]


def expect(condition, what):
    if not condition:
        raise AssertionError(what)
    step("ok: " + what)


def until(views, check, what, timeout=10):
    """Screenshots until check(shot) finds nothing wrong: a busy machine draws late."""
    end = time.monotonic() + timeout
    while True:
        shot = views.shot()
        wrong = check(shot)
        if wrong is None:
            step("ok: " + what)
            return shot
        if time.monotonic() > end:
            raise AssertionError(f"{what}: {wrong}")
        time.sleep(0.05)


def session(x, program_dir, tmp):
    picture = write_picture(tmp)
    bench = Workbench(x, program_dir / "velorin-workbench", tmp, picture)
    try:
        window = bench.window("Velorin 工作台 — photo.png")
        time.sleep(0.5)
        views = Views(x, window)
        cx, cy = views.centre(views.work)
        mid = (views.work[3] - views.work[1]) // 2

        # Zoom: four notches of Control + wheel over the working view, about the pointer.
        x.xdo("mousemove", *views.screen((cx, cy)), "keydown", "ctrl",
              "click", 4, "click", 4, "click", 4, "click", 4, "keyup", "ctrl")
        want = views.fit_scale * 1.25 ** 4
        shot = views.wait("the zoomed view",
                          lambda s: not is_colour(views.pane(s, views.work), PANE).any())
        scale, widths = views.line_spacing(shot, mid)
        expect(abs(scale - want) < 0.02, f"zoomed to {scale:.3f} screen pixels a pixel "
               f"(want {want:.3f}), markers {widths} wide")
        expect(is_colour(views.pane(shot, views.result), GREY).all(),
               "the result view zoomed with it: grey from edge to edge")

        # Paint: a left stroke across the middle, its band 2 r + 1 image pixels high.
        a, b = (cx - 120, cy), (cx - 20, cy)
        x.drag(1, [views.screen(a), views.screen(b)])
        x.xdo("mousemove", *views.screen((cx + 100, cy + 100)))

        def stroke_painted(shot):
            band = runs(is_colour(shot[views.work[1]:views.work[3], cx - 70], red_tint(PHOTO)))
            if len(band) != 1 or abs(band[0][1] - (2 * RADIUS + 1) * scale) > scale + 1:
                return f"painted {band} rows high at {scale:.2f} (radius {RADIUS} image pixels)"
            ring = is_colour(shot[cy + 100 - 40:cy + 100 + 41, cx + 100 - 40:cx + 100 + 41],
                             CIRCLE, 40)
            return None if ring.any() else "no brush circle around the pointer"
        until(views, stroke_painted, "a stroke as high as the brush; the circle follows the pointer")

        def red(shot):
            return is_colour(shot[:, cx - 70], red_tint(PHOTO)).any()
        x.xdo("key", "ctrl+z")
        until(views, lambda s: "still painted" if red(s) else None, "undo took it off")
        x.xdo("key", "ctrl+shift+z")
        until(views, lambda s: None if red(s) else "not painted", "redo put it back")
        x.xdo("key", "ctrl+z")
        until(views, lambda s: "still painted" if red(s) else None, "undo again")
        x.xdo("key", "ctrl+y")
        until(views, lambda s: None if red(s) else "not painted", "so does Ctrl+Y")

        # Fill: Shift + right drag of a triangle right of the stroke, shown while dragging.
        p, q, r = (cx + 20, cy - 60), (cx + 140, cy - 60), (cx + 140, cy + 60)
        x.xdo("keydown", "shift")
        x.press(3, [views.screen(p), views.screen(q), views.screen(r)])

        def outline(shot):
            edge = is_colour(shot[cy - 60, cx + 30:cx + 130], OUTLINE).sum()
            return None if edge > 30 else f"{edge} outline pixels"
        until(views, outline, "the outline shows while dragging")
        x.release(3, [])
        x.xdo("keyup", "shift")

        def filled(shot):
            if tuple(shot[cy - 40, cx + 120]) != blue_tint(PHOTO):
                return f"inside the outline is {tuple(shot[cy - 40, cx + 120])}"
            if tuple(shot[cy + 40, cx + 40]) != PHOTO:
                return f"beyond its diagonal is {tuple(shot[cy + 40, cx + 40])}"
            return None
        until(views, filled, "inside the outline is background; beyond its diagonal nothing changed")

        # Live results: L, then a stroke brings the result without F5.
        x.xdo("key", "l")
        x.drag(1, [views.screen((cx - 120, cy + 80)), views.screen((cx - 20, cy + 80))])
        shot = views.wait("the live result",
                          lambda s: is_colour(views.pane(s, views.result), MAGENTA).any(), 20)
        result = views.pane(shot, views.result)
        rx = cx - 70 - views.work[0]
        expect(tuple(result[cy - views.work[1], rx]) == PHOTO,
               "the result shows the same region: the painted foreground in its own colour")

        # Fit again and 100 %.
        x.xdo("key", "0")
        views.wait("the fitted view", lambda s: is_colour(views.pane(s, views.work), PANE).any())
        step("ok: 0 fits the picture again")
        x.xdo("key", "ctrl+1")
        shot = views.wait("100 %", lambda s: not is_colour(views.pane(s, views.work), PANE).any())
        scale, widths = views.line_spacing(shot, mid)
        expect(scale == 1.0 and set(widths) == {1}, f"Ctrl+1 shows 100 % ({scale}, {widths})")
    finally:
        bench.close()


def main():
    return xsession.run_sessions(Path(sys.argv[1]).resolve(),
                                 ("velorin-workbench", "libVelorin.so"), session, "workbench.log")


if __name__ == "__main__":
    sys.exit(main())
