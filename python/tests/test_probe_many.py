"""probe_many: the program's records in input order, error records in place, timeouts, and no
process left behind however the loop ends."""

import itertools
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import psutil
import pytest

import mediaprobe
from conftest import same_but_file


def probes(pid=None):
    """The mediaprobe processes below pid (this process): the program and its workers."""
    tool = os.environ.get("MP_TOOL", "build/bin/mediaprobe")
    found = []
    try:
        below = psutil.Process(pid).children(recursive=True)
    except psutil.NoSuchProcess:
        return found
    for p in below:
        try:
            if p.status() != psutil.STATUS_ZOMBIE and os.path.samefile(p.exe(), tool):
                found.append(p)
        except (psutil.Error, OSError):
            pass  # ended meanwhile
    return found


def wait_for(condition, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting")


def gone(processes):
    def ended(p):
        try:
            return p.status() == psutil.STATUS_ZOMBIE
        except psutil.NoSuchProcess:
            return True

    return all(ended(p) for p in processes)


@pytest.mark.parametrize("jobs", [1, 2, None])
def test_records_come_in_input_order_with_errors_in_place(media_files, tmp_path, cli, jobs):
    odd = os.fsencode(str(tmp_path)) + b"/\xff odd.wav"
    os.symlink(os.path.join(os.path.dirname(media_files[0]), "pcm16_stereo_44100.wav"), odd)
    # The longest name the program takes: the system says why it names no file.
    longest = str(tmp_path / ("x" * (4095 - len(str(tmp_path)) - 1)))
    names = media_files + [str(tmp_path / "missing.mp4"), odd, longest] + media_files[:3]
    expected = cli(names)
    # Names the program's list cannot carry get their records here, in their place.
    names[1:1] = [""]
    expected[1:1] = [{"schema": 2, "file": "", "ok": False, "error": "No such file or directory"}]
    names.insert(5, "a\0b")
    expected.insert(5, {"schema": 2, "file": "a\0b", "ok": False, "error": "embedded null byte"})
    for at, name in [(7, "y" * 70000), (9, b"z" * (64 * 1024))]:
        names.insert(at, name)
        expected.insert(at, {"schema": 2, "file": name, "ok": False, "error": "File name too long"})

    got = list(mediaprobe.probe_many(iter(names), jobs=jobs))
    assert [r["file"] for r in got] == names  # bytes stay bytes
    for g, e in zip(got, expected):
        assert same_but_file(g, e), g["file"]
    assert [r for r in got if r["file"] == odd][0]["ok"] is True


def test_records_are_probes(media_files):
    got = list(mediaprobe.probe_many(media_files, jobs=2))
    for name, record in zip(media_files, got):
        try:
            assert record == mediaprobe.probe(name)
        except mediaprobe.ProbeError as e:
            record.pop("Read", None)
            assert record == {"schema": 2, "file": name, "ok": False, "error": e.reason}


def test_nothing_to_probe_starts_nothing():
    assert list(mediaprobe.probe_many([])) == []
    assert list(mediaprobe.probe_many(["", b""])) == [
        {"schema": 2, "file": "", "ok": False, "error": "No such file or directory"},
        {"schema": 2, "file": b"", "ok": False, "error": "No such file or directory"},
    ]
    assert probes() == []


def test_a_probe_that_outruns_its_timeout_gives_its_error_record(media, hanging, cli):
    names = [str(media / "mp4_h264_aac.mp4"), hanging, str(media / "pcm16_stereo_44100.wav")]
    got = list(mediaprobe.probe_many(names, jobs=2, timeout=2))
    assert got[1] == {"schema": 2, "file": hanging, "ok": False, "error": "timed out after 2 s"}
    assert got == cli(names, "--timeout", "2")


def test_a_worker_that_dies_costs_its_file_only(media, hanging):
    good = str(media / "pcm16_stereo_44100.wav")
    records = mediaprobe.probe_many([hanging, good], jobs=1, timeout=120)

    def kill_the_worker():
        # The program and its one worker, probing the hanging file.
        procs = wait_for(lambda: len(probes()) == 2 and probes())
        worker = [p for p in procs if p.ppid() != os.getpid()][0]
        time.sleep(0.2)  # into the demuxer
        worker.kill()  # as the kernel's out-of-memory killer or a crash would

    killer = threading.Thread(target=kill_the_worker)
    killer.start()
    got = list(records)
    killer.join()
    assert got[0] == {"schema": 2, "file": hanging, "ok": False, "error": "the probe died: Killed"}
    assert got[1]["ok"] is True


def test_a_program_that_is_killed_is_an_error_not_a_short_list(media, hanging):
    records = mediaprobe.probe_many([str(media / "mp4_h264_aac.mp4"), hanging], jobs=1, timeout=120)
    assert next(records)["ok"] is True
    program = [p for p in probes() if p.ppid() == os.getpid()][0]
    program.kill()
    with pytest.raises(RuntimeError, match="ended by SIGKILL before every file was probed"):
        next(records)
    assert probes() == []


@pytest.mark.parametrize("how", ["close", "with", "drop"])
def test_ending_the_loop_early_ends_the_program_and_its_workers(media, how):
    names = itertools.cycle([str(media / "mp4_h264_aac.mp4"), str(media / "random.avi")])
    records = mediaprobe.probe_many(names, jobs=2)
    for _ in range(50):
        next(records)
    children = probes()
    assert len(children) == 3  # the program and its two workers
    if how == "close":
        records.close()
        with pytest.raises(StopIteration):
            next(records)
    elif how == "with":
        with records:
            next(records)
    else:
        del records
    wait_for(lambda: gone(children), 10)


def test_an_error_of_the_names_comes_in_its_place(media):
    def names():
        yield str(media / "mp4_h264_aac.mp4")
        yield str(media / "random.avi")
        raise OSError("the catalogue went away")

    records = mediaprobe.probe_many(names(), jobs=2)
    # The names are read ahead, but the records before the error are not lost to it.
    assert [next(records)["ok"], next(records)["ok"]] == [True, False]
    with pytest.raises(OSError, match="went away"):
        next(records)
    with pytest.raises(StopIteration):
        next(records)


SCRIPT = textwrap.dedent(
    """
    import itertools, sys
    import mediaprobe
    names = itertools.cycle([sys.argv[1]])
    for record in mediaprobe.probe_many(names, jobs=2):
        print("probed", flush=True)
    """
)


@pytest.mark.parametrize("how", ["Ctrl+C", "killed"])
def test_a_caller_that_is_stopped_leaves_no_process_behind(hanging, how):
    script = subprocess.Popen(
        [sys.executable, "-c", SCRIPT, hanging],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
    )
    children = wait_for(lambda: len(probes(script.pid)) == 3 and probes(script.pid))
    time.sleep(0.2)
    if how == "Ctrl+C":
        # As on a terminal: the signal reaches the interpreter's process group.
        os.killpg(script.pid, signal.SIGINT)
    else:
        # As the kernel's out-of-memory killer, or a Dask nanny that gives up on its worker.
        script.kill()
    out, err = script.communicate(timeout=30)
    if how == "Ctrl+C":
        assert b"KeyboardInterrupt" in err
    wait_for(lambda: gone(children), 10)


@pytest.mark.parametrize("jobs", [1, 2])
def test_two_runs_at_once_each_get_their_own_records(media_files, jobs):
    a = mediaprobe.probe_many(media_files, jobs=jobs)
    b = mediaprobe.probe_many(reversed(media_files), jobs=jobs)
    got_a, got_b = [], []
    for x, y in zip(a, b):
        got_a.append(x["file"])
        got_b.append(y["file"])
    assert got_a == media_files and got_b == media_files[::-1]
