# SPDX-License-Identifier: MIT
# The Python module over the build tree's library (VELORIN_LIBRARY) and over the stand-in
# library of the binding's tests, whose answer is worked out by hand: an unknown pixel becomes
# (red + p1 * p2 * p3) mod 256, and its foreground is the picture with every byte inverted.
import ctypes
import ctypes.util
import importlib.util
import os
import pathlib
import re
import resource
import subprocess
import sys

import numpy as np
import pytest

import velorin

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def load_velorin(monkeypatch, library):
    """A separate instance of the module, loaded over another library."""
    monkeypatch.setenv("VELORIN_LIBRARY", library)
    spec = importlib.util.spec_from_file_location("velorin_over_" + os.path.basename(library),
                                                  velorin.__file__)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def fake(monkeypatch):
    return load_velorin(monkeypatch, os.environ["VELORIN_FAKE_MATTING_LIBRARY"])


def ramp_case(height=3, width=5):
    """A grey ramp from black (background, left column) to white (foreground, right column)."""
    levels = np.rint(np.linspace(0, 255, width)).astype(np.uint8)
    image = np.repeat(np.broadcast_to(levels[None, :, None], (height, width, 1)), 3, axis=2)
    trimap = np.full((height, width), 128, np.uint8)
    trimap[:, 0] = 0
    trimap[:, -1] = 255
    return image, trimap, levels


def colour_case():
    """2 x 3 RGB picture, each pixel's red distinct from its blue; the middle column unknown."""
    image = np.array([[[10, 1, 200], [20, 2, 210], [30, 3, 220]],
                      [[40, 4, 230], [50, 5, 240], [60, 6, 250]]], np.uint8)
    trimap = np.array([[0, 7, 255], [0, 7, 255]], np.uint8)
    return image, trimap


def test_ramp_between_black_background_and_white_foreground_is_its_grey_level():
    image, trimap, levels = ramp_case()
    before = trimap.copy()
    alpha = velorin.alpha_matting(image, trimap)
    assert alpha.dtype == np.uint8 and alpha.shape == trimap.shape
    np.testing.assert_array_equal(alpha, np.broadcast_to(levels, trimap.shape))
    np.testing.assert_array_equal(trimap, before)  # the caller's trimap is not the matte


@pytest.mark.parametrize("layout", [
    "contiguous", "fortran_order", "reversed_rows_view", "every_other_column_view", "planar_transposed",
])
def test_red_reaches_the_library_as_the_third_byte_whatever_the_layout(fake, layout):
    image, trimap = colour_case()
    if layout == "fortran_order":
        image, trimap = np.asfortranarray(image), np.asfortranarray(trimap)
    elif layout == "reversed_rows_view":
        image, trimap = np.ascontiguousarray(image[::-1])[::-1], np.ascontiguousarray(trimap[::-1])[::-1]
    elif layout == "every_other_column_view":
        image = np.repeat(image, 2, axis=1)[:, ::2]
        trimap = np.repeat(trimap, 2, axis=1)[:, ::2]
    elif layout == "planar_transposed":
        image = np.ascontiguousarray(image.transpose(2, 0, 1)).transpose(1, 2, 0)
    alpha = fake.alpha_matting(image, trimap, p1=1, p2=2, p3=3)
    np.testing.assert_array_equal(alpha, [[0, 20 + 6, 255], [0, 50 + 6, 255]])


def test_float_arrays_follow_the_thresholds_and_give_a_float_matte(fake):
    # Background below 0.1, foreground above 0.9, unknown between (both ends included).
    trimap = np.array([[0.0, 0.0999, 0.1, 0.5, 0.9, 0.9001, 1.0]], np.float32)
    image = np.zeros((1, 7, 3))
    image[0, :, 0] = 0.5  # 127.5 rounds half to even: 128
    alpha = fake.alpha_matting(image, trimap, p1=0, p2=0, p3=0)
    assert alpha.dtype == np.float64
    np.testing.assert_array_equal(alpha * 255, [[0, 0, 128, 128, 128, 255, 255]])
    mixed = fake.alpha_matting((image * 255).astype(np.uint8), trimap, p1=0, p2=0, p3=0)
    assert mixed.dtype == np.float64  # a float trimap alone makes the result float


@pytest.mark.parametrize("form", [
    lambda t: t[:, :, None], lambda t: np.dstack([t] * 3), lambda t: np.dstack([t] * 3 + [t * 0 + 9]),
    lambda t: t.astype(np.int64), lambda t: t.astype(np.uint16), lambda t: np.dstack([t.astype(np.int32)] * 3),
], ids=["h_w_1", "grey_in_rgb", "grey_in_rgba", "int64", "uint16", "int32_in_rgb"])
def test_a_trimap_in_any_grey_form_the_tool_takes_gives_the_same_matte(fake, form):
    image, trimap = colour_case()
    expected = fake.alpha_matting(image, trimap, p1=1, p2=2, p3=3)
    np.testing.assert_array_equal(fake.alpha_matting(image, form(trimap), p1=1, p2=2, p3=3), expected)


def test_bgr_takes_and_gives_opencv_order(fake):
    image, trimap = colour_case()
    bgr = np.ascontiguousarray(image[:, :, ::-1])
    np.testing.assert_array_equal(fake.alpha_matting(bgr, trimap, bgr=True, p1=1, p2=2, p3=3),
                                  fake.alpha_matting(image, trimap, p1=1, p2=2, p3=3))
    alpha = np.full(trimap.shape, 200, np.uint8)
    np.testing.assert_array_equal(fake.estimate_foreground(bgr, alpha, bgr=True), 255 - bgr)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_float_images_round_as_before_and_stay_unwritten(fake, dtype):
    rng = np.random.default_rng(3)
    image = rng.random((6, 7, 3)).astype(dtype)
    image[0, :4, 0] = np.array([0.5, 1.5, 2.5, 254.5], dtype) / 255  # halves go to even
    image.flags.writeable = False
    before = image.copy()
    alpha = fake.alpha_matting(image, np.full((6, 7), 128, np.uint8), p1=0, p2=0, p3=0)
    expected = np.rint(image * 255).astype(np.uint8)[:, :, 0]  # the red byte, as quantised before
    np.testing.assert_array_equal(np.rint(alpha * 255), expected)
    np.testing.assert_array_equal(image, before)
    foreground = fake.estimate_foreground(image, np.full((6, 7), 100, np.uint8))
    np.testing.assert_array_equal(np.rint(foreground * 255), 255 - np.rint(image * 255))


@pytest.mark.parametrize("image, trimap, message", [
    (np.zeros((4, 4), np.uint8), np.zeros((4, 4), np.uint8), "height x width x 3"),
    (np.zeros((4, 4, 4), np.uint8), np.zeros((4, 4), np.uint8), "height x width x 3"),
    (np.zeros((4, 4, 3), np.uint8), np.zeros((4, 5), np.uint8), "like the image"),
    (np.zeros((4, 4, 3), np.uint8), np.zeros((4, 4, 2), np.uint8), "like the image"),
    (np.zeros((4, 4, 3), np.uint8), np.dstack([np.zeros((4, 4), np.uint8)] * 2 + [np.ones((4, 4), np.uint8)]),
     "has colour"),
    (np.zeros((4, 4, 3), np.uint8), np.full((4, 4), 256, np.int32), "0..255"),
    (np.zeros((4, 4, 3), np.uint8), np.full((4, 4), -1, np.int64), "0..255"),
    (np.zeros((0, 4, 3), np.uint8), np.zeros((0, 4), np.uint8), "empty"),
    (np.zeros((4, 4, 3), np.int32), np.zeros((4, 4), np.uint8), "uint8 or float"),
    (np.zeros((4, 4, 3), np.uint8), np.zeros((4, 4), bool), "uint8 or float"),
    (np.full((4, 4, 3), 1.5), np.zeros((4, 4), np.uint8), r"\[0, 1\]"),
    (np.zeros((4, 4, 3), np.uint8), np.full((4, 4), np.nan), r"\[0, 1\]"),
    # A virtual array: rows this wide cannot be described to the library, nothing is allocated.
    (np.broadcast_to(np.zeros(3, np.uint8), (1, 2**30, 3)),
     np.broadcast_to(np.uint8(0), (1, 2**30)), "too large"),
], ids=["grey_image", "four_channels", "trimap_narrower", "trimap_two_channels",
        "trimap_colour", "trimap_int_above_255", "trimap_negative", "empty",
        "int_image", "bool_trimap", "float_image_above_one", "nan_trimap", "row_too_wide"])
def test_wrong_arrays_are_refused_before_the_call(fake, image, trimap, message):
    with pytest.raises(ValueError, match=message):
        fake.alpha_matting(image, trimap, p1=0, p2=0, p3=0)


@pytest.fixture
def little_memory():
    """The address space limited to 1 GB beyond what the process holds, so that a copy of a huge
    array fails at once instead of taking the machine's memory."""
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    limit = held + 2**30
    if hard != resource.RLIM_INFINITY and hard < limit:
        pytest.skip("the address space is limited below what this test needs")
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    yield
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def test_more_pixels_than_the_library_takes_are_refused_before_any_copy(fake, little_memory):
    # 50000 x 50000 virtual arrays: their copies would take 9.8 GB.
    image = np.broadcast_to(np.zeros(3, np.uint8), (50000, 50000, 3))
    trimap = np.broadcast_to(np.uint8(128), (50000, 50000))
    with pytest.raises(ValueError, match="too large"):
        fake.alpha_matting(image, trimap, p1=0, p2=0, p3=0)
    with pytest.raises(ValueError, match="too large"):
        fake.estimate_foreground(image, np.broadcast_to(np.float32(0.5), (50000, 50000)))


def test_parameters_are_the_header_table_by_name_and_clamped():
    assert [p.name for p in velorin.PARAMETERS] == ["rays", "expansion_radius",
                                                   "expansion_threshold"]
    rng = np.random.default_rng(7)
    image = rng.integers(0, 256, (24, 24, 3), dtype=np.uint8)
    trimap = np.full((24, 24), 128, np.uint8)
    trimap[:, :4] = 0
    trimap[:, -4:] = 255
    most = {p.name: p.maximum for p in velorin.PARAMETERS}
    at_most = velorin.alpha_matting(image, trimap, **most)
    # Beyond a C int: clamped to the maximum, never wrapped around to a small value.
    huge = velorin.alpha_matting(image, trimap, **{name: 2**32 + 1 for name in most})
    np.testing.assert_array_equal(huge, at_most)
    assert not np.array_equal(at_most, velorin.alpha_matting(image, trimap))
    with pytest.raises(TypeError, match="rays"):
        velorin.alpha_matting(image, trimap, p1=4)
    with pytest.raises(TypeError):
        velorin.alpha_matting(image, trimap, rays=4.5)


def test_a_library_without_the_table_takes_p1_p2_p3_all_given(fake):
    image, trimap = colour_case()
    assert fake.PARAMETERS == ()
    with pytest.raises(TypeError, match="p1, p2 and p3"):
        fake.alpha_matting(image, trimap, p1=1)
    with pytest.raises(ValueError, match="C int"):
        fake.alpha_matting(image, trimap, p1=2**31, p2=1, p3=1)


def test_nothing_known_raises_with_the_library_code():
    image, trimap, _ = ramp_case()
    with pytest.raises(velorin.VelorinError, match="every pixel is unknown") as caught:
        velorin.alpha_matting(image, np.full_like(trimap, 128))
    assert caught.value.code == 1


@pytest.mark.skipif("VELORIN_NET_LIBRARY" not in os.environ,
                    reason="the learned library is not built here")
def test_a_missing_model_raises_with_the_librarys_own_words(monkeypatch, tmp_path):
    missing = str(tmp_path / "no-model")
    monkeypatch.setenv("VELORIN_NET_MODEL", missing)
    net = load_velorin(monkeypatch, os.environ["VELORIN_NET_LIBRARY"])
    image, trimap, _ = ramp_case()
    with pytest.raises(net.VelorinError, match="model could not be found") as caught:
        net.alpha_matting(image, trimap)
    assert caught.value.code == -8
    assert missing in caught.value.detail and missing in str(caught.value)


def test_every_code_of_the_header_has_its_meaning():
    header = (SOURCE / "libvelorin" / "velorin.h").read_text()
    codes = [int(v) for v in re.findall(r"VELORIN_(?:ERROR_\w+|NOTHING_KNOWN)\s*=\s*(-?\d+)", header)]
    assert codes
    for code in codes:
        error = velorin.VelorinError(code)
        assert error.code == code and error.meaning != "unknown return code", code


def test_library_found_by_environment_or_refused_clearly(monkeypatch, tmp_path):
    with pytest.raises(ImportError, match="no AlphaMatting"):
        load_velorin(monkeypatch, os.environ["VELORIN_NO_ENTRY_LIBRARY"])
    with pytest.raises(ImportError, match="cannot load.*set VELORIN_LIBRARY"):
        load_velorin(monkeypatch, str(tmp_path / "missing.so"))


@pytest.mark.skipif(ctypes.util.find_library("velorin"), reason="libvelorin is installed here")
def test_without_the_library_the_import_says_what_to_install():
    env = {k: v for k, v in os.environ.items() if k not in ("VELORIN_LIBRARY", "LD_LIBRARY_PATH")}
    run = subprocess.run([sys.executable, "-c", "import velorin"], env=env, text=True,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    assert run.returncode != 0
    last = run.stdout.strip().splitlines()[-1]
    assert "ImportError" in last and "libvelorin1" in last and "VELORIN_LIBRARY" in last, last


def test_versions_are_the_projects():
    assert velorin.__version__ == os.environ["VELORIN_PROJECT_VERSION"]
    library = ctypes.CDLL(velorin.LIBRARY)
    library.VelorinVersion.restype = ctypes.c_char_p
    assert library.VelorinVersion().decode() == velorin.__version__


def test_foreground_keeps_rgb_order_and_layout(fake):
    image, _ = colour_case()
    alpha = np.full(image.shape[:2], 200, np.uint8)
    foreground = fake.estimate_foreground(np.asfortranarray(image), alpha)
    assert foreground.dtype == np.uint8 and foreground.flags.c_contiguous
    np.testing.assert_array_equal(foreground, 255 - image)
    as_float = fake.estimate_foreground(image / 255.0, alpha)
    np.testing.assert_allclose(as_float, (255 - image) / 255.0)
    with pytest.raises(ValueError, match="like the image"):
        fake.estimate_foreground(image, alpha[:, :2])


@pytest.mark.skipif(not hasattr(velorin, "estimate_foreground"),
                    reason="this library has no VelorinEstimateForeground")
def test_opaque_pixels_keep_their_colour():
    image, _, _ = ramp_case()
    image = image.copy()
    image[..., 0] = 255  # reddish: a channel swap would show
    alpha = np.full(image.shape[:2], 255, np.uint8)
    np.testing.assert_array_equal(velorin.estimate_foreground(image, alpha), image)


def test_readme_parameter_table_is_the_library_table():
    readme = (SOURCE / "README.md").read_text()
    rows = re.findall(r"^\| p(\d) \| `(\w+)` \| (.*) \| (-?\d+)\.\.(-?\d+) \| (-?\d+) \|$", readme,
                      re.M)
    assert rows == [(str(i + 1), p.name, p.meaning, str(p.minimum), str(p.maximum), str(p.default))
                    for i, p in enumerate(velorin.PARAMETERS)]


def blob_case(height=360, width=480):
    """A soft disc over a gradient, the ring around its edge unknown: large enough for threads."""
    y, x = np.mgrid[0:height, 0:width]
    r = np.hypot(x - width / 2, y - height / 2)
    a = np.clip((120 - r) / 20 + 0.5, 0, 1)[..., None]
    fg = np.stack([200 + 0 * x, 80 + x % 50, 40 + 0 * y], axis=2)
    bg = np.stack([x * 200 // width, 60 + y * 100 // height, 150 + 0 * x], axis=2)
    image = np.rint(a * fg + (1 - a) * bg).astype(np.uint8)
    trimap = np.where(r < 90, 255, np.where(r < 150, 128, 0)).astype(np.uint8)
    return image, trimap


def test_the_thread_cap_keeps_the_matte_and_refuses_nonsense():
    image, trimap = blob_case()
    before = velorin.set_max_threads(0)
    try:
        reference = velorin.alpha_matting(image, trimap)
        for cap in (1, 2, 3):
            assert velorin.set_max_threads(cap) in (0, 1, 2)
            assert np.array_equal(velorin.alpha_matting(image, trimap), reference), cap
        assert velorin.set_max_threads(0) == 3
        with pytest.raises(ValueError, match="0 or more"):
            velorin.set_max_threads(-1)
    finally:
        velorin.set_max_threads(before)


# The parent calls first, so that a runtime that kept its threads would leave the children a
# pool of threads that no longer exist; each child then calls 8 times.
FORKED_WORKERS = """
import concurrent.futures, hashlib, multiprocessing, sys
sys.path.insert(0, {tests!r})
import numpy as np, velorin
from test_velorin import blob_case

def matte(_):
    image, trimap = blob_case()
    return hashlib.sha256(velorin.alpha_matting(image, trimap).tobytes()).hexdigest()

parent = matte(0)
context = multiprocessing.get_context("fork")
with concurrent.futures.ProcessPoolExecutor(4, mp_context=context) as pool:
    children = list(pool.map(matte, range(32)))
with context.Pool(4) as pool:
    children += pool.map(matte, range(32))
print(parent, len(children), len(set(children) - {{parent}}))
"""


def test_forked_workers_after_a_call_in_the_parent_get_the_parents_mattes():
    import signal
    import subprocess
    import sys

    script = FORKED_WORKERS.format(tests=str(pathlib.Path(__file__).parent))
    # In a session of its own, so that hung workers end with it at the time-out.
    with subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, start_new_session=True) as run:
        try:
            out, err = run.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.communicate()
            pytest.fail("the forked workers still ran after 120 s")
    assert run.returncode == 0, err
    parent, count, different = out.split()
    assert (count, different) == ("64", "0"), done.stdout
