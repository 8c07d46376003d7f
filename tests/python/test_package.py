"""The package installs with pip from the source folder into a fresh virtual environment (offline,
with the system's setuptools) and decodes there, away from the source tree, with the libraries found
the way installed ones are: through the system's loader."""

import os
import pathlib
import shutil
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]

CHECK = """
import importlib.metadata, pathlib, sys, bft8
assert pathlib.Path(bft8.__file__).is_relative_to(sys.prefix), bft8.__file__
assert importlib.metadata.version("bft8") == bft8.__version__ == bft8.library_version()
assert (pathlib.Path(bft8.__file__).parent / "py.typed").is_file()
with bft8.Decoder(bft8.FT8, 12000) as decoder:
    wave = list(decoder.encode("CQ AA1AA FN42", 1200.0).samples)
    [record] = decoder.decode([0.0] * 6000 + wave)
print(bft8.__version__, record.text, round(record.time, 2), bft8.decoder.library_path())
"""


def test_pip_install_into_a_fresh_virtual_environment(tmp_path):
    # pip builds in the folder it installs from, so it gets a copy of the package's folder.
    shutil.copytree(SOURCE / "python", tmp_path / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    import bft8
    from bft8 import decoder
    built = pathlib.Path(decoder.library_path()).resolve().parent
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "BFT8_PATH")}
    env["LD_LIBRARY_PATH"] = os.pathsep.join(filter(None, [str(built), env.get("LD_LIBRARY_PATH")]))
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   env=env, timeout=120)
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                          "./python"], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    run = subprocess.run([str(venv / "bin" / "python"), "-c", CHECK], cwd=elsewhere, env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [bft8.__version__, "CQ", "AA1AA", "FN42", "0.5", "libbft8x.so.2"]
