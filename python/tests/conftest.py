"""What the package's tests share: the test media, the real files, the program, a hanging file.

Run by CTest (python/CMakeLists.txt) with the package of the build tree on PYTHONPATH, the
made media in $MP_TEST_MEDIA and the program beside them in $MP_TOOL.
"""

import ast
import inspect
import json
import os
import pathlib
import subprocess

import pytest


def _media_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("MP_TEST_MEDIA", "build/tests/media"))


@pytest.fixture(scope="session")
def media() -> pathlib.Path:
    d = _media_dir()
    if not (d / "mp4_h264_aac.mp4").exists():
        pytest.skip(f"no test media in {d} (tests/media/make_media.sh makes them)")
    return d


@pytest.fixture(scope="session")
def media_files(media):
    """Every made file, the bad ones among them (empty, truncated, random, unreadable)."""
    return sorted(str(p) for p in media.iterdir() if p.is_file() and not p.name.startswith("."))


def real_files():
    """The real files that Debian packages ship (tests/media/real_corpus.sh), and their folder."""
    cache = os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache"))
    root = pathlib.Path(os.environ.get("MP_REAL_CORPUS", os.path.join(cache, "mediaprobe/samples")))
    files = sorted(str(p) for p in root.glob("*/*") if p.is_file() and not p.name.startswith("."))
    return files, root


@pytest.fixture(scope="session")
def corpus():
    files, root = real_files()
    if not files:
        pytest.skip(f"no real files in {root} (the package registry was out of reach)")
    return files


@pytest.fixture(scope="session")
def tool() -> str:
    return os.environ.get("MP_TOOL", "build/bin/mediaprobe")


@pytest.fixture(scope="session")
def cli(tool):
    """The program's records of names (str or bytes), as json.loads reads its lines."""

    def run(names, *args):
        names = [os.fsencode(n) for n in names]
        done = subprocess.run(
            [tool, "info", "--json", "--null", "--files-from", "-", *args],
            input=b"".join(n + b"\0" for n in names),
            capture_output=True,
            check=False,
        )
        assert done.returncode in (0, 1), done.stderr
        lines = done.stdout.splitlines()
        assert len(lines) == len(names), done.stdout
        return [json.loads(line) for line in lines]

    return run


@pytest.fixture
def hanging(tmp_path) -> str:
    """A Matroska file whose segment is 64 GiB of zeros (sparse): the demuxer looks for the next
    element byte by byte through all of them, for hours, as with a preallocated broken
    download. Only a timeout ends its probe."""
    p = tmp_path / "hang.mkv"
    head = (
        b"\x1a\x45\xdf\xa3\x8b\x42\x82\x88matroska"  # EBML header, DocType "matroska"
        b"\x18\x53\x80\x67\x01\xff\xff\xff\xff\xff\xff\xff"  # Segment of unknown size
    )
    with open(p, "wb") as f:
        f.write(head)
        f.truncate(64 << 30)
    return str(p)


def same_but_file(a: dict, b: dict) -> bool:
    """Two records that differ at most in "file"."""
    return {k: v for k, v in a.items() if k != "file"} == {k: v for k, v in b.items() if k != "file"}


def check_stub(module, names):
    """Each function has a docstring, and the module's .pyi stub declares it with the same
    parameters, keyword-only where the function's are."""
    stub = ast.parse(pathlib.Path(module.__file__).with_suffix(".pyi").read_text())
    declared = {f.name: f for f in stub.body if isinstance(f, ast.FunctionDef)}
    for name in names:
        function = getattr(module, name)
        assert function.__doc__, name
        params = inspect.signature(function).parameters
        a = declared[name].args
        assert [p.arg for p in a.args] + [p.arg for p in a.kwonlyargs] == list(params), name
        kinds = [p.kind for p in params.values()]
        assert kinds.count(inspect.Parameter.KEYWORD_ONLY) == len(a.kwonlyargs), name


def start_servers(media_dir, s3=False, many_source=None):
    """The loopback test servers over media_dir (tests/servers/servers.py): a started
    servers.Servers, whose start() gave .urls ("http", "https", "ca", "token", "s3_endpoint",
    ...) and whose stop() ends them; skips the test when nginx (or s3rver) is not installed."""
    import sys

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "servers"))
    import servers

    s = servers.Servers(media_dir, s3=s3, many_source=many_source)
    try:
        s.start()
    except servers.Unavailable as e:
        pytest.skip(str(e))
    return s


@pytest.fixture(scope="session")
def remote(media):
    """nginx over HTTP and HTTPS and the S3 store, serving the test media, for the session:
    remote.urls["http"] + "/plain/NAME", remote.requests() for the access log."""
    s = start_servers(media, s3=True, many_source=media / "mp4_h264_aac.mp4")
    yield s
    s.stop()
