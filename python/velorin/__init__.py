# SPDX-License-Identifier: MIT
"""Alpha matting over NumPy arrays with the Velorin library.

    import velorin
    alpha = velorin.alpha_matting(image, trimap)   # RGB H x W x 3 and H x W trimap -> H x W
    fg = velorin.estimate_foreground(image, alpha) # when the library has that entry point

    velorin.set_max_threads(2)                     # at most 2 threads per call; 0: no cap

The library is the one named by the VELORIN_LIBRARY environment variable, else the
libvelorin.so.1 installed with this package (where that install put it), else libvelorin.so.1
found by the dynamic loader. PARAMETERS lists the matting parameters as the library describes them.

Threads: a call uses the smallest of set_max_threads' cap, OMP_NUM_THREADS, the processors this
process may run on and those of them other programs leave idle. The library keeps no thread
between calls, so worker processes forked after a call in the parent (multiprocessing and
concurrent.futures with the fork start method) call it as the parent does: same threads, and
byte for byte the same mattes.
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
}


class VelorinError(RuntimeError):
    """A call the library refused; code is its return code, meaning what that code says."""

    def __init__(self, code):
        self.code = code
        self.meaning = _MEANINGS.get(code, "unknown return code")
        super().__init__(f"{self.meaning} (code {code})")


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


def _image(image, name):
    image = np.asarray(image)
    if image.ndim != 3 or image.shape[2] != 3:
        raise ValueError(f"{name} must be height x width x 3 (RGB), not {image.shape}")
    height, width = image.shape[:2]
    if height == 0 or width == 0:
        raise ValueError(f"{name} is empty ({height} x {width})")
    if 3 * width > _INT_MAX or height > _INT_MAX:
        raise ValueError(f"{name} is too large for the library ({height} x {width})")
    return image


def _plane(plane, image, name):
    plane = np.asarray(plane)
    if plane.shape != image.shape[:2]:
        raise ValueError(f"{name} must be height x width like the image, {image.shape[:2]}, "
                         f"not {plane.shape}")
    return plane


def _bgr(rgb8):
    return np.ascontiguousarray(rgb8[:, :, ::-1])


def alpha_matting(image, trimap, **params):
    """The alpha matte of image (height x width x 3, RGB) under trimap (height x width).

    uint8 trimap: 0 background, 255 foreground, any other value unknown. Float image and trimap
    values lie in [0, 1]; a float trimap is background below 0.1 and foreground above 0.9.
    The matte is uint8 (height x width), or float in [0, 1] when image or trimap is float.
    Keywords set the parameters of PARAMETERS by name; values outside their range are clamped.
    Raises ValueError for arrays of the wrong shape, dtype or size, and VelorinError when the
    library refuses (code 1: nothing in the trimap is known).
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
    pixels = _bgr(_bytes(image, image_float))
    height, width = matte.shape
    code = _alpha_matting(pixels.ctypes.data, matte.ctypes.data, width, height, 3 * width, width,
                          *values)
    if code != 0:
        raise VelorinError(code)
    return matte / 255.0 if image_float or trimap_float else matte


def _signature():
    image = inspect.Parameter("image", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    trimap = inspect.Parameter("trimap", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    if PARAMETERS:
        keywords = [inspect.Parameter(p.name, inspect.Parameter.KEYWORD_ONLY, default=p.default)
                    for p in PARAMETERS]
    else:
        keywords = [inspect.Parameter(n, inspect.Parameter.KEYWORD_ONLY) for n in ("p1", "p2", "p3")]
    return inspect.Signature([image, trimap] + keywords)


alpha_matting.__signature__ = _signature()
if PARAMETERS:
    alpha_matting.__doc__ += "\n    Parameters of this library:\n" + "".join(
        f"      {p.name} ({p.minimum}..{p.maximum}, default {p.default}): {p.meaning}\n"
        for p in PARAMETERS)


def _estimate_foreground(image, alpha):
    """The foreground colours of image (height x width x 3, RGB) under its alpha matte.

    alpha is height x width, uint8 or float in [0, 1]. The result is RGB, height x width x 3:
    uint8, or float in [0, 1] when image or alpha is float. Raises ValueError for arrays of the
    wrong shape, dtype or size, and VelorinError when the library refuses.
    """
    image = _image(image, "image")
    alpha = _plane(alpha, image, "alpha")
    image_float = _is_float(image, "image")
    alpha_float = _is_float(alpha, "alpha")
    pixels = _bgr(_bytes(image, image_float))
    alpha8 = np.ascontiguousarray(_bytes(alpha, alpha_float))
    foreground = np.empty_like(pixels)
    height, width = alpha8.shape
    code = _estimate(pixels.ctypes.data, alpha8.ctypes.data, width, height, 3 * width, width,
                     foreground.ctypes.data, 3 * width)
    if code != 0:
        raise VelorinError(code)
    rgb = foreground[:, :, ::-1]
    return rgb / 255.0 if image_float or alpha_float else np.ascontiguousarray(rgb)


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
