"""mediaprobe.dask on a LocalCluster of two worker processes: the program's records, one per
name even when a worker is killed in the middle, the DataFrame, and the catalogue example."""

import json
import math
import os
import pathlib
import subprocess
import sys
import time

import dask.bag as db
import pandas as pd
import psutil
import pytest
from distributed import Client, LocalCluster

import mediaprobe
import mediaprobe.dask
from conftest import check_stub, real_files
from mediaprobe.dask import COLUMNS, probe_bag, to_dataframe

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "catalog.py"


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        memory_limit="1GiB",
        dashboard_address=None,
    )
    with Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def names(media_files):
    """The made media and, when they could be fetched, the real files."""
    return media_files + real_files()[0]


def test_the_bag_holds_the_programs_records(client, names, cli):
    assert probe_bag(names, partition_size=7).compute() == cli(names)


def test_a_worker_killed_in_the_middle_costs_nothing(client, names, hanging, cli):
    # The hanging file holds its partition for the 3 s of its timeout: long enough to find the
    # worker that runs it and kill it there, as a machine that fails would.
    listed = names[:20] + [hanging] + names[20:]
    expected = cli(listed, "--timeout", "3")
    pids = client.run(os.getpid)
    future = client.compute(probe_bag(listed, partition_size=5, timeout=3))
    seen = {}
    victim = None
    while victim is None and not future.done():
        now = time.monotonic()
        for address, keys in client.processing().items():
            for key in keys:
                if now - seen.setdefault((address, key), now) > 1.2:
                    victim = address
        time.sleep(0.05)
    assert victim is not None, "the hanging partition was not seen running"
    worker = psutil.Process(pids[victim])
    programs = worker.children(recursive=True)
    assert programs, "the worker runs no program"
    worker.kill()
    assert future.result(timeout=120) == expected
    assert not psutil.pid_exists(worker.pid) or worker.status() == psutil.STATUS_ZOMBIE
    # The program that the dead worker had started ends with its last file.
    for p in programs:
        try:
            p.wait(timeout=20)
        except psutil.NoSuchProcess:
            pass


def test_a_bag_of_names_keeps_its_partitions(client, media_files):
    names = db.from_sequence(media_files[:6], npartitions=3)
    records = probe_bag(names)
    assert records.npartitions == 3
    assert [r["file"] for r in records.compute()] == media_files[:6]
    assert probe_bag([]).compute() == []


def test_the_dataframe_flattens_the_main_fields(client, media):
    good = str(media / "mkv_h264_2vorbis_sub.mkv")
    missing = str(media / "missing.mkv")
    audio = str(media / "pcm16_stereo_44100.wav")
    frame = to_dataframe(probe_bag([good, missing, audio], partition_size=2)).compute()
    assert list(frame.columns) == list(COLUMNS)
    assert frame.dtypes.to_dict() == pd.DataFrame(columns=list(COLUMNS)).astype(COLUMNS).dtypes.to_dict()
    record = mediaprobe.probe(good)
    row = frame.iloc[0].to_dict()
    assert row == {
        "file": good,
        "ok": True,
        "error": None,
        "container": record["FileFormat"],
        "video_codec": record["Video"]["Codec"],
        "video_fourcc": record["Video"]["FOURCC"],
        "width": 320,
        "height": 240,
        "frame_rate": 25.0,
        "duration": int(record["Video"]["DurationMS"]) / 1000,
        "audio_streams": 2,
        "audio_codec": record["AudioStreams"][0]["Codec"],
        "playable": "QX_FP_OK",
    }
    failed = frame.iloc[1]
    assert (failed["file"], failed["ok"], failed["error"]) == (missing, False, "No such file or directory")
    assert pd.isna(failed["width"]) and math.isnan(failed["duration"])
    assert frame.iloc[2]["audio_streams"] == 1 and math.isnan(frame.iloc[2]["duration"])


def test_the_catalogue_example(media, tmp_path):
    folder = tmp_path / "catalogue"
    (folder / "sub").mkdir(parents=True)
    for name in ["mp4_h264_aac.mp4", "mkv_h264_2vorbis_sub.mkv", "pcm16_stereo_44100.wav"]:
        os.symlink(media / name, folder / name)
    os.symlink(media / "random.avi", folder / "sub" / "random.avi")
    odd = os.fsencode(str(folder / "sub")) + b"/\xe9t\xe9.mp4"
    os.symlink(media / "mp4_h264_aac.mp4", odd)
    out = tmp_path / "out"
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), str(folder), str(out), "--partition-size", "2"],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:3] == ["files: 5", "failures: 1", "hours of video: 0.00"]
    # One row per codec of the streams: the H.264 of the MP4 files and of the MKV file is one.
    video = lines[lines.index("video codecs:") + 1 : lines.index("audio codecs:")]
    assert [row.split() for row in video] == [["3", "h264"]]
    assert "Completed" not in done.stderr  # no progress bar where no one watches
    parts = sorted(out.glob("part-*.jsonl"))
    assert [p.name for p in parts] == ["part-00000.jsonl", "part-00001.jsonl", "part-00002.jsonl"]
    records = [json.loads(line) for p in parts for line in p.read_text().splitlines()]
    assert len(records) == 5
    assert odd in [os.fsencode(r["file"]) for r in records]
    assert sum(not r["ok"] for r in records) == 1


def test_the_stub_and_the_docstrings_match_the_module():
    check_stub(mediaprobe.dask, ["probe_bag", "to_dataframe"])


@pytest.mark.parametrize(
    "keywords, error",
    [
        ({"jobs": True}, TypeError),
        ({"partition_size": True}, TypeError),
        ({"partition_size": 0}, ValueError),
        ({"timeout": True}, TypeError),
    ],
)
def test_wrong_numbers_are_python_errors(keywords, error):
    with pytest.raises(error):
        probe_bag(["a.mp4"], **keywords)
