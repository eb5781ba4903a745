#!/usr/bin/python3
"""Which of two builds is faster, when the machine's speed moves from minute to minute.

    bench/paired.py [-n RUNS] OLD NEW [ARG ...]

Runs `OLD ARG...` and `NEW ARG...` in alternation (the order swapped every round), RUNS
rounds (default 40, at most 10,000), and prints each one's median wall time and the median of
the ratios of one round's two runs. A stretch of load falls on both runs of a round, so the
paired ratio tells differences of a few percent that separate medians hide. OLD and NEW are
programs (two builds of mediaprobe, say build/bin/mediaprobe and a copy of an older build);
their output is thrown away and a run that fails is reported.

    taskset -c 10-14 bench/paired.py /tmp/old/bin/mediaprobe build/bin/mediaprobe info -j 1 bench/corpus/*
"""
import argparse
import os
import statistics
import sys
import time


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    parser.add_argument("-n", "--runs", type=int, default=40)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("args", nargs=argparse.REMAINDER)
    opts = parser.parse_args()
    if not 1 <= opts.runs <= 10000:
        parser.error("RUNS is 1 to 10,000")
    for program in (opts.old, opts.new):
        if not os.access(program, os.X_OK):
            parser.error(f"{program}: not a program")
    devnull = os.open(os.devnull, os.O_WRONLY)

    def run(program):
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            try:
                os.dup2(devnull, 1)
                os.dup2(devnull, 2)
                os.execv(program, [program] + opts.args)
            finally:
                os._exit(127)
        _, status = os.waitpid(pid, 0)
        took = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code not in (0, 1):  # 1: a file that is no media, as a batch reports it
            sys.exit(f"paired: {program} exited with {code}")
        return took * 1e3

    times = {opts.old: [], opts.new: []}
    for k in range(opts.runs):
        order = (opts.old, opts.new) if k % 2 == 0 else (opts.new, opts.old)
        for program in order:
            times[program].append(run(program))
    old, new = times[opts.old], times[opts.new]
    print(f"old {opts.old}: median {statistics.median(old):.3f} ms")
    print(f"new {opts.new}: median {statistics.median(new):.3f} ms")
    ratio = statistics.median(o / n for o, n in zip(old, new))
    print(f"old/new, paired by round: {ratio:.3f}x ({opts.runs} rounds)")


if __name__ == "__main__":
    main()
