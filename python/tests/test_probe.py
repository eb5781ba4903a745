"""probe, is_playable, read_dvd, lists: the program's answers, names of any bytes, errors, threads."""

import concurrent.futures
import errno
import json
import os
import pathlib
import shutil
import subprocess
import threading
import time

import pytest

import mediaprobe
from conftest import check_stub, same_but_file


def outcome(name, **kw):
    """probe()'s record, or its error as (errno, reason, filename)."""
    try:
        return mediaprobe.probe(name, **kw)
    except mediaprobe.ProbeError as e:
        return (e.errno, e.reason, e.filename)


def check_against_program(names, cli):
    for name, expected in zip(names, cli(names)):
        got = outcome(name)
        if expected["ok"]:
            # The same text: keys, their order and values.
            assert json.dumps(got) == json.dumps(expected), name
        else:
            assert got[1:] == (expected["error"], name)


def test_records_are_the_programs_on_the_made_media(media_files, cli):
    check_against_program(media_files, cli)


def test_records_are_the_programs_on_real_files(corpus, cli):
    check_against_program(corpus, cli)


def test_a_record_holds_what_the_file_holds(media):
    r = mediaprobe.probe(media / "mkv_h264_2vorbis_sub.mkv")
    assert r["schema"] == mediaprobe.JSON_SCHEMA == 2
    assert r["ok"] is True and r["file"] == str(media / "mkv_h264_2vorbis_sub.mkv")
    assert (r["Video"]["Width"], r["Video"]["Height"]) == (320, 240)
    assert [a["SampleRate"] for a in r["AudioStreams"]] == ["44100", "48000"]
    assert r["playable"]["code"] == "QX_FP_OK"


def test_a_record_holds_the_stream_details_chapters_and_tags(media):
    r = mediaprobe.probe(media / "details" / "tracks.mkv")
    streams = r["Streams"]
    assert [s["Type"] for s in streams] == ["video"] + ["audio"] * 3 + ["subtitle"] * 3
    assert [(s["Language"], s["LanguageName"]) for s in streams[1:3]] == [
        ("ger", "German"),
        ("eng", "English"),
    ]
    assert streams[2]["Commentary"] is True and streams[2]["Title"] == "Director's commentary"
    assert [s["Format"] for s in streams[4:]] == ["SubRip", "ASS", "SubRip"]
    assert [c["Title"] for c in r["Chapters"]] == ["Opening", "Ending"]
    assert r["Tags"]["title"] == "Details test"
    hdr = mediaprobe.probe(media / "details" / "hdr10.mkv")["Streams"][0]
    assert (hdr["HDRFormat"], hdr["MaxCLL"], hdr["MasteringDisplay"]["MaxLuminance"]) == (
        "HDR10",
        1000,
        1000,
    )


@pytest.fixture
def odd_name(media, tmp_path):
    """A copy of a clip under a name that is not UTF-8."""
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9 \xff\x80 clip.mp4"
    shutil.copyfile(media / "mp4_h264_aac.mp4", raw)
    return raw


def test_a_name_that_is_not_utf8_comes_back_exactly(odd_name, cli):
    expected = cli([odd_name])[0]
    by_bytes = mediaprobe.probe(odd_name)
    assert by_bytes["file"] == odd_name
    assert same_but_file(by_bytes, expected)
    # The str that os.listdir gives for it, and a Path of it, come back as that str.
    text = os.fsdecode(odd_name)
    assert mediaprobe.probe(text)["file"] == text
    assert os.fsencode(mediaprobe.probe(pathlib.Path(text))["file"]) == odd_name
    assert mediaprobe.probe(odd_name, timeout=30)["file"] == odd_name
    assert mediaprobe.is_playable(odd_name) == ("QX_FP_OK", 0, "Success")


@pytest.fixture
def bad(media, tmp_path):
    """Paths that cannot be probed, by kind."""
    fifo = tmp_path / "pipe.mp4"
    os.mkfifo(fifo)
    return {
        "missing": str(tmp_path / "missing.mp4"),
        "folder": str(media / "folder.avi"),
        "fifo": str(fifo),
        "random": str(media / "random.avi"),
        "empty": str(media / "empty.avi"),
    }


@pytest.mark.parametrize(
    "kind, number, reason",
    [
        ("missing", errno.ENOENT, "No such file or directory"),
        ("folder", errno.EISDIR, "is a folder"),
        ("fifo", 0, "not a regular file"),
        ("random", 0, "cannot be read as media: not a media file"),
        ("empty", 0, "cannot be read as media: the file is empty"),
    ],
)
@pytest.mark.parametrize("timeout", [None, 30])
def test_errors_are_probe_errors_with_the_programs_reason(bad, cli, kind, number, reason, timeout):
    name = bad[kind]
    with pytest.raises(mediaprobe.ProbeError) as caught:
        mediaprobe.probe(name, timeout=timeout)
    e = caught.value
    assert isinstance(e, OSError)
    assert (e.errno, e.reason, e.strerror, e.filename) == (number, reason, reason, name)
    assert cli([name])[0]["error"] == reason


def test_an_unreadable_file_is_a_permission_error(media, tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    p = tmp_path / "secret.mp4"
    shutil.copyfile(media / "mp4_h264_aac.mp4", p)
    p.chmod(0)
    with pytest.raises(mediaprobe.ProbeError) as caught:
        mediaprobe.probe(p)
    assert caught.value.errno == errno.EACCES


def test_a_probe_that_outruns_its_timeout_is_ended(hanging):
    with pytest.raises(mediaprobe.ProbeError) as caught:
        mediaprobe.probe(hanging, timeout=1)
    assert (caught.value.errno, caught.value.reason) == (errno.ETIMEDOUT, "timed out after 1 s")


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: mediaprobe.probe(b"a\0b.mp4"), ValueError),
        (lambda: mediaprobe.probe(42), TypeError),
        (lambda: mediaprobe.probe("a.mp4", timeout=0), ValueError),
        (lambda: mediaprobe.probe("a.mp4", timeout=float("nan")), ValueError),
        (lambda: mediaprobe.is_playable("a\0b.mp4"), ValueError),
        (lambda: mediaprobe.read_dvd(None), TypeError),
        (lambda: mediaprobe.probe_many(["a.mp4"], jobs=0), ValueError),
        # bool is an int to Python, but no number of workers or seconds.
        (lambda: mediaprobe.probe_many(["a.mp4"], jobs=True), TypeError),
        (lambda: mediaprobe.probe_many(["a.mp4"], jobs=2.0), TypeError),
        (lambda: mediaprobe.probe_many(["a.mp4"], timeout=True), TypeError),
        (lambda: mediaprobe.probe("a.mp4", timeout=False), TypeError),
        (lambda: mediaprobe.probe("a.mp4", timeout="1"), TypeError),
        (lambda: mediaprobe.probe("a.mp4", budget=True), TypeError),
        (lambda: mediaprobe.probe("a.mp4", budget=0), ValueError),
        (lambda: mediaprobe.probe_many(["a.mp4"], connect_timeout=True), TypeError),
    ],
)
def test_wrong_arguments_are_python_errors(call, error):
    with pytest.raises(error):
        call()


def test_threads_give_the_answers_of_one_at_a_time(media_files):
    names = media_files * 3
    # What a probe reads ("Read") depends on whose play check left its file open last.
    def answer(name):
        got = outcome(name)
        return {k: v for k, v in got.items() if k != "Read"} if isinstance(got, dict) else got

    alone = [answer(n) for n in names]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        together = list(pool.map(answer, names))
    assert together == alone


def test_other_threads_run_while_a_probe_runs(tmp_path):
    # 64 MiB of zeros after a Matroska head: the demuxer looks through them byte by byte, for
    # a second or so, before it gives up.
    slow = tmp_path / "slow.mkv"
    with open(slow, "wb") as f:
        f.write(b"\x1a\x45\xdf\xa3\x8b\x42\x82\x88matroska\x18\x53\x80\x67\x01" + b"\xff" * 7)
        f.truncate(64 << 20)
    finished = []

    def run():
        with pytest.raises(mediaprobe.ProbeError):
            mediaprobe.probe(slow)
        finished.append(time.monotonic())

    prober = threading.Thread(target=run)
    prober.start()
    time.sleep(0.05)  # into the probe
    ran = time.monotonic()  # Python on this thread, which would wait for a GIL held meanwhile
    prober.join()
    assert ran < finished[0]


@pytest.mark.parametrize(
    "name", ["mp4_h264_aac.mp4", "unknown_all.mkv", "unknown_audio.mkv", "random.avi", "empty.avi"]
)
def test_is_playable_says_what_the_program_says(media, tool, name):
    path = str(media / name)
    done = subprocess.run([tool, "playable", path], capture_output=True, text=True)
    code, value, message = done.stdout.rstrip("\n").split("\t")
    assert mediaprobe.is_playable(path) == (code, int(value), message)


def test_is_playable_of_a_missing_file_raises(tmp_path):
    with pytest.raises(mediaprobe.ProbeError) as caught:
        mediaprobe.is_playable(tmp_path / "missing.mp4")
    assert caught.value.errno == errno.ENOENT


@pytest.fixture(scope="session")
def discs(media):
    d = media / "dvd"
    if not (d / "threetitles.iso").exists():
        pytest.skip(f"no test discs in {d} (tests/media/make_dvd.sh makes them)")
    return d


@pytest.mark.parametrize("name", ["threetitles", "ntsc/VIDEO_TS/VIDEO_TS.IFO", "threetitles.iso"])
def test_read_dvd_is_the_programs_json(discs, tool, name):
    path = discs / name
    done = subprocess.run([tool, "dvd", "--json", str(path)], capture_output=True, check=True)
    dvd = mediaprobe.read_dvd(path)
    assert dvd["path"] == str(path) and dvd["ok"] is True
    assert json.dumps(dvd) == json.dumps(json.loads(done.stdout))


def test_read_dvd_errors(tmp_path):
    with pytest.raises(mediaprobe.ProbeError) as caught:
        mediaprobe.read_dvd(tmp_path / "missing")
    assert caught.value.errno == errno.ENOENT
    with pytest.raises(mediaprobe.ProbeError) as caught:
        mediaprobe.read_dvd(os.fsencode(str(tmp_path)))
    e = caught.value
    assert (e.errno, e.reason, e.filename) == (
        0,
        "no DVD-Video volume (no readable VIDEO_TS.IFO)",
        os.fsencode(str(tmp_path)),
    )


def test_lists_is_the_programs_json(tool):
    done = subprocess.run([tool, "lists", "--json"], capture_output=True, check=True)
    assert mediaprobe.lists() == json.loads(done.stdout)


def test_version_is_the_programs(tool):
    done = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True)
    assert done.stdout == f"mediaprobe {mediaprobe.__version__}\n"


def test_the_stub_and_the_docstrings_match_the_package():
    check_stub(mediaprobe, ["probe", "probe_many", "is_playable", "read_dvd", "lists"])
