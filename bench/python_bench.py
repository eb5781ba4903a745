"""The Python package side by side with the program, with Dask, and with ffprobe per file.

    bench/python.sh [COUNT]      # builds, makes the corpus, runs this with the built package

Arguments: the list of names (NUL-separated) and the program. Prints one table: seconds, files
per second, and each ratio beside its goal. Times are the best of a few runs (the machine may
be shared), with the page cache warm.
"""

import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import dask
import dask.bag as db
from distributed import Client, LocalCluster

import mediaprobe
from mediaprobe.dask import probe_bag

ROUNDS = 3


def best(run, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def ffprobe(name):
    """The usual practice: one ffprobe process per file, its JSON read back."""
    done = subprocess.run(
        ["ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", name],
        capture_output=True,
    )
    return json.loads(done.stdout or b"{}")


def cluster(workers):
    return LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
    )


def main():
    list_file, tool = sys.argv[1], sys.argv[2]
    with open(list_file, "rb") as f:
        names = [os.fsdecode(n) for n in f.read().split(b"\0") if n]
    few = names[:200]
    rows = []

    def row(what, files, seconds, ratio="", goal=""):
        rows.append((what, files, seconds, ratio, goal))

    def program():
        with open(list_file, "rb") as f:
            subprocess.run(
                [tool, "info", "--json", "--null", "--files-from", "-", "-j", "2"],
                stdin=f,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )

    def many():
        for _ in mediaprobe.probe_many(names, jobs=2):
            pass

    program()  # warm-up
    t_program = best(program)
    t_many = best(many)
    row("mediaprobe info --json -j 2", len(names), t_program)
    row("probe_many(jobs=2)", len(names), t_many, f"{t_many / t_program:.2f}x its time", "<= 1.3x")

    def probe(name):
        try:
            mediaprobe.probe(name)
        except mediaprobe.ProbeError:
            pass

    t_one = best(lambda: [probe(n) for n in names], 1)
    with ThreadPoolExecutor(2) as pool:
        t_two = best(lambda: list(pool.map(probe, names)), 1)
    row("probe() in process, 1 thread", len(names), t_one)
    row("probe() in process, 2 threads", len(names), t_two, f"{t_one / t_two:.2f}x faster", "")

    times = {}
    for workers in (1, 2):
        with cluster(workers) as c, Client(c):
            bag = probe_bag(names, partition_size=100)
            bag.compute()  # warm-up: imports on the workers
            times[workers] = best(lambda: bag.compute())
            if workers == 2:
                few_bag = probe_bag(few, partition_size=100)
                few_bag.compute()
                t_few = best(lambda: few_bag.compute())
                ff = db.from_sequence(few, partition_size=10).map(ffprobe)
                t_ff = best(lambda: ff.compute(), 1)
    row("Dask LocalCluster, 1 worker", len(names), times[1])
    row(
        "Dask LocalCluster, 2 workers",
        len(names),
        times[2],
        f"{times[1] / times[2]:.2f}x faster",
        ">= 1.7x",
    )
    row("Dask, ffprobe per file, 2 workers", len(few), t_ff)
    row("Dask, probe_bag, 2 workers", len(few), t_few, f"{t_ff / t_few:.1f}x faster", ">= 20x")

    print(
        f"python: {len(names)} files, {os.cpu_count()} processors, "
        f"load average {os.getloadavg()[0]:.2f}, mediaprobe {mediaprobe.__version__}, "
        f"Dask {dask.__version__}"
    )
    print(f"{'':36} {'files':>6} {'seconds':>8} {'files/s':>8}  {'ratio':<18} goal")
    for what, files, seconds, ratio, goal in rows:
        print(f"{what:36} {files:6d} {seconds:8.2f} {files / seconds:8.0f}  {ratio:<18} {goal}")


if __name__ == "__main__":
    main()
