"""A catalogue of media files in one SQLite file, kept by `mediaprobe scan`: a rescan probes
only what is new or changed, so it costs what changed, not the size of the library.

    >>> import mediaprobe
    >>> lib = mediaprobe.Catalog("lib.db")
    >>> lib.scan(["/srv/media"], jobs=4)["probed"]
    12
    >>> [r["file"] for r in lib.records(codec="hevc", height__ge=2160)]
    ['/srv/media/film.mkv']

The catalogue is written by the program alone (SQLite has one writer; its layout is in
mediaprobe(1), THE CATALOGUE); this module runs it and reads what it gives. A scan whose
probes run on a Dask cluster is mediaprobe.dask.scan_catalog().
"""

import io
import json
import os
import re
import subprocess
import tempfile
from typing import Any, Dict, Iterable, Iterator, List, Optional, Tuple

__all__ = ["Catalog", "CatalogBusy"]

#: Exit status of `mediaprobe scan` when another scan writes the catalogue.
_BUSY = 3

_SUMMARY = re.compile(
    rb"scan: (\d+) new, (\d+) changed, (\d+) reprobed, (\d+) unchanged, (\d+) gone, (\d+) "
    rb"failed, (\d+) probed, ([0-9.]+) s"
)
_SUMMARY_KEYS = ("new", "changed", "reprobed", "unchanged", "gone", "failed", "probed")

# filter suffixes of records() and the program's operators
_OPERATORS = {"ge": ">=", "gt": ">", "le": "<=", "lt": "<", "ne": "!="}


class CatalogBusy(RuntimeError):
    """Another scan is writing the catalogue (scan(wait=True) waits for it instead)."""


def _tool() -> str:
    import mediaprobe

    return mediaprobe._tool()


def _where(filters: Dict[str, Any]) -> List[str]:
    """records()' keywords as the program's --where filters: codec="hevc", height__ge=2160,
    hdr=True, failed=True."""
    args: List[str] = []
    for key, value in filters.items():
        name, _, op = key.partition("__")
        if op and op not in _OPERATORS:
            raise TypeError(f"unknown comparison {op!r} in {key!r}")
        if value is True and not op:
            args += ["--where", name]
            continue
        if isinstance(value, bool) or value is None:
            raise TypeError(f"{key} takes a value, or True for a filter of its own")
        args += ["--where", f"{name}{_OPERATORS.get(op, '=')}{value}"]
    return args


def _summary(err: bytes) -> Dict[str, Any]:
    m = _SUMMARY.search(err)
    if not m:
        return {}
    out: Dict[str, Any] = {k: int(v) for k, v in zip(_SUMMARY_KEYS, m.groups())}
    out["seconds"] = float(m.group(8))
    return out


def _failure(status: int, err: bytes) -> Exception:
    message = os.fsdecode(err.strip().split(b"\n")[0]) if err.strip() else ""
    if status == _BUSY:
        return CatalogBusy(message or "the catalogue is busy")
    return RuntimeError(message or f"mediaprobe ended with status {status}")


class Catalog:
    """The catalogue in the SQLite file path (made by the first scan)."""

    def __init__(self, path: "os.PathLike[str] | str | bytes") -> None:
        self.path = os.fsdecode(os.fspath(path))

    def _scan_args(
        self, places: Iterable[Any], prune: bool, reprobe: bool, wait: bool, files_from: Any = None
    ) -> Tuple[List[str], List[Any]]:
        args: List[Any] = [_tool(), "scan", "--catalog", self.path]
        args += ["--prune"] * prune + ["--reprobe"] * reprobe + ["--wait"] * wait
        if files_from is not None:
            args += ["--files-from", os.fspath(files_from)]
        if isinstance(places, (str, bytes, os.PathLike)):
            places = [places]
        return args, [os.fspath(p) for p in places]

    def scan(
        self,
        places: Iterable[Any],
        jobs: Optional[int] = None,
        timeout: Optional[float] = None,
        *,
        prune: bool = False,
        reprobe: bool = False,
        wait: bool = False,
        files_from: Any = None,
    ) -> Dict[str, Any]:
        """Brings the catalogue up to date with places (files, folders, http(s):// and s3://
        names, s3://BUCKET/PREFIX/ prefixes) and the places listed in the file files_from, one
        a line; returns the summary: new, changed, reprobed, unchanged, gone, failed, probed and
        seconds. Raises CatalogBusy when another scan writes it (unless wait), RuntimeError when
        it cannot be scanned."""
        args, names = self._scan_args(places, prune, reprobe, wait, files_from)
        if jobs is not None:
            args += ["-j", str(int(jobs))]
        if timeout is not None:
            args += ["--timeout", repr(float(timeout))]
        done = subprocess.run(args + ["--"] + names, stdin=subprocess.DEVNULL, capture_output=True)
        summary = _summary(done.stderr)
        if done.returncode not in (0, 1) or not summary:
            raise _failure(done.returncode, done.stderr)
        return summary

    def records(self, **filters: Any) -> Iterator[Dict[str, Any]]:
        """The records of the files that every filter selects, as `mediaprobe info --json` wrote
        them, in name order: codec="hevc", height__ge=2160 (also __gt, __le, __lt, __ne),
        lang="ger", hdr=True, failed=True, gone=True (gone files are left out otherwise); the
        keys are those of `mediaprobe catalog --where`. A name that is not UTF-8 comes as str
        with surrogate escapes: os.fsencode() gives its bytes."""
        args = [_tool(), "catalog", "--json"] + _where(filters) + ["--", self.path]
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
            try:
                for line in proc.stdout:
                    yield json.loads(line)
            finally:
                proc.stdout.close()
                status = proc.wait()
            if status != 0:
                err.seek(0)
                raise _failure(status, err.read())

    def to_pandas(self, **filters: Any) -> "Any":
        """The catalogue's columns (`mediaprobe catalog --csv`) of the files that the filters
        select, as a pandas DataFrame: name, size, ok, error, container, video_codec, width,
        height, duration (seconds), frame_rate, hdr_format, audio_codecs, audio_languages,
        subtitle_languages (comma-separated), probed_at and gone_at (Unix seconds)."""
        import pandas as pd

        args = [_tool(), "catalog", "--csv"] + _where(filters) + ["--", self.path]
        done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            raise _failure(done.returncode, done.stderr)
        types = {"width": "Int64", "height": "Int64", "gone_at": "Int64", "size": "int64"}
        text = {c: object for c in ("name", "error", "container", "video_codec", "hdr_format",
                                    "audio_codecs", "audio_languages", "subtitle_languages")}
        frame = pd.read_csv(
            io.BytesIO(done.stdout),
            dtype={**types, **text},
            keep_default_na=False,
            na_values={c: [""] for c in list(types) + list(text) + ["duration", "frame_rate"]},
            encoding="utf-8",
            encoding_errors="surrogateescape",
        )
        frame["ok"] = frame["ok"].astype(bool)
        return frame


def _probe_lines(pairs: List[Any], timeout: Optional[float]) -> List[str]:
    """Runs on a Dask worker: the `info --json` lines of a partition of (index, name) pairs,
    as the feed of `mediaprobe scan --feed` takes them."""
    if not pairs:
        return []
    names = [os.fsencode(n) for _, n in pairs]
    args = [_tool(), "info", "--json", "-j", "1", "--null", "--files-from", "-"]
    if timeout is not None:
        args += ["--timeout", repr(float(timeout))]
    done = subprocess.run(args, input=b"\0".join(names) + b"\0", capture_output=True)
    lines = done.stdout.split(b"\n")
    # One line per name, in order; a run that died early leaves the rest to the next scan.
    return [f"{i}\t".encode() + line for (i, _), line in zip(pairs, lines) if line]


def dask_scan(
    catalog: Any,
    places: Iterable[Any],
    *,
    client: Any = None,
    partition_size: int = 500,
    timeout: Optional[float] = None,
    prune: bool = False,
    reprobe: bool = False,
    wait: bool = False,
    files_from: Any = None,
) -> Dict[str, Any]:
    """mediaprobe.dask.scan_catalog(): a scan whose probes run on the Dask cluster of client
    (default: the current client, else Dask's local scheduler) while this process writes the
    catalogue, through `mediaprobe scan --feed`, as each partition comes back. places and
    files_from as for Catalog.scan(); the workers read objects themselves."""
    import dask
    import dask.bag as db

    if not isinstance(catalog, Catalog):
        catalog = Catalog(catalog)
    if not isinstance(partition_size, int) or partition_size < 1:
        raise ValueError(f"partition_size must be a number above 0, not {partition_size!r}")
    args, names = catalog._scan_args(places, prune, reprobe, wait, files_from)
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(
            args + ["--feed", "--"] + names, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err
        )
        try:
            # The program writes every name, then closes its output, before it reads a record.
            todo = proc.stdout.read().split(b"\0")[:-1]
            proc.stdout.close()
            if todo:
                pairs = list(enumerate(todo))
                parts = db.from_sequence(pairs, partition_size=partition_size).map_partitions(
                    _probe_lines, timeout
                ).to_delayed()
                if client is None:
                    try:
                        from distributed import get_client

                        client = get_client()
                    except (ImportError, ValueError):
                        client = None
                if client is not None:
                    from distributed import as_completed

                    for future in as_completed(client.compute(parts)):
                        for line in future.result():
                            proc.stdin.write(line + b"\n")
                        proc.stdin.flush()
                else:
                    for lines in dask.compute(*parts):
                        for line in lines:
                            proc.stdin.write(line + b"\n")
        finally:
            # Its end of input: what came is written, the rest is probed by the next scan.
            try:
                proc.stdin.close()
            except BrokenPipeError:
                pass
            status = proc.wait()
        err.seek(0)
        text = err.read()
    summary = _summary(text)
    if status not in (0, 1) or not summary:
        raise _failure(status, text)
    return summary
