"""mediaprobe.Catalog and mediaprobe.dask.scan_catalog: scans that probe only what changed,
records read back with filters, a DataFrame, and a scan whose probes run on a Dask cluster
while this process writes the catalogue."""

import fcntl
import os
import pathlib
import shutil
import sqlite3
import subprocess
import sys

import pandas as pd
import pytest
from conftest import check_stub
from distributed import Client, LocalCluster

import mediaprobe
from mediaprobe.dask import scan_catalog

ODD = b"caf\xe9 \xff.mp4"


def answers(records):
    """The records without what their probes read ("Read"): that depends on whether the play
    check could leave its file open for the probe, which a file changed in the last two seconds
    does not."""
    return [{k: v for k, v in r.items() if k != "Read"} for r in records]


@pytest.fixture
def tree(media, tmp_path):
    lib = tmp_path / "lib"
    (lib / "sub").mkdir(parents=True)
    for name in ["mkv_h264_2vorbis_sub.mkv", "mp4_h264_aac.mp4", "opus.opus"]:
        shutil.copy(media / name, lib / name)
    shutil.copy(media / "details" / "hdr10.mkv", lib / "sub" / "hdr10.mkv")
    shutil.copy(media / "details" / "tracks.mkv", lib / "sub" / "tracks.mkv")
    (lib / "notes.txt").write_text("not media\n")
    shutil.copy(media / "ntsc_rate.mp4", os.path.join(os.fsencode(str(lib)), ODD))
    return lib


def test_scans_records_and_the_dataframe(tree, tmp_path, cli):
    lib = mediaprobe.Catalog(tmp_path / "lib.db")
    first = lib.scan([tree], jobs=2, timeout=60)
    assert (first["new"], first["probed"], first["failed"]) == (7, 7, 1)
    assert lib.scan([str(tree)])["probed"] == 0
    (tree / "opus.opus").unlink()
    again = lib.scan([tree], prune=True)
    assert (again["probed"], again["gone"]) == (0, 1)

    records = list(lib.records())
    assert len(records) == 6
    assert answers(records) == answers(cli([os.fsencode(r["file"]) for r in records]))
    assert os.path.join(os.fsencode(str(tree)), ODD) in [os.fsencode(r["file"]) for r in records]
    assert [r["file"] for r in lib.records(codec="hevc", hdr=True)] == [str(tree / "sub/hdr10.mkv")]
    assert [r["file"] for r in lib.records(lang="ger", height__ge=240)] == [
        str(tree / "sub/tracks.mkv")
    ]
    assert [r["file"] for r in lib.records(failed=True)] == [str(tree / "notes.txt")]
    assert list(lib.records(height__gt=2000)) == []
    with pytest.raises(TypeError):
        list(lib.records(height__about=3))
    with pytest.raises(RuntimeError):
        list(lib.records(colour="red"))

    frame = lib.to_pandas()
    assert len(frame) == 6 and frame["ok"].sum() == 5
    row = frame[frame["video_codec"] == "hevc"].iloc[0]
    assert (row["width"], row["height"], row["hdr_format"]) == (320, 240, "HDR10")
    assert str(frame["height"].dtype) == "Int64"
    assert pd.isna(frame[frame["ok"] == False].iloc[0]["container"])  # noqa: E712
    assert os.path.join(os.fsencode(str(tree)), ODD) in [os.fsencode(n) for n in frame["name"]]

    # Another program reads the same file with Python's own sqlite3.
    with sqlite3.connect(f"file:{tmp_path / 'lib.db'}?mode=ro", uri=True) as db:
        assert db.execute("SELECT count(*) FROM files WHERE video_codec = 'h264'").fetchone() == (4,)


def test_a_busy_catalogue(tree, tmp_path):
    lib = mediaprobe.Catalog(tmp_path / "lib.db")
    lib.scan([tree / "opus.opus"])
    with open(tmp_path / "lib.db", "rb+") as held:
        fcntl.lockf(held, fcntl.LOCK_EX, 1, 1 << 40)  # the writer's lock, as mediaprobe(1) says
        with pytest.raises(mediaprobe.CatalogBusy):
            lib.scan([tree])


def test_a_scan_on_a_dask_cluster_writes_what_the_program_would(tree, tmp_path):
    cluster = LocalCluster(
        n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None
    )
    with Client(cluster) as client:
        summary = scan_catalog(tmp_path / "dask.db", [tree], client=client, partition_size=2)
    cluster.close()
    assert (summary["new"], summary["probed"], summary["failed"]) == (7, 7, 1)
    local = mediaprobe.Catalog(tmp_path / "local.db")
    local.scan([tree])
    fed = mediaprobe.Catalog(tmp_path / "dask.db")
    assert answers(fed.records()) == answers(local.records())
    # The identities written with the fed records are the files': nothing is probed again.
    assert fed.scan([tree])["probed"] == 0
    (tree / "sub" / "added.mkv").write_bytes((tree / "sub" / "tracks.mkv").read_bytes())
    assert scan_catalog(fed, [tree], partition_size=3)["probed"] == 1


def test_the_catalogue_example_keeps_a_catalogue(tree, tmp_path):
    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "catalog.py"
    run = [sys.executable, str(example), str(tree), str(tmp_path / "out"), "--partition-size", "3",
           "--catalog", str(tmp_path / "lib.db")]
    first = subprocess.run(run, capture_output=True, text=True, timeout=300)
    assert first.returncode == 0, first.stderr
    assert "scan: 7 new, 0 changed, 0 unchanged, 0 gone, 1 failed" in first.stderr
    assert first.stdout.splitlines()[:2] == ["files: 7", "failures: 1"]
    again = subprocess.run(run, capture_output=True, text=True, timeout=300)
    assert "scan: 0 new, 0 changed, 7 unchanged, 0 gone, 0 failed" in again.stderr
    assert again.stdout == first.stdout


def test_the_stub_and_the_docstrings_match_the_module():
    check_stub(mediaprobe.dask, ["scan_catalog"])
