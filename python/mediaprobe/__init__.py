"""What media files hold, from Python: the mediaprobe kit's probe, batches and DVD reader.

    >>> import mediaprobe
    >>> mediaprobe.probe("clip.mp4")["Video"]["Codec"]
    'H.264/AVC'

probe() runs in this process (the GIL is released meanwhile); probe_many() runs the kit's
worker processes, so that a file that crashes or hangs a probe costs one error record and
never the caller. Every record has the keys and values of one line of
`mediaprobe info --json`, except "file", which is the name exactly as the caller gave it (a
bytes name stays bytes). mediaprobe.dask spreads catalogues over a Dask cluster.
"""

import collections
import errno as _errno
import json
import numbers
import os
import selectors
import shutil
import signal
import subprocess
import time
from typing import Any, Dict, Iterable, Iterator, Optional, Tuple, Union

from . import _install, _mediaprobe
from .catalog import Catalog, CatalogBusy

__all__ = [
    "ProbeError",
    "probe",
    "probe_many",
    "list_objects",
    "is_playable",
    "read_dvd",
    "lists",
    "Catalog",
    "CatalogBusy",
    "__version__",
]

__version__: str = _mediaprobe.version()

#: The value of "schema" in every file record (2: with the stream details); the DVD record is 1.
JSON_SCHEMA: int = _mediaprobe.JSON_SCHEMA

PathArg = Union[str, bytes, os.PathLike]


class ProbeError(OSError):
    """A file that could not be probed.

    errno is the system's error number (ENOENT for a missing file, EACCES for one that cannot
    be read, EISDIR for a folder, ETIMEDOUT for a probe that ran out of time), or 0 when the
    reason is the kit's own ("cannot be read as media: not a media file", "not a regular
    file"); strerror and reason hold the reason as the mediaprobe program prints it, filename
    the name as given.
    """

    @property
    def reason(self) -> str:
        """The kit's reason, as `mediaprobe info` prints it after the file's name."""
        return self.strerror


def __getattr__(name: str) -> Any:
    # mediaprobe.dask imports Dask, which takes a second; only those who use it pay for it.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _name(path: PathArg) -> Tuple[Union[str, bytes], bytes]:
    """The name as the caller's own type (str or bytes) and as the bytes the system sees."""
    name = os.fspath(path)
    raw = os.fsencode(name)
    if b"\0" in raw:
        raise ValueError("embedded null byte")
    return name, raw


# The system's reasons by text, for the error records of the program, which carry the text only.
_ERRNO_BY_REASON = {os.strerror(n): n for n in sorted(_errno.errorcode, reverse=True)}
_ERRNO_BY_REASON["is a folder"] = _errno.EISDIR


def _errno_of(reason: str) -> int:
    if reason.startswith("timed out after "):
        return _errno.ETIMEDOUT
    # What a web server or an object store answered.
    for status, number in (("401", _errno.EACCES), ("403", _errno.EACCES),
                           ("404", _errno.ENOENT), ("410", _errno.ENOENT)):
        if reason.startswith(f"HTTP {status} "):
            return number
    return _ERRNO_BY_REASON.get(reason, 0)


def _check_count(value: Any, what: str, low: int, high: int) -> int:
    """A whole number from low to high: TypeError for another type (a bool among them, which
    Python counts as an int), ValueError out of range."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} must be a number from {low} to {high}, not {value!r}")
    return int(value)


def _check_jobs(jobs: Any) -> int:
    return _check_count(jobs, "jobs (the number of workers)", 1, 1024)


def _check_timeout(timeout: Optional[float]) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    seconds = float(timeout)
    # The program's own limits: above 0, at most 1e6 seconds.
    if not 0 < seconds <= 1e6:
        raise ValueError(f"timeout must be a number of seconds above 0, not {timeout!r}")
    return seconds


def _remote_keywords(budget, headers, insecure, connect_timeout) -> Tuple[list, list]:
    """The program's options for the remote reads' keywords, and the headers apart (they go
    through a pipe, never on a command line)."""
    args = []
    if budget is not None:
        args += ["--budget", str(_check_count(budget, "budget (bytes)", 1, 1 << 62))]
    if connect_timeout is not None:
        args += ["--connect-timeout", repr(_check_timeout(connect_timeout))]
    if insecure:
        args.append("--insecure")
    listed = [str(h) for h in (headers or ())]
    for h in listed:
        name, colon, _ = h.partition(":")
        # A line break or NUL byte in the value would end the header and start another one.
        if not colon or not name or any(c in name for c in " \t") or any(c in h for c in "\r\n\0"):
            raise ValueError("a header is 'Name: value'")
    return args, listed


def _is_file_object(path: Any) -> bool:
    return hasattr(path, "read") and not isinstance(path, (str, bytes, os.PathLike))


def probe(
    path: Any,
    *,
    timeout: Optional[float] = None,
    budget: Optional[int] = None,
    headers: Optional[Iterable[str]] = None,
    insecure: bool = False,
    connect_timeout: Optional[float] = None,
) -> Dict[str, Any]:
    """Probe one media file and return its record.

    path is a str, bytes or os.PathLike. The record has the keys and values of the line that
    `mediaprobe info --json` writes for the file: "schema", "file", "ok", "playable", the type
    texts, "Video" and "AudioStreams", then "Streams" (every stream with its language, title,
    flags, and its picture, colour and HDR, sound or subtitle format), "Chapters" and "Tags".
    "file" is the name as given (bytes stay bytes, so a name that is not UTF-8 comes back
    exactly).

    Without a timeout the probe runs in this process, with the GIL released, so several
    threads probe at once; it cannot be interrupted, and a file that hangs the demuxer holds the
    call as long. With a timeout (seconds) it runs in a worker process of the kit, which is
    ended when the time is up: give one for files from outside.

    path may also be an http://, https:// or s3://BUCKET/KEY name, read in a few ranges (see
    mediaprobe(1), REMOTE FILES), or a binary file object (open(..., "rb"), io.BytesIO, an
    fsspec file): read through read(), and seek() where it can seek; one that cannot is probed
    from its first budget bytes. budget (bytes, 16 MiB by default), headers ("Name: value"
    strings, never shown in errors), insecure (no TLS certificate check) and connect_timeout
    (seconds) bound and shape the reads of remote objects and file objects.

    Raises ProbeError (an OSError) for a missing, unreadable or irregular file (errno set:
    EACCES for HTTP 401 and 403, ENOENT for 404 and 410) and for a file that is not media or
    ran out of time; ValueError for a name with a NUL byte or a timeout out of range; TypeError
    for a path or a timeout of another type (a bool is none).
    """
    remote_args, listed = _remote_keywords(budget, headers, insecure, connect_timeout)
    seconds = _check_timeout(timeout)
    if _is_file_object(path):
        hint = getattr(path, "name", None) or getattr(path, "path", None) or ""
        hint = os.path.basename(os.fsdecode(hint)) if isinstance(hint, (str, bytes)) else ""
        read, number, reason, text = _mediaprobe.probe_file(
            path, hint, budget, connect_timeout, seconds, listed, bool(insecure))
        if not read:
            raise ProbeError(number, reason, None)
        record = json.loads(text)
        record["file"] = None
        return record
    name, raw = _name(path)
    if seconds is None and (remote_args or listed):
        read, number, reason, text = _mediaprobe.probe_remote(
            raw, budget, connect_timeout, None, listed, bool(insecure))
        if not read:
            raise ProbeError(number, reason, name)
        record = json.loads(text)
    elif seconds is None:
        read, number, reason, text = _mediaprobe.probe(raw)
        if not read:
            raise ProbeError(number, reason, name)
        record = json.loads(text)
    else:
        # The path is checked here so that its error has the system's number; only the probe
        # runs in the worker, which the program ends when the time is up.
        # (An object is looked at by the worker, with the headers that it may need.)
        remote = raw.lower().startswith((b"http://", b"https://", b"s3://"))
        number, reason = (0, "") if remote else _mediaprobe.check_path(raw)
        if reason:
            raise ProbeError(number, reason, name)
        with probe_many([name], jobs=1, timeout=seconds, budget=budget, headers=listed,
                        insecure=insecure, connect_timeout=connect_timeout) as records:
            record = next(records)
        if not record["ok"]:
            raise ProbeError(_errno_of(record["error"]), record["error"], name)
    record["file"] = name
    return record


def list_objects(prefix: str) -> list:
    """The s3:// names of the objects below prefix (s3://BUCKET/PREFIX/), sorted by key, as
    `mediaprobe info` walks them; credentials as for s3:// names (mediaprobe(1)). Raises
    OSError with the store's reason when the listing fails."""
    return _mediaprobe.list_objects(os.fsdecode(prefix))


def is_playable(path: PathArg) -> Tuple[str, int, str]:
    """Whether a file plays here: (code_name, value, message), as `mediaprobe playable` prints.

    ("QX_FP_OK", 0, "Success") for a file that the kit renders whole; otherwise the reason's
    code name, its value and its message, such as ("QX_FP_UNKNOWN_FILE_TYPE", 9, "The media type
    of this file is not recognized."). Raises ProbeError for a missing, unreadable or irregular
    file, as probe() does.
    """
    name, raw = _name(path)
    number, reason = _mediaprobe.check_path(raw)
    if reason:
        raise ProbeError(number, reason, name)
    return _mediaprobe.playable(raw)


def _tool() -> str:
    """The mediaprobe program of this package: where it was installed with it, else on PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, _install.TOOL))
    if os.access(beside, os.X_OK):
        return beside
    found = shutil.which("mediaprobe")
    if found:
        return found
    raise FileNotFoundError(
        _errno.ENOENT,
        "the mediaprobe program is neither where the package was installed with it nor on PATH",
        beside,
    )


def _run_tool(args: list, name: Optional[Union[str, bytes]] = None) -> bytes:
    """Runs the program with args; its output, or ProbeError with its reason for name."""
    done = subprocess.run([_tool()] + args, stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode == 0:
        return done.stdout
    message = os.fsdecode(done.stderr.split(b"\n", 1)[0])
    if name is not None and done.returncode < 0:
        # A file that crashes the reader costs that call, as a probe's costs its record.
        reason = f"the reader died: {signal.strsignal(-done.returncode)}"
        raise ProbeError(0, reason, name)
    if name is not None and done.returncode == 1:
        # "mediaprobe: NAME: reason"
        prefix = "mediaprobe: " + os.fsdecode(name) + ": "
        reason = message[len(prefix) :] if message.startswith(prefix) else message
        raise ProbeError(_errno_of(reason), reason, name)
    raise RuntimeError(message or f"mediaprobe {args[0]} ended with status {done.returncode}")


def read_dvd(path: PathArg) -> Dict[str, Any]:
    """The titles of a DVD-Video volume, as `mediaprobe dvd --json` writes them.

    path is an IFO file, a VIDEO_TS folder, the folder above it or a disc image. The dict has
    "schema", "path" (as given), "ok", the volume's settings and "titles", each with its time,
    chapters, video, audio and subpicture streams. The disc is read by the kit's program in a
    process of its own, so a damaged image cannot take the caller down. Raises ProbeError for
    a path that is missing or holds no DVD-Video volume.
    """
    name, raw = _name(path)
    record = json.loads(_run_tool(["dvd", "--json", "--", raw], name))
    record["path"] = name
    return record


def lists() -> Dict[str, Any]:
    """The machine's codecs, filters and devices, as `mediaprobe lists --json` writes them.

    One key per list (audio and video codecs, filters, video and audio capture devices, audio
    outputs, TV tuners), each a list of {"FriendlyName", "CLSID", "FccHandler"}.
    """
    return json.loads(_run_tool(["lists", "--json"]))


#: Names of this many bytes or more name no file (the system's PATH_MAX); the program's list
#: keeps no more of them.
_MAX_NAME = 4096


class Records(Iterator[Dict[str, Any]]):
    """The iterator of probe_many(): records in input order; a context manager that closes."""

    _CHUNK = 64 * 1024

    def __init__(
        self,
        paths: Iterable[PathArg],
        *,
        jobs: Optional[int] = None,
        timeout: Optional[float] = None,
        **remote: Any,
    ) -> None:
        self._args = ["info", "--json", "--null", "--files-from", "-"]
        if jobs is not None:
            self._args += ["-j", str(_check_jobs(jobs))]
        seconds = _check_timeout(timeout)
        if seconds is not None:
            self._args += ["--timeout", repr(seconds)]
        remote_args, self._headers = _remote_keywords(
            remote.get("budget"), remote.get("headers"), remote.get("insecure"),
            remote.get("connect_timeout"))
        self._args += remote_args
        self._paths: Optional[Iterator[PathArg]] = iter(paths)
        # Names in input order whose record has not been handed out: (name, raw, None) for one
        # the program has, (name, raw, record) for one answered here.
        self._queue: collections.deque = collections.deque()
        self._lines: collections.deque = collections.deque()
        self._unsent = bytearray()
        self._out = bytearray()
        self._err = bytearray()
        self._proc: Optional[subprocess.Popen] = None
        self._selector: Optional[selectors.BaseSelector] = None
        self._closed = False
        # An error of the caller's iterable, raised in its place: after the records of the
        # names that came before it, which are read ahead.
        self._error: Optional[Exception] = None

    def __iter__(self) -> "Records":
        return self

    def __enter__(self) -> "Records":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __next__(self) -> Dict[str, Any]:
        if self._closed:
            raise StopIteration
        try:
            record = self._next()
        except StopIteration:
            self.close()
            raise
        except BaseException:
            # Ctrl+C, an error in the caller's iterable, a failed program: nothing may outlive
            # the loop that was stopped.
            self.close()
            raise
        return record

    def _next(self) -> Dict[str, Any]:
        while True:
            if self._queue:
                name, raw, record = self._queue[0]
                if record is None and self._lines:
                    record = json.loads(self._lines.popleft())
                    if os.fsencode(record.get("file", "")) != raw:
                        # Never one file's record under another's name.
                        raise RuntimeError(
                            f"mediaprobe answered for {record.get('file')!r} where "
                            f"{name!r} was next"
                        )
                if record is not None:
                    self._queue.popleft()
                    record["file"] = name
                    return record
                if self._proc is not None and not self._open(self._proc.stdout):
                    self._failed()
            elif self._paths is None:
                self._finish()
                if self._error is not None:
                    raise self._error
                raise StopIteration
            self._fill()
            if not self._queue or self._queue[0][2] is not None:
                continue
            if self._proc is None:
                self._start()
            self._pump()

    def _fill(self) -> None:
        """Takes names from the caller's iterable while there is room to send them."""
        while self._paths is not None and len(self._unsent) < self._CHUNK:
            try:
                name = os.fspath(next(self._paths))
                raw = os.fsencode(name)
            except StopIteration:
                self._paths = None
                break
            except Exception as e:
                self._error = e
                self._paths = None
                break
            if not raw or b"\0" in raw or len(raw) >= _MAX_NAME:
                # The program's list skips empty names, cannot carry a NUL byte and keeps only
                # the start of a name too long for the system; such a name gets its record
                # here, in its place.
                if not raw:
                    reason = os.strerror(_errno.ENOENT)
                elif b"\0" in raw:
                    reason = "embedded null byte"
                else:
                    reason = os.strerror(_errno.ENAMETOOLONG)
                record = {"schema": JSON_SCHEMA, "file": name, "ok": False, "error": reason}
                self._queue.append((name, raw, record))
                if len(self._queue) == 1:
                    return  # a record to hand out now
                continue
            self._queue.append((name, raw, None))
            self._unsent += raw + b"\0"

    def _start(self) -> None:
        # A session of its own: Ctrl+C on the terminal is the caller's (KeyboardInterrupt), and
        # the iterator ends the program, which would otherwise stop at once, with the caller
        # left to tell its interruption from a failure. And an end with the thread that starts
        # it, through setpriv (util-linux) where it is: a caller that is killed (a Dask worker
        # that its nanny ends, the kernel's out-of-memory killer) takes the program and its
        # workers along, which would otherwise probe on for nobody until their files end.
        setpriv = shutil.which("setpriv")
        guard = [setpriv, "--pdeathsig", "TERM", "--"] if setpriv else []
        args, fds = self._args, ()
        if self._headers:
            # The headers through a pipe that the program reads at its start: a token on its
            # command line would be in the process list for anyone to read.
            r, w = os.pipe()
            os.write(w, "".join(h + "\n" for h in self._headers).encode())
            os.close(w)
            args, fds = args + ["--header-file", f"/dev/fd/{r}"], (r,)
        try:
            self._proc = subprocess.Popen(
                guard + [_tool()] + args,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                start_new_session=True,
                pass_fds=fds,
            )
        finally:
            for fd in fds:
                os.close(fd)
        self._selector = selectors.DefaultSelector()
        for f in (self._proc.stdin, self._proc.stdout, self._proc.stderr):
            os.set_blocking(f.fileno(), False)
        self._selector.register(self._proc.stdout, selectors.EVENT_READ)
        self._selector.register(self._proc.stderr, selectors.EVENT_READ)

    def _open(self, f: Any) -> bool:
        return f.fileno() in self._selector.get_map() if not f.closed else False

    def _close_input(self) -> None:
        """The end of the list for the program."""
        stdin = self._proc.stdin
        if self._open(stdin):
            self._selector.unregister(stdin)
        stdin.close()

    def _pump(self) -> None:
        """Waits for the program once: sends the names it takes, reads what it writes."""
        sel = self._selector
        stdin = self._proc.stdin
        if not stdin.closed:
            registered = self._open(stdin)
            if self._unsent and not registered:
                sel.register(stdin, selectors.EVENT_WRITE)
            elif not self._unsent:
                if self._paths is None:
                    self._close_input()
                elif registered:
                    sel.unregister(stdin)
        if not sel.get_map():
            return
        for key, _ in sel.select():
            f = key.fileobj
            if f is stdin:
                try:
                    del self._unsent[: os.write(stdin.fileno(), self._unsent[: self._CHUNK])]
                except BlockingIOError:
                    pass
                except BrokenPipeError:
                    # The program is gone; what it wrote and how it ended tell the rest.
                    self._close_input()
                    self._unsent.clear()
                    self._paths = None
                continue
            try:
                data = os.read(f.fileno(), self._CHUNK)
            except BlockingIOError:
                continue
            if f is self._proc.stdout:
                self._out += data
                *lines, rest = self._out.split(b"\n")
                self._lines.extend(bytes(line) for line in lines if line)
                self._out = bytearray(rest)
                if not data and rest:
                    self._lines.append(bytes(rest))
            else:
                # Kept for the message of a program that fails; the reasons of the files that
                # failed are in their records.
                self._err += data
                del self._err[: max(0, len(self._err) - 8192)]
            if not data:
                sel.unregister(f)

    def _drain(self) -> int:
        """Reads the program's output to its end and waits for it; its exit status."""
        self._close_input()
        self._unsent.clear()
        while self._selector.get_map():
            self._pump()
        return self._proc.wait()

    def _failed(self) -> None:
        """The program closed its output before every name it had got its record."""
        self._paths = None
        status = self._drain()
        lines = os.fsdecode(bytes(self._err)).strip().splitlines()
        if status < 0:
            how = f"was ended by {signal.Signals(-status).name}"
        else:
            how = f"ended with status {status}"
        detail = f": {lines[-1]}" if lines else ""
        raise RuntimeError(f"mediaprobe {how} before every file was probed{detail}")

    def _finish(self) -> None:
        if self._proc is not None:
            self._drain()
            self._selector.close()
        self._closed = True

    def close(self) -> None:
        """Stops the probes: ends the program and its workers; records not yet read are lost."""
        if self._closed:
            return
        self._closed = True
        self._paths = None
        proc = self._proc
        if proc is None:
            return
        try:
            if proc.poll() is None:
                # The program's own way to stop: it ends its workers, waits for them and
                # writes what is complete, which is read here to its end and dropped.
                proc.send_signal(signal.SIGTERM)
            self._close_input()
            deadline = time.monotonic() + 10
            while self._selector.get_map():
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                for key, _ in self._selector.select(left):
                    try:
                        data = os.read(key.fd, self._CHUNK)
                    except BlockingIOError:
                        continue
                    if not data:
                        self._selector.unregister(key.fileobj)
            proc.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()
            self._selector.close()


def probe_many(
    paths: Iterable[PathArg],
    *,
    jobs: Optional[int] = None,
    timeout: Optional[float] = None,
    budget: Optional[int] = None,
    headers: Optional[Iterable[str]] = None,
    insecure: bool = False,
    connect_timeout: Optional[float] = None,
) -> Records:
    """Probe many files on the kit's worker processes; yield their records in input order.

    paths is any iterable of str, bytes or os.PathLike, read as the work goes (a generator of
    millions of names is fine). jobs is the number of worker processes (default: one per
    processor); timeout (seconds) ends a probe that takes longer. A file that fails, runs out
    of time or crashes its worker gives a record {"schema", "file", "ok": False, "error"} in
    its place instead of an exception; every other record is probe()'s.

    The iterator runs `mediaprobe info --json -j N` underneath. Closing it (close(), the end of
    a with block, or dropping it) or an exception in the loop, Ctrl+C among them, ends that
    program and its workers, and so does the end of the thread that began the loop: use the
    iterator on one thread. Raises RuntimeError when the program itself fails (or ever
    answers for another name than the next), TypeError for jobs or a timeout of another type
    (a bool among them), ValueError for one out of range.

    paths may hold http://, https:// and s3:// names; budget, headers, insecure and
    connect_timeout are probe()'s.
    """
    return Records(paths, jobs=jobs, timeout=timeout, budget=budget, headers=headers,
                   insecure=insecure, connect_timeout=connect_timeout)
