#!/usr/bin/env python3
"""Probe every file under a folder on a Dask cluster: one JSON Lines file per partition in OUT,
then a summary (files, failures, hours of video, files per codec) on standard output.

    examples/catalog.py FOLDER OUT                                # a cluster on this machine
    examples/catalog.py FOLDER OUT --scheduler tcp://HOST:8786    # a cluster that runs already
    examples/catalog.py s3://BUCKET/PREFIX/ OUT                   # the objects below a prefix
    examples/catalog.py URLS.txt OUT                              # a list of URLs, one a line
    examples/catalog.py FOLDER OUT --catalog lib.db               # probes only what changed
    examples/catalog.py s3://BUCKET/PREFIX/ OUT --catalog lib.db  # ... by ETag, size and time

Objects (http://, https://, s3://) are read by the workers themselves: no shared file system.

On a real cluster every worker needs the kit (the Debian package, or `cmake --install`) and
must see FOLDER and OUT under the same names as this machine (a shared file system).
"""

import argparse
import collections
import contextlib
import glob
import json
import os
import signal
import sys
import tempfile

import dask
import dask.bag
from distributed import Client, LocalCluster, progress

import mediaprobe
from mediaprobe.dask import DEFAULT_PARTITION_SIZE, probe_bag, scan_catalog


def walk(folder):
    """Every file under folder, in a stable order. Names come as str; a name that is not UTF-8
    comes with surrogate escapes, which the probe turns back into its bytes."""
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            yield os.path.join(root, name)


def write_partition(records, path):
    """Runs on a worker: writes the partition's records, one JSON object per line, and returns
    its share of the summary. Written under a temporary name and renamed, so that a partition
    that Dask runs again after a worker died leaves one whole file."""
    summary = {"files": 0, "failures": 0, "seconds": 0.0, "video": {}, "audio": {}}
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as out:
        for record in records:
            # ensure_ascii: a name that is not UTF-8 is written with \\udcXX escapes, which
            # json.loads and os.fsencode turn back into its bytes.
            out.write(json.dumps(record) + "\n")
            summary["files"] += 1
            if not record["ok"]:
                summary["failures"] += 1
                continue
            video = record["Video"]
            if record["VideoMajorType"] and video["Codec"] and video["DurationMS"].isdigit():
                summary["seconds"] += int(video["DurationMS"]) / 1000
            # By the streams' codecs (FFmpeg's short names): one codec is one row, whatever
            # the component calls it in each container.
            for kind in ("video", "audio"):
                streams = record.get("Streams", [])
                for codec in {s["Codec"] for s in streams if s["Type"] == kind and s["Codec"]}:
                    summary[kind][codec] = summary[kind].get(codec, 0) + 1
    os.replace(tmp, path)
    return summary


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", help="the folder to walk, a file of URLs or an s3:// prefix")
    parser.add_argument("out", help="where the part-NNNNN.jsonl files go")
    parser.add_argument("--scheduler", help="the address of a running scheduler, tcp://HOST:PORT")
    parser.add_argument("--workers", type=int, default=2, help="workers of the local cluster")
    parser.add_argument("--partition-size", type=int, default=DEFAULT_PARTITION_SIZE)
    parser.add_argument("--timeout", type=float, default=60, help="seconds at most per file")
    parser.add_argument("--catalog", help="keep the records in this SQLite catalogue too: a run "
                        "probes only the files that are new or changed since the last")
    args = parser.parse_args(argv)
    if args.folder.startswith("s3://"):
        names = mediaprobe.list_objects(args.folder)
    elif os.path.isfile(args.folder):
        with open(args.folder, encoding="utf-8") as f:
            names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    elif os.path.isdir(args.folder):
        names = list(walk(args.folder))
    else:
        parser.error(f"{args.folder}: not a folder, a list of URLs or an s3:// prefix")
    os.makedirs(args.out, exist_ok=True)
    # The parts of an earlier run, which may have had more partitions than this one, and what
    # a run that was stopped left half written.
    for pattern in ("part-[0-9][0-9][0-9][0-9][0-9].jsonl", "part-[0-9][0-9][0-9][0-9][0-9].jsonl.tmp"):
        for old in glob.glob(os.path.join(glob.escape(args.out), pattern)):
            os.remove(old)

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # Ctrl+C is this program's to handle (it closes the cluster); the cluster's worker
        # processes, in its process group, would each print their own interruption.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None
            )
        finally:
            signal.signal(signal.SIGINT, previous)
        client = Client(cluster)
    try:
        if args.catalog:
            if args.folder.startswith("s3://") or os.path.isdir(args.folder):
                done = scan_catalog(args.catalog, [args.folder], client=client,
                                    partition_size=args.partition_size, timeout=args.timeout)
            else:
                # The list's URLs as read above (comments left out), for the scan to read.
                with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt") as listed:
                    listed.write("".join(n + "\n" for n in names))
                    listed.flush()
                    done = scan_catalog(args.catalog, [], files_from=listed.name, client=client,
                                        partition_size=args.partition_size, timeout=args.timeout)
            print("scan: " + ", ".join(f"{done[k]} {k}" for k in ("new", "changed", "unchanged",
                                       "gone", "failed")), file=sys.stderr)
            records = list(mediaprobe.Catalog(args.catalog).records())
            bag = dask.bag.from_sequence(records or [None], partition_size=args.partition_size)
            bag = bag.filter(lambda r: r is not None)
        else:
            bag = probe_bag(names, partition_size=args.partition_size, timeout=args.timeout)
        parts = bag.to_delayed()
        tasks = [
            dask.delayed(write_partition)(part, os.path.join(args.out, f"part-{i:05d}.jsonl"))
            for i, part in enumerate(parts)
        ]
        futures = client.compute(tasks)
        if sys.stderr.isatty():
            # Dask's own progress bar, on standard error: standard output is the summary's.
            with contextlib.redirect_stdout(sys.stderr):
                progress(futures)
        summaries = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    files = sum(s["files"] for s in summaries)
    failures = sum(s["failures"] for s in summaries)
    hours = sum(s["seconds"] for s in summaries) / 3600
    print(f"files: {files}")
    print(f"failures: {failures}")
    print(f"hours of video: {hours:.2f}")
    for kind in ("video", "audio"):
        counts = collections.Counter()
        for s in summaries:
            counts.update(s[kind])
        print(f"{kind} codecs:")
        for codec, n in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
            print(f"  {n:8d}  {codec}")
    print(f"records: {os.path.join(args.out, 'part-*.jsonl')} ({len(tasks)} files)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("catalog: interrupted", file=sys.stderr)
        sys.exit(130)
