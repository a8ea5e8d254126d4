# SPDX-License-Identifier: MIT
"""Runs the bench in a real X window and uses it as a person would: looks at the screen,
paints strokes with the mouse, runs the matting, saves the trimap and opens pictures through
the dialogs. Usage: bench_e2e.py <folder of velorin, libVelorin.so and 1.jpg>"""

import itertools
import re
import shutil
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

CLIENT = (1231, 653)
CMD_OPEN, CMD_DEAL, CMD_SAVE = (50, 627), (152, 627), (258, 628)
CHK_ERASE = (340, 630)
EMPTY_SPOT = (1200, 645)  # below the right view, right of the pen label: window background
GREY = (127, 127, 127)
MAGENTA = (255, 0, 255)
CIRCLE = (0, 0, 192)
CAPTION = re.compile(r"^Velorin: 用时(0|[1-9][0-9]*)(\.[0-9]{0,3}[1-9])?ms$")


STARTED = time.monotonic()


def step(text):
    print(f"{time.monotonic() - STARTED:5.1f} s  {text}", flush=True)


def fit(width, height, box=600):
    """The bench's fit into its 600 x 600 box, worked out independently."""
    if width <= box and height <= box:
        return width, height
    horizontal, vertical = box / width, box / height
    if horizontal < vertical:
        return box, round(height * horizontal + 0.5)  # round() is half-to-even too
    return round(width * vertical + 0.5), box


def red_tint(rgb):
    r, g, b = (int(c) for c in rgb)
    return round((r + 255) / 2), round(g / 2), round(b / 2)


def blue_tint(rgb):
    r, g, b = (int(c) for c in rgb)
    return round(r / 2), round(g / 2), round((b + 255) / 2)


def near(a, b, tol):
    return all(abs(int(p) - int(q)) <= tol for p, q in zip(a, b))


def segment_distance(width, height, a, b):
    """Distance of every pixel centre (x, y) of a width x height image from the segment a-b."""
    ys, xs = np.mgrid[0:height, 0:width].astype(float)
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = np.clip(((xs - ax) * dx + (ys - ay) * dy) / max(dx * dx + dy * dy, 1e-9), 0, 1)
    return np.hypot(xs - (ax + t * dx), ys - (ay + t * dy))


class Bench(xsession.Program):
    def __init__(self, x, program, home):
        super().__init__(x, program, home, log="bench.log")

    def assert_alive(self, after):
        if not self.alive():
            raise AssertionError(f"the bench ended (code {self.proc.returncode}) after {after}")

    def main_window(self, timeout=15):
        def found():
            self.assert_alive("start")
            return [w for w in self.windows() if w.title.startswith("Velorin")
                    and (w.width, w.height) == CLIENT]
        try:
            return wait_for("the main window", found, timeout)[0]
        except AssertionError as failure:
            raise AssertionError(f"{failure}: a window of {CLIENT[0]} x {CLIENT[1]} titled "
                                 f"Velorin..., saw {self.windows()}") from None

    def dialog(self, title, timeout=10):
        def found():
            self.assert_alive(f"asking for the {title!r} window")
            return [w for w in self.windows() if w.title == title
                    and (w.width, w.height) != CLIENT]
        return wait_for(f"a window titled {title!r}", found, timeout)[0]

    def gone(self, wid, what, timeout=10):
        wait_for(f"{what} to close", lambda: all(w.id != wid for w in self.windows()), timeout)


class Screen:
    """Client coordinates of the main window mapped to the X screen."""

    def __init__(self, x, window):
        self.x = x
        self.ox, self.oy = window.x, window.y
        self.last = None

    def at(self, cx, cy):
        return int(self.ox + cx), int(self.oy + cy)

    def grab(self):
        self.last = self.x.shot()
        return self.last

    def pixel(self, shot, cx, cy):
        return shot.getpixel(self.at(cx, cy))

    def region(self, shot, left, top, width, height):
        x0, y0 = self.at(left, top)
        return np.asarray(shot.crop((x0, y0, x0 + width, y0 + height)), dtype=int)

    def click(self, point):
        self.x.click(*self.at(*point))

    def drag(self, button, points):
        self.x.drag(button, [self.at(*p) for p in points])

    def wait_pixels(self, what, expectations, tol, timeout=10):
        """Polls the screen until every (point, colour) of expectations holds."""
        bad = []

        def holds():
            shot = self.grab()
            bad[:] = [(p, c, self.pixel(shot, *p)) for p, c in expectations
                      if not near(self.pixel(shot, *p), c, tol)]
            return not bad
        try:
            wait_for(what, holds, timeout)
        except AssertionError:
            raise AssertionError(f"{what}: {len(bad)} of {len(expectations)} points differ, "
                                 f"e.g. at {bad[0][0]} expected {bad[0][1]} saw {bad[0][2]}")
        return self.last


class View:
    """A picture box of the main window: left, top, width, height in client pixels."""

    def __init__(self, centre_x, width, height, centre_y=305):
        self.width, self.height = width, height
        self.left, self.top = centre_x - width / 2, centre_y - height / 2

    def at(self, vx, vy):
        return self.left + vx, self.top + vy

    def outside_ring(self):
        """Points just outside the box, where the window background must show: the next pixel
        when the box sits on whole pixels, else one further (snapping is the bench's choice)."""
        gap = 1 if float(self.left).is_integer() and float(self.top).is_integer() else 2
        left, top = self.left - gap, self.top - gap
        right, bottom = self.left + self.width + gap - 1, self.top + self.height + gap - 1
        xs = [self.left + f * self.width for f in (0.1, 0.5, 0.9)]
        ys = [self.top + f * self.height for f in (0.1, 0.5, 0.9)]
        return ([(x, y) for x in xs for y in (top, bottom)] +
                [(x, y) for x in (left, right) for y in ys])


def check_uniform(screen, shot, view, colour, inset, what):
    block = screen.region(shot, view.left + inset, view.top + inset,
                          int(view.width - 2 * inset), int(view.height - 2 * inset))
    wrong = np.argwhere(np.any(block != colour, axis=2))
    if len(wrong):
        y, x = wrong[0]
        raise AssertionError(f"{what}: {len(wrong)} pixels are not {colour}, e.g. "
                             f"{tuple(block[y, x])} at view ({x + inset}, {y + inset})")


def check_background_around(screen, shot, view, background, what):
    for p in view.outside_ring():
        seen = screen.pixel(shot, *p)
        if seen != background:
            raise AssertionError(f"{what}: at {p}, just outside the view, saw {seen} "
                                 f"instead of the window background {background}")


def check_shows_scaled(screen, shot, view, picture, what, cells=6, tol=12):
    """Compares cell means of the view with the picture scaled to the view's size."""
    expected = np.asarray(picture.convert("RGB").resize((view.width, view.height),
                                                        Image.NEAREST), dtype=float)
    seen = screen.region(shot, view.left, view.top, view.width, view.height).astype(float)
    for i, j in itertools.product(range(cells), repeat=2):
        ys = slice(3 + i * (view.height - 6) // cells, 3 + (i + 1) * (view.height - 6) // cells)
        xs = slice(3 + j * (view.width - 6) // cells, 3 + (j + 1) * (view.width - 6) // cells)
        a, b = seen[ys, xs].mean(axis=(0, 1)), expected[ys, xs].mean(axis=(0, 1))
        if np.abs(a - b).max() > tol:
            raise AssertionError(f"{what}: cell ({j}, {i}) averages {a.round()} on screen, "
                                 f"the picture {b.round()}")


def check_shows_exactly(screen, view, picture, what):
    expected = np.asarray(picture.convert("RGB"), dtype=int)
    diff = []

    def same():
        seen = screen.region(screen.grab(), view.left, view.top, view.width, view.height)
        diff[:] = [np.argwhere(np.any(seen != expected, axis=2))]
        return len(diff[0]) == 0
    try:
        wait_for(what, same)
    except AssertionError:
        y, x = diff[0][0]
        raise AssertionError(f"{what}: {len(diff[0])} pixels differ, first at view ({x}, {y})")


def write_pictures(folder):
    """A smooth picture that the bench shrinks by 0.8 and a detailed one it shows at 1:1."""
    ys, xs = np.mgrid[0:300, 0:750]
    smooth = np.stack([40 + xs * 175 // 749, 40 + ys * 175 // 299,
                       60 + (xs + ys) * 140 // 1048], axis=2).astype(np.uint8)
    Image.fromarray(smooth).save(folder / "smooth.bmp")
    ys, xs = np.mgrid[0:240, 0:320]
    detailed = np.stack([(xs * 7 + ys * 3) % 256, (xs ^ ys) & 255, (xs * ys) % 251],
                        axis=2).astype(np.uint8)
    Image.fromarray(detailed).save(folder / "detailed.bmp")
    (folder / "broken.jpg").write_text("this is not a picture\n")


def choose_file(bench, button, title, path, screen):
    """Clicks a command button, types a full path into its file dialog and presses Enter."""
    screen.click(button)
    dialog = bench.dialog(title)
    bench.x.type_into(dialog.id, str(path))
    bench.x.key(dialog.id, "Return")
    try:
        bench.gone(dialog.id, f"the {title!r} dialog", timeout=3)
    except AssertionError:  # Enter may first have closed the name completer
        bench.x.key(dialog.id, "Return")
        bench.gone(dialog.id, f"the {title!r} dialog")


def keep_screen(x):
    """Leaves the screen at a failure beside the test for whoever reads the log."""
    x.shot().save("e2e-failure.png")
    print(f"screen at the failure: {Path('e2e-failure.png').resolve()}")


def session_with_startup_picture(x, program_dir, tmp):
    startup = Image.open(program_dir / "1.jpg")
    home = tmp / "home"
    home.mkdir()
    bench = Bench(x, program_dir / "velorin", home)
    try:
        window = bench.main_window()
        if window.title != "Velorin":
            raise AssertionError(f"the window is titled {window.title!r}")
        screen = Screen(x, window)
        cx, cy = (x.size[0] - CLIENT[0]) / 2, (x.size[1] - CLIENT[1]) / 2
        if abs(window.x - cx) > 30 or abs(window.y - cy) > 30:
            raise AssertionError(f"window at ({window.x}, {window.y}), not centred near "
                                 f"({cx:.0f}, {cy:.0f})")

        # 1. The start-up picture fitted on the left, mid grey of the same size on the right.
        step("start-up picture and grey result")
        width, height = fit(*startup.size)
        src, dest = View(305, width, height), View(920, width, height)
        shot = screen.wait_pixels("the grey result view",
                                  [(dest.at(width / 2, height / 2), GREY)], 0)
        background = screen.pixel(shot, *EMPTY_SPOT)
        check_uniform(screen, shot, dest, GREY, 0 if float(dest.top).is_integer() else 1,
                      "right view after start")
        check_background_around(screen, shot, dest, background, "right view after start")
        check_background_around(screen, shot, src, background, "left view after start")
        check_shows_scaled(screen, shot, src, startup, "left view after start")

        # 2. A picture of our own through the open dialog: 750 x 300 is shown 600 x 240 (240.5
        # rounds to even) at (5, 185).
        step("open a picture shown at 0.8")
        smooth = Image.open(tmp / "smooth.bmp")
        choose_file(bench, CMD_OPEN, "选择图像", tmp / "smooth.bmp", screen)
        zoom = 0.8
        src, dest = View(305, 600, 240), View(920, 600, 240)
        shot = screen.wait_pixels("the smooth picture on the left",
                                  [(src.at(300, 120), smooth.getpixel((375, 150)))], 2)
        check_shows_scaled(screen, shot, src, smooth, "left view after opening", tol=3)
        check_uniform(screen, shot, dest, GREY, 0, "right view after opening")
        check_background_around(screen, shot, src, background, "left view after opening")
        check_background_around(screen, shot, dest, background, "right view after opening")
        before = screen.grab()

        # 3. Strokes: foreground, background, then erase the right part of the foreground.
        step("strokes")
        radius = 10 * zoom  # pen 10 image pixels, in view pixels
        core = radius - 2
        fg_row, bg_row, x0, x1, erase_x0 = 60, 180, 100, 500, 330

        def along(row, start, end):
            return [src.at(vx, row) for vx in [*range(start, end, 20), end]]

        def samples(row, start, end, offsets):
            return [(vx, row + dy) for vx in range(start, end + 1, 9) for dy in offsets]

        def expect(points, view, colour_of=lambda c: c):
            return [(view.at(*p), colour_of(before.getpixel(screen.at(*src.at(*p)))))
                    for p in points]

        # Halfway through the first stroke the brush circle surrounds the pointer.
        fg_path = along(fg_row, x0, x1)
        x.press(1, [screen.at(*p) for p in fg_path[:5]])
        px, py = fg_path[4]
        ring = [(px + (radius - 0.5) * np.cos(a), py + (radius - 0.5) * np.sin(a))
                for a in np.linspace(0, 2 * np.pi, 12, endpoint=False)]

        def circle_shown():
            shot = screen.grab()
            return all(any(near(screen.pixel(shot, rx + dx, ry + dy), CIRCLE, 60)
                           for dx in (-1, 0, 1) for dy in (-1, 0, 1)) for rx, ry in ring)
        wait_for("the dark blue brush circle around the pointer during a stroke", circle_shown)
        x.release(1, [screen.at(*p) for p in fg_path[5:]])

        fg_points = samples(fg_row, x0, x1, (-core, 0, core))
        screen.wait_pixels("red tint under the left-button stroke",
                           expect(fg_points, src, red_tint), 0)
        beside = [(vx, fg_row + dy) for vx in range(x0 - 60, x1 + 61, 15)
                  for dy in (-radius - 4, radius + 4)]
        beside += [(x0 - radius - 4, fg_row), (x1 + radius + 4, fg_row)]
        screen.wait_pixels("no tint and no circle beside the stroke", expect(beside, src), 0)

        screen.drag(3, along(bg_row, x0, x1))
        bg_points = samples(bg_row, x0, x1, (-core, 0, core))
        screen.wait_pixels("blue tint under the right-button stroke",
                           expect(bg_points, src, blue_tint), 0)
        screen.wait_pixels("the right view still grey after the strokes",
                           [(dest.at(*p), GREY) for p in fg_points + bg_points], 0)

        screen.click(CHK_ERASE)
        screen.drag(1, along(fg_row, erase_x0, x1))
        erased = samples(fg_row, erase_x0, x1, (-core, 0, core))
        kept = samples(fg_row, x0, erase_x0 - int(2 * radius) - 4, (-core, 0, core))
        screen.wait_pixels("original colours where the erase stroke went",
                           expect(erased, src), 0)
        screen.wait_pixels("red tint left of the erase stroke", expect(kept, src, red_tint), 0)

        snapshots = list((home / "state" / "velorin" / "snapshots").glob("*.bmp"))
        if not snapshots:
            raise AssertionError("no stroke snapshot was written under XDG_STATE_HOME")
        for snapshot in map(Image.open, snapshots):
            if snapshot.size != smooth.size or set(snapshot.convert("L").getdata()) != {127}:
                raise AssertionError(f"stroke snapshot {snapshot.filename} is not the grey result")

        # 4. The matting run: magenta for background, the picture for foreground.
        step("matting run")
        screen.click(CMD_DEAL)
        wid = window.id
        caption = wait_for("the caption with the run time",
                           lambda: CAPTION.match(x.title(wid)) and x.title(wid), timeout=120)
        print(f"caption after the run: {caption}")
        screen.wait_pixels("magenta where background was painted",
                           [(dest.at(*p), MAGENTA) for p in bg_points], 0)
        screen.wait_pixels("the picture where foreground was painted", expect(kept, dest), 2)

        # 5. Save the trimap through the save dialog: "mask" becomes mask.bmp.
        step("save the trimap")
        choose_file(bench, CMD_SAVE, "保存图像", tmp / "mask", screen)
        saved = tmp / "mask.bmp"
        check_mask(wait_for("a complete mask.bmp", lambda: xsession.finished_picture(saved)), smooth.size, zoom, x0, x1, erase_x0, fg_row, bg_row, 10)
        screen.wait_pixels("the composite still on the right after saving",
                           [(dest.at(*p), MAGENTA) for p in bg_points], 0)

        open_and_refuse(bench, screen, tmp, background)
    except AssertionError:
        keep_screen(x)
        raise
    finally:
        bench.close()


def check_error_box(x, box):
    """The refusal comes as a small box with the red error icon."""
    if box.width > 600 or box.height > 300:
        raise AssertionError(f"the message box is {box.width} x {box.height}")

    def icon_shown():
        shot = np.asarray(x.shot().crop((box.x, box.y, box.x + box.width, box.y + box.height)),
                          dtype=int)
        red = (shot[..., 0] > 180) & (shot[..., 1] < 90) & (shot[..., 2] < 90)
        return red.sum() >= 50
    wait_for("the error icon in the message box", icon_shown)


def open_and_refuse(bench, screen, tmp, background):
    """Another picture at 1:1 replaces everything; a file that is no picture is refused."""
    x = bench.x
    step("open at 1:1 and a file that is no picture")
    detailed = Image.open(tmp / "detailed.bmp")
    choose_file(bench, CMD_OPEN, "选择图像", tmp / "detailed.bmp", screen)
    src, dest = View(305, 320, 240), View(920, 320, 240)
    check_shows_exactly(screen, src, detailed, "left view after opening at 1:1")
    shot = screen.grab()
    check_uniform(screen, shot, dest, GREY, 0, "right view after opening at 1:1")
    check_background_around(screen, shot, src, background, "left view at 1:1")
    check_background_around(screen, shot, dest, background, "right view at 1:1")

    step("refused picture")
    screen.click(CMD_OPEN)
    dialog = bench.dialog("选择图像")
    x.type_into(dialog.id, str(tmp / "broken.jpg"))
    x.key(dialog.id, "Return")
    box = bench.dialog("Velorin")
    check_error_box(x, box)
    x.key(box.id, "Return")
    bench.gone(box.id, "the message box")
    bench.assert_alive("the refused picture")
    check_shows_exactly(screen, src, detailed, "left view after the refused picture")
    screen.click(CMD_DEAL)
    screen.drag(1, [src.at(100, 100), src.at(200, 120)])
    bench.main_window(timeout=3)
    bench.assert_alive("processing and painting after the refused picture")


def check_mask(mask, size, zoom, x0, x1, erase_x0, fg_row, bg_row, pen):
    """Saved trimap: full size, grey, 0/127/255 where the strokes put them (1.5 pixel edges)."""
    if mask.size != size:
        raise AssertionError(f"saved mask is {mask.size}, not the picture's {size}")
    rgb = np.asarray(mask.convert("RGB"), dtype=int)
    if np.any(rgb[..., 0] != rgb[..., 1]) or np.any(rgb[..., 1] != rgb[..., 2]):
        raise AssertionError("saved mask is not grey")
    values = rgb[..., 0]
    img = lambda v: round(v / zoom)  # noqa: E731 - pointer position to image pixel
    w, h = mask.size
    fg = segment_distance(w, h, (img(x0), img(fg_row)), (img(x1), img(fg_row)))
    bg = segment_distance(w, h, (img(x0), img(bg_row)), (img(x1), img(bg_row)))
    er = segment_distance(w, h, (img(erase_x0), img(fg_row)), (img(x1), img(fg_row)))
    ok = np.zeros(values.shape, bool)
    for in_fg, in_bg, in_er in itertools.product((False, True), repeat=3):
        possible = np.ones(values.shape, bool)
        for dist, inside in ((fg, in_fg), (bg, in_bg), (er, in_er)):
            possible &= dist <= pen + 1.5 if inside else dist >= pen - 1.5
        expected = 0 if in_bg else 127 if in_er or not in_fg else 255
        ok |= possible & (values == expected)
    if not ok.all():
        y, x = np.argwhere(~ok)[0]
        raise AssertionError(f"saved mask: {int((~ok).sum())} pixels wrong, first ({x}, {y}) "
                             f"= {values[y, x]}")
    for value in (0, 127, 255):
        if not np.any(values == value):
            raise AssertionError(f"saved mask holds no {value}")


def session_without_startup_picture(x, program_dir, tmp):
    bare = tmp / "bare"
    bare.mkdir()
    for name in ("velorin", "libVelorin.so"):
        shutil.copy2(program_dir / name, bare / name)
    step("start without the start-up picture")
    bench = Bench(x, bare / "velorin", bare)
    try:
        box = bench.dialog("Velorin", timeout=15)
        shown = [w for w in bench.windows() if (w.width, w.height) == CLIENT]
        if shown:
            raise AssertionError("the main window showed before the message box")
        check_error_box(x, box)
        x.key(box.id, "Return")
        window = bench.main_window()
        screen = Screen(x, window)
        views = [View(304, 600, 600, 306), View(922, 600, 600, 306)]  # at (4, 6) and (622, 6)
        shot = screen.grab()
        background = screen.pixel(shot, *EMPTY_SPOT)
        for view, name in zip(views, ("left", "right")):
            colour = screen.pixel(shot, view.left + 300, view.top + 300)
            check_uniform(screen, shot, view, colour, 0, f"empty {name} view")
            if colour not in (background, (255, 255, 255)):
                raise AssertionError(f"empty {name} view shows {colour}")
            if colour != background:
                check_background_around(screen, shot, view, background, f"empty {name} view")
        screen.click(CMD_DEAL)
        screen.drag(1, [views[0].at(100, 100), views[0].at(200, 120)])
        bench.main_window(timeout=3)
        bench.assert_alive("processing and painting without a picture")
    except AssertionError:
        keep_screen(x)
        raise
    finally:
        bench.close()


def main():
    def sessions(x, program_dir, tmp):
        write_pictures(tmp)
        session_with_startup_picture(x, program_dir, tmp)
        session_without_startup_picture(x, program_dir, tmp)
    return xsession.run_sessions(Path(sys.argv[1]).resolve(), ("velorin", "libVelorin.so", "1.jpg"),
                                 sessions, "bench.log")


if __name__ == "__main__":
    sys.exit(main())
