"""Builds the Python package with CMake, for `pip install .` and `pip wheel .` (pyproject.toml).

The wheel carries what the package needs at run time: the extension module, libmediaprobe.so.0
(in mediaprobe/lib) and the mediaprobe program that probe_many runs (in mediaprobe/bin).
CMAKE_ARGS adds options to CMake's configuration (-DMEDIAPROBE_SYSTEM_FFMPEG=ON, ...);
MEDIAPROBE_BUILD_DIR names the build folder (build/python-wheel in the checkout by default);
CMAKE_BUILD_PARALLEL_LEVEL the number of compile jobs.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(mediaprobe VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("MEDIAPROBE_BUILD_DIR") or ROOT / "build" / "python-wheel")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DMP_WERROR=OFF", "-DMP_BUILD_TESTS=OFF", "-DMP_BUILD_BENCH=OFF",
             "-DMP_BUILD_GUI=OFF", "-DMP_BUILD_PYTHON=ON", "-DMP_PYTHON_WHEEL=ON",
             "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", f"-DPython3_EXECUTABLE={sys.executable}",
             *shlex.split(os.environ.get("CMAKE_ARGS", ""))],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "-j", jobs,
                        "--target", "mp_python", "mediaprobe_tool"], check=True)

        target = Path(self.get_ext_fullpath(ext.name))
        package = target.parent
        (package / "lib").mkdir(parents=True, exist_ok=True)
        (package / "bin").mkdir(parents=True, exist_ok=True)
        built = next((build / "python" / "mediaprobe").glob("_mediaprobe*.so"))
        copies = [(built, target),
                  (build / "lib" / "libmediaprobe.so.0", package / "lib" / "libmediaprobe.so.0"),
                  (build / "bin" / "mediaprobe", package / "bin" / "mediaprobe")]
        for source, dest in copies:
            shutil.copyfile(source.resolve(), dest)
            shutil.copymode(source.resolve(), dest)
            if shutil.which("strip"):
                subprocess.run(["strip", "--strip-unneeded", str(dest)], check=True)
        # probe_many finds the program beside the package's files.
        (package / "_install.py").write_text(
            "# Where the mediaprobe program is, from this folder: in the wheel.\n"
            'TOOL = "bin/mediaprobe"\n')


setup(
    version=version(),
    ext_modules=[Extension("mediaprobe._mediaprobe", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own folders beside CMake's, not among those of the kit's build/.
    options={"build": {"build_base": "build/python-wheel/setuptools"}},
)
