# SPDX-License-Identifier: MIT
"""Alpha matting over NumPy arrays with the Velorin library.

    import velorin
    alpha = velorin.alpha_matting(image, trimap)   # RGB H x W x 3 and H x W trimap -> H x W
    fg = velorin.estimate_foreground(image, alpha) # when the library has that entry point
    alpha = velorin.alpha_matting(cv2.imread(path), trimap, bgr=True)  # OpenCV's order

    velorin.set_max_threads(2)                     # at most 2 threads per call; 0: no cap

The library is the one named by the VELORIN_LIBRARY environment variable, else the
libvelorin.so.1 installed with this package (where that install put it), else libvelorin.so.1
found by the dynamic loader. PARAMETERS lists the matting parameters as the library describes them.

Threads: a call uses the smallest of set_max_threads' cap, OMP_NUM_THREADS, the processors this
process may run on and those of them other programs leave idle. Worker processes forked after a
call in the parent (multiprocessing and concurrent.futures with the fork start method) call it
as the parent does: same threads, and byte for byte the same mattes (in a child each call runs
on threads of its own that end with it).

Bytes: the library works on 8-bit values. Float images and alphas are quantised to them
(x * 255 rounded half to even) before the call, a float trimap is cut at 0.1 and 0.9, and a
float result is the 8-bit one divided by 255, so float inputs that round to the same bytes give
the same result. The caller's arrays are never written; a float image costs one temporary of
its own size on the way. Images are RGB unless bgr=True (OpenCV's blue, green, red).
"""

import collections
import ctypes
import inspect
import operator
import os

import numpy as np

__version__ = "1.0.0"  # the project's; pyproject.toml reads it from here

__all__ = ["LIBRARY", "PARAMETERS", "Parameter", "VelorinError", "alpha_matting",
           "set_max_threads"]

_SONAME = "libvelorin.so.1"
_INT_MAX = 2**31 - 1

# The return codes of the C header and what they mean.
_MEANINGS = {
    1: "every pixel is unknown: the trimap marks no foreground and no background",
    -1: "a null address was passed",
    -2: "width or height is not positive",
    -3: "stride < 3 * width",
    -4: "trimap stride < width",
    -5: "too large: width * height > 2^31 - 1, or a buffer exceeds the address space",
    -6: "working memory could not be allocated",
    -7: "unexpected failure inside the library",
    -8: "the model could not be found or read",
}


class VelorinError(RuntimeError):
    """A call the library refused; code is its return code, meaning what that code says, detail
    what the library said of it (its VelorinLastError, where it has one) or ""."""

    def __init__(self, code, detail=""):
        self.code = code
        self.meaning = _MEANINGS.get(code, "unknown return code")
        self.detail = detail
        super().__init__(f"{self.meaning} (code {code})" + (f": {detail}" if detail else ""))


Parameter = collections.namedtuple("Parameter", "name meaning minimum maximum default")


class _CParameter(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("meaning", ctypes.c_char_p),
        ("minimum", ctypes.c_int),
        ("maximum", ctypes.c_int),
        ("defaultValue", ctypes.c_int),
    ]


def _installed_library():
    """The libvelorin.so.1 the install put beside this package (its _installed.py), or None."""
    try:
        from . import _installed
    except ImportError:  # not installed by CMake (pip, the source tree) or loaded as a file
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _installed.LIBRARY))


def _load():
    named = os.environ.get("VELORIN_LIBRARY")
    if named:
        candidates = [named]
    else:
        installed = _installed_library()
        candidates = [installed] if installed and os.path.exists(installed) else []
        candidates.append(_SONAME)
    reasons = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as e:
            reasons.append(str(e))
            continue
        if not hasattr(library, "AlphaMatting"):
            raise ImportError(f"velorin: {candidate} has no AlphaMatting entry point")
        return library, candidate
    if named:
        advice = "set VELORIN_LIBRARY to the path of a matting library, or unset it"
    else:
        advice = (f"install {_SONAME} (Debian package libvelorin1), or set VELORIN_LIBRARY "
                  "to its path")
    raise ImportError(f"velorin: cannot load the matting library ({'; '.join(reasons)}); "
                      + advice)


def _read_parameters(library):
    """The library's parameter table, or () when it has none (then p1, p2, p3 are given by hand)."""
    if not hasattr(library, "VelorinParameters"):
        return ()
    query = library.VelorinParameters
    query.restype = ctypes.POINTER(_CParameter)
    query.argtypes = [ctypes.POINTER(ctypes.c_int)]
    count = ctypes.c_int(0)
    table = query(ctypes.byref(count))
    if not table or count.value != 3:
        raise ImportError(f"velorin: {LIBRARY} describes {count.value} parameters, not 3")
    return tuple(
        Parameter(e.name.decode(), e.meaning.decode(), e.minimum, e.maximum, e.defaultValue)
        for e in table[:3]
    )


_library, LIBRARY = _load()
PARAMETERS = _read_parameters(_library)

_alpha_matting = _library.AlphaMatting
_alpha_matting.restype = ctypes.c_int
_alpha_matting.argtypes = [ctypes.c_void_p, ctypes.c_void_p] + [ctypes.c_int] * 7

# The text of the calling thread's last failure, in libraries that keep one (the learned one).
_last_error = getattr(_library, "VelorinLastError", None)
if _last_error is not None:
    _last_error.restype = ctypes.c_char_p
    _last_error.argtypes = []


def _failure(code):
    """VelorinError for code, with the library's own words when it has them."""
    detail = _last_error().decode(errors="replace") if code < 0 and _last_error else ""
    return VelorinError(code, detail)


def set_max_threads(n):
    """Caps the threads of every later call in this process at n (0: no cap); the cap before.

    Process-wide and thread-safe; the mattes are the same whatever the cap. Raises ValueError
    for a negative n, and NotImplementedError when the library has no VelorinSetMaxThreads.
    """
    n = operator.index(n)
    if n < 0:
        raise ValueError(f"set_max_threads(): n must be 0 or more, not {n}")
    if not hasattr(_library, "VelorinSetMaxThreads"):
        raise NotImplementedError(f"velorin: {LIBRARY} has no VelorinSetMaxThreads")
    setter = _library.VelorinSetMaxThreads
    setter.restype = ctypes.c_int
    setter.argtypes = [ctypes.c_int]
    return setter(min(n, _INT_MAX))


def _parameter_values(params):
    names = [p.name for p in PARAMETERS] or ["p1", "p2", "p3"]
    unknown = sorted(set(params) - set(names))
    if unknown:
        raise TypeError(f"alpha_matting(): unknown parameter {', '.join(unknown)}; "
                        f"the parameters are {', '.join(names)}")
    values = []
    for i, name in enumerate(names):
        if name not in params:
            if not PARAMETERS:
                raise TypeError(f"alpha_matting(): {LIBRARY} has no parameter table, "
                                "so p1, p2 and p3 must all be given")
            values.append(PARAMETERS[i].default)
            continue
        value = operator.index(params[name])
        if PARAMETERS:
            # The library clamps as well; clamping here keeps a huge value from wrapping in a C int.
            value = min(max(value, PARAMETERS[i].minimum), PARAMETERS[i].maximum)
        elif not -_INT_MAX - 1 <= value <= _INT_MAX:
            raise ValueError(f"alpha_matting(): {name}={value} does not fit a C int")
        values.append(value)
    return values


def _is_float(array, what):
    """False for uint8, True for floats in [0, 1]; any other array is a ValueError."""
    if array.dtype == np.uint8:
        return False
    if not np.issubdtype(array.dtype, np.floating):
        raise ValueError(f"{what} must be uint8 or float in [0, 1], not {array.dtype}")
    # NaN fails both comparisons.
    if not (array.min() >= 0 and array.max() <= 1):
        raise ValueError(f"{what} is float, so its values must lie in [0, 1]")
    return True


def _bytes(array, is_float):
    """Floats in [0, 1] scaled to 0..255, rounded half to even; uint8 as it is."""
    return np.rint(array * 255).astype(np.uint8) if is_float else array


def _pixels(image, is_float, bgr):
    """image as the library reads it: contiguous blue, green, red bytes, floats scaled by 255
    and rounded half to even (the bytes of _bytes) through one temporary; image is never
    written."""
    ordered = image if bgr else image[:, :, ::-1]
    if not is_float:
        return np.ascontiguousarray(ordered)
    scaled = np.multiply(ordered, 255)  # the one temporary, of the dtype image * 255 has
    np.rint(scaled, out=scaled)
    pixels = np.empty(image.shape, np.uint8)
    np.copyto(pixels, scaled, casting="unsafe")
    return pixels


def _image(image, name):
    image = np.asarray(image)
    if image.ndim != 3 or image.shape[2] != 3:
        raise ValueError(f"{name} must be height x width x 3 (RGB), not {image.shape}")
    height, width = image.shape[:2]
    if height == 0 or width == 0:
        raise ValueError(f"{name} is empty ({height} x {width})")
    # Checked before any copy: a broadcast array costs nothing until it is copied.
    if 3 * width > _INT_MAX or height > _INT_MAX or width * height > _INT_MAX:
        raise ValueError(f"{name} is too large for the library ({height} x {width})")
    return image


def _plane(plane, image, name):
    """plane as height x width, uint8 or float: height x width x 1 and grey stored in 3 or 4
    channels (equal colour channels) give their first; integers within 0..255 become uint8."""
    plane = np.asarray(plane)
    if plane.ndim == 3 and plane.shape[:2] == image.shape[:2] and plane.shape[2] in (1, 3, 4):
        colours = plane[:, :, :3]
        if colours.shape[2] > 1 and not (colours == colours[:, :, :1]).all():
            raise ValueError(f"{name} has colour (its channels differ); it must be grey")
        plane = plane[:, :, 0]
    if plane.shape != image.shape[:2]:
        raise ValueError(f"{name} must be height x width like the image, {image.shape[:2]}, "
                         f"not {plane.shape}")
    if np.issubdtype(plane.dtype, np.integer) and plane.dtype != np.uint8:
        if not (plane.min() >= 0 and plane.max() <= 255):
            raise ValueError(f"{name} holds integers, so its values must lie in 0..255")
        plane = plane.astype(np.uint8)
    return plane


def alpha_matting(image, trimap, *, bgr=False, **params):
    """The alpha matte of image (height x width x 3, RGB) under trimap (height x width).

    Trimap: 0 background, 255 foreground, any other value unknown; uint8 or other integers
    within 0..255, height x width or grey in height x width x 1, 3 or 4 (equal channels).
    Float image and trimap values lie in [0, 1] and are quantised to 8 bits before the call
    (x * 255 rounded half to even); a float trimap is background below 0.1 and foreground
    above 0.9. The matte is uint8 (height x width), or float in [0, 1] (the 8-bit matte / 255)
    when image or trimap is float. bgr=True takes the image as blue, green, red (OpenCV's
    order). Keywords set the parameters of PARAMETERS by name; values outside their range are
    clamped. The arguments are never written. Raises ValueError for arrays of the wrong shape,
    dtype or size, and VelorinError when the library refuses (code 1: nothing in the trimap is
    known).
    """
    image = _image(image, "image")
    trimap = _plane(trimap, image, "trimap")
    values = _parameter_values(params)
    image_float = _is_float(image, "image")
    trimap_float = _is_float(trimap, "trimap")
    if trimap_float:
        matte = np.full(trimap.shape, 128, np.uint8)
        matte[trimap < 0.1] = 0
        matte[trimap > 0.9] = 255
    else:
        matte = np.array(trimap, dtype=np.uint8, order="C")  # a copy: the matte replaces it
    pixels = _pixels(image, image_float, bgr)
    height, width = matte.shape
    code = _alpha_matting(pixels.ctypes.data, matte.ctypes.data, width, height, 3 * width, width,
                          *values)
    if code != 0:
        raise _failure(code)
    return matte / 255.0 if image_float or trimap_float else matte


def _signature():
    image = inspect.Parameter("image", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    trimap = inspect.Parameter("trimap", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    if PARAMETERS:
        keywords = [inspect.Parameter(p.name, inspect.Parameter.KEYWORD_ONLY, default=p.default)
                    for p in PARAMETERS]
    else:
        keywords = [inspect.Parameter(n, inspect.Parameter.KEYWORD_ONLY) for n in ("p1", "p2", "p3")]
    bgr = inspect.Parameter("bgr", inspect.Parameter.KEYWORD_ONLY, default=False)
    return inspect.Signature([image, trimap, bgr] + keywords)


alpha_matting.__signature__ = _signature()
if PARAMETERS:
    alpha_matting.__doc__ += "\n    Parameters of this library:\n" + "".join(
        f"      {p.name} ({p.minimum}..{p.maximum}, default {p.default}): {p.meaning}\n"
        for p in PARAMETERS)


def _estimate_foreground(image, alpha, *, bgr=False):
    """The foreground colours of image (height x width x 3, RGB) under its alpha matte.

    alpha is height x width (or grey as the trimap of alpha_matting may be), uint8, integers
    within 0..255, or float in [0, 1]. The result is RGB (blue, green, red with bgr=True, as
    the image is then taken), height x width x 3: uint8, or float in [0, 1] when image or alpha
    is float. Raises ValueError for arrays of the wrong shape, dtype or size, and VelorinError
    when the library refuses.
    """
    image = _image(image, "image")
    alpha = _plane(alpha, image, "alpha")
    image_float = _is_float(image, "image")
    alpha_float = _is_float(alpha, "alpha")
    pixels = _pixels(image, image_float, bgr)
    alpha8 = np.ascontiguousarray(_bytes(alpha, alpha_float))
    foreground = np.empty_like(pixels)
    height, width = alpha8.shape
    code = _estimate(pixels.ctypes.data, alpha8.ctypes.data, width, height, 3 * width, width,
                     foreground.ctypes.data, 3 * width)
    if code != 0:
        raise _failure(code)
    ordered = foreground if bgr else foreground[:, :, ::-1]
    return ordered / 255.0 if image_float or alpha_float else np.ascontiguousarray(ordered)


if hasattr(_library, "VelorinEstimateForeground"):
    _estimate = _library.VelorinEstimateForeground
    _estimate.restype = ctypes.c_int
    _estimate.argtypes = [ctypes.c_void_p, ctypes.c_void_p] + [ctypes.c_int] * 4 + [
        ctypes.c_void_p, ctypes.c_int]
    estimate_foreground = _estimate_foreground
    __all__.append("estimate_foreground")


def __getattr__(name):
    if name == "estimate_foreground":
        raise AttributeError(f"velorin: {LIBRARY} has no VelorinEstimateForeground, "
                             "so there is no estimate_foreground")
    raise AttributeError(f"module 'velorin' has no attribute {name!r}")
