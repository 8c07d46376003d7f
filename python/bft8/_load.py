"""Finding and loading the two codec libraries: bft8 (the six plain exports) and bft8x (decoder
objects).

Where each library is looked for, in order:
  1. BFT8_PATH, when set, and nothing else (falling back elsewhere would hide a mistake): a folder
     holding the library, or a library file. A file of the other library points to its folder, so
     one BFT8_PATH serves both bindings.
  2. Beside this package, and in the folder that holds it.
  3. The project's build folder (build/release/codec).
  4. The system's loader, by the library's versioned name (libbft8x.so.2, libbft8.so.1), as
     installed by cmake --install or a distribution package.
"""

import ctypes
import os
import sys

_WINDOWS = sys.platform == "win32"

# File names of each library, preferred first; the last is what the system's loader is asked for.
_NAMES = {
    "bft8": ["bft8.dll"] if _WINDOWS else ["libbft8.so", "libbft8.so.1"],
    "bft8x": ["bft8x.dll"] if _WINDOWS else ["libbft8x.so", "libbft8x.so.2"],
}


def _library_of(path):
    """"bft8" or "bft8x" for a file name of one of the libraries, else None."""
    stem = os.path.basename(path).split(".", 1)[0]
    if stem.startswith("lib"):
        stem = stem[3:]
    return stem if stem in _NAMES else None


def _candidates(kind, env):
    names = _NAMES[kind]
    if env:
        if os.path.isdir(env):
            return [os.path.join(env, name) for name in names]
        if _library_of(env) in (None, kind):
            return [env]
        return [os.path.join(os.path.dirname(env), name) for name in names]
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    folders = [here, os.path.dirname(here), os.path.join(root, "build", "release", "codec")]
    return [os.path.join(folder, name) for folder in folders for name in names]


def load(kind, bind):
    """The library `kind` ("bft8" or "bft8x") as a ctypes.CDLL, with bind(lib) applied, and the path it
    was loaded from. ctypes.CDLL releases the interpreter lock during every call.

    Raises OSError naming every place tried."""
    env = os.environ.get("BFT8_PATH")
    tried = []
    for path in _candidates(kind, env):
        if not os.path.isfile(path):
            tried.append(path + " (missing)")
            continue
        try:
            lib = ctypes.CDLL(path)
            bind(lib)
        except (OSError, AttributeError) as e:
            tried.append("%s (%s)" % (path, e))
            continue
        return lib, path
    if not env:
        name = _NAMES[kind][-1]
        try:
            lib = ctypes.CDLL(name)
            bind(lib)
            return lib, name
        except (OSError, AttributeError) as e:
            tried.append("%s from the system's loader (%s)" % (name, e))
    raise OSError("cannot load the %s library; set BFT8_PATH to it or its folder. Tried: %s"
                  % (kind, "; ".join(tried)))
