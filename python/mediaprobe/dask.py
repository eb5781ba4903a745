"""Probing catalogues on a Dask cluster: a bag of records, and a DataFrame of their main fields.

    >>> from distributed import Client
    >>> from mediaprobe.dask import probe_bag, to_dataframe
    >>> client = Client("tcp://scheduler:8786")        # or Client() for this machine
    >>> records = probe_bag(paths, timeout=30)
    >>> to_dataframe(records).groupby("video_codec").size().compute()

Each partition is probed by probe_many() on the worker that holds it, so the workers need the
kit installed and the files on storage they all reach, under the same names. A partition whose
worker dies is computed again by Dask elsewhere: the bag has one record per name whatever
happens to the workers.
"""

import math
import os
from typing import Any, Dict, Iterable, List, Optional

import dask.bag as db
import dask.dataframe as dd
import pandas as pd

import mediaprobe
from mediaprobe.catalog import dask_scan as scan_catalog

__all__ = ["probe_bag", "to_dataframe", "scan_catalog", "COLUMNS"]

# Large enough that starting the program and its worker (a few milliseconds, tens on a busy
# machine) is lost among the probes, small enough that a catalogue spreads over a cluster.
DEFAULT_PARTITION_SIZE = 500


def _probe_partition(
    names: Iterable[Any], timeout: Optional[float], jobs: int
) -> List[Dict[str, Any]]:
    with mediaprobe.probe_many(names, jobs=jobs, timeout=timeout) as records:
        return list(records)


def probe_bag(
    paths: Any,
    *,
    partition_size: int = DEFAULT_PARTITION_SIZE,
    timeout: Optional[float] = None,
    jobs: int = 1,
) -> db.Bag:
    """A Dask bag of the records of paths, as probe_many() gives them, in the order of paths.

    paths is an iterable of str, bytes or os.PathLike (read at once into the bag's partitions
    of partition_size names), or a dask.bag.Bag of names, whose partitions are kept. Each
    partition is probed on the worker that holds it, by probe_many() with jobs worker processes
    (1: Dask's own threads already run partitions side by side) and the timeout in seconds.
    Nothing runs before the bag is computed.
    """
    if isinstance(paths, db.Bag):
        names = paths
    else:
        mediaprobe._check_count(partition_size, "partition_size", 1, 2**62)
        listed = [os.fspath(p) for p in paths]
        if not listed:
            return db.from_sequence([], npartitions=1)
        names = db.from_sequence(listed, partition_size=partition_size)
    mediaprobe._check_jobs(jobs)
    mediaprobe._check_timeout(timeout)
    return names.map_partitions(_probe_partition, timeout, jobs)


#: The DataFrame's columns and their types.
COLUMNS = {
    "file": object,  # the name as given: str, or bytes
    "ok": bool,
    "error": object,  # why the file was not read, else None
    "container": object,  # "FileFormat": the container named by the extension
    "video_codec": object,
    "video_fourcc": object,
    "width": "Int64",
    "height": "Int64",
    "frame_rate": float,
    "duration": float,  # seconds of the video stream
    "audio_streams": "Int64",
    "audio_codec": object,  # of the first audio stream
    "playable": object,  # the play check's code name, "QX_FP_OK" for a file that plays
}


def _row(record: Dict[str, Any]) -> Dict[str, Any]:
    row: Dict[str, Any] = dict.fromkeys(COLUMNS)
    row["file"] = record.get("file")
    row["ok"] = bool(record.get("ok"))
    row["error"] = record.get("error")
    if not row["ok"]:
        return row
    video = record.get("Video") or {}
    audio = record.get("AudioStreams") or []
    row["container"] = record.get("FileFormat")
    row["video_codec"] = video.get("Codec")
    row["video_fourcc"] = video.get("FOURCC")
    row["width"] = video.get("Width")
    row["height"] = video.get("Height")
    row["frame_rate"] = video.get("FrameRate")
    # The record keeps the component's text ("59900"); empty when no video stream gave one.
    ms = video.get("DurationMS") or ""
    row["duration"] = int(ms) / 1000 if ms.lstrip("-").isdigit() else math.nan
    row["audio_streams"] = len(audio)
    row["audio_codec"] = audio[0].get("Codec") if audio else None
    row["playable"] = (record.get("playable") or {}).get("code")
    return row


def to_dataframe(bag: db.Bag) -> dd.DataFrame:
    """The main fields of a bag of records (probe_bag's) as a Dask DataFrame, one row each.

    Columns (COLUMNS): file, ok, error, container, video_codec, video_fourcc, width, height,
    frame_rate, duration (seconds), audio_streams, audio_codec (the first stream's) and
    playable (the play check's code name). A record of a file that failed has file, ok and
    error, and nothing (None, NaN, <NA>) in the others.
    """
    meta = pd.DataFrame(columns=list(COLUMNS)).astype(COLUMNS)
    return bag.map(_row).to_dataframe(meta=meta)
