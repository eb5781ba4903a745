"""The Python package side by side with the program, with Dask, and with ffprobe per file.

    bench/python.sh [COUNT]      # builds, makes the corpus, runs this with the built package

Arguments: the list of names (NUL-separated) and the program. Prints one table: seconds, files
per second, processor seconds where they can be counted, and each ratio beside its goal. Times
are the best of a few rounds (the machine may be shared), with the page cache warm.
"""

import json
import os
import resource
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import dask
import dask.bag as db
from distributed import Client, LocalCluster

import mediaprobe
from mediaprobe.dask import probe_bag

ROUNDS = 5


def cpu():
    """Processor seconds of this process and of the children it has waited for."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def best(*runs, rounds=ROUNDS):
    """(seconds, processor seconds) of the fastest round of each run; the runs take turns, so
    that a burst of load from the machine's other users falls on both alike."""
    results = [[] for _ in runs]
    for _ in range(rounds):
        for run, times in zip(runs, results):
            start, start_cpu = time.perf_counter(), cpu()
            run()
            times.append((time.perf_counter() - start, cpu() - start_cpu))
    return [min(times) for times in results]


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

    def row(what, files, seconds, cpu_seconds=None, ratio="", goal=""):
        rows.append((what, files, seconds, cpu_seconds, ratio, goal))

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
    (t_program, c_program), (t_many, c_many) = best(program, many)
    row("mediaprobe info --json -j 2", len(names), t_program, c_program)
    row("probe_many(jobs=2)", len(names), t_many, c_many, f"{t_many / t_program:.2f}x its time", "<= 1.3x")

    def probe(name):
        try:
            mediaprobe.probe(name)
        except mediaprobe.ProbeError:
            pass

    with ThreadPoolExecutor(2) as pool:
        (t_one, c_one), (t_two, c_two) = best(
            lambda: [probe(n) for n in names], lambda: list(pool.map(probe, names)), rounds=3
        )
    row("probe() in process, 1 thread", len(names), t_one, c_one)
    row("probe() in process, 2 threads", len(names), t_two, c_two, f"{t_one / t_two:.2f}x faster")

    def dask_run(bag):
        def run():
            bag.compute()
            # The next round must probe again, not find these partitions still held by the
            # workers: the graph of the same names has the same keys.
            while any(Client.current().has_what().values()):
                time.sleep(0.01)

        return run

    times = {}
    for workers in (1, 2):
        with cluster(workers) as c, Client(c):
            run = dask_run(probe_bag(names))
            run()  # warm-up: imports on the workers
            times[workers] = best(run, rounds=3)[0][0]
            if workers == 2:
                few_run = dask_run(probe_bag(few, partition_size=100))
                few_run()
                t_few = best(few_run, rounds=3)[0][0]
                t_ff = best(dask_run(db.from_sequence(few, partition_size=10).map(ffprobe)), rounds=1)[0][0]
    row("Dask LocalCluster, 1 worker", len(names), times[1])
    row(
        "Dask LocalCluster, 2 workers",
        len(names),
        times[2],
        ratio=f"{times[1] / times[2]:.2f}x faster",
        goal=">= 1.7x",
    )
    row("Dask, ffprobe per file, 2 workers", len(few), t_ff)
    row("Dask, probe_bag, 2 workers", len(few), t_few, ratio=f"{t_ff / t_few:.1f}x faster", goal=">= 20x")

    print(
        f"python: {len(names)} files, {os.cpu_count()} processors, "
        f"load average {os.getloadavg()[0]:.2f}, mediaprobe {mediaprobe.__version__}, "
        f"Dask {dask.__version__}"
    )
    print(f"{'':34} {'files':>6} {'seconds':>8} {'files/s':>8} {'cpu s':>6}  {'ratio':<16} goal")
    for what, files, seconds, cpu_seconds, ratio, goal in rows:
        cpu_text = f"{cpu_seconds:6.2f}" if cpu_seconds is not None else ""
        print(f"{what:34} {files:6d} {seconds:8.2f} {files / seconds:8.0f} {cpu_text:>6}  {ratio:<16} {goal}")
    print("(seconds: the best of the rounds; cpu s: processor time of the process and its children)")


if __name__ == "__main__":
    main()
