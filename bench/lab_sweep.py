#!/usr/bin/env python3
"""The strategy lab's 48-set sweep, timed on a given set of cores.

Runs `campaign_desk lab --hours 24` over bps_target 3/5/8/12 x
price_adjust_threshold 0.5/1/2 x position_close_cooldown 0/60/300/900 s
(volatility 1, seed 1, 50 ms a request, the strategy tab's other defaults),
pinned with taskset to --cores, one set per core at a time, on an empty data
folder so that no accounts file's settings come in. Prints the wall time and
the CPU time of each run and their median. --csv keeps the rows of the last
run; --compare checks every run's rows against an earlier run's CSV (a change
meant only for speed must leave them as they were) and exits 1 when they
differ.

    bench/lab_sweep.py [--cores 0,1] [--threads N] [--hours 24] [--repeat 1]
                       [--csv rows.csv] [--compare before.csv] [--build build/default]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

SWEEP = [
    "bps_target=3,5,8,12",
    "price_adjust_threshold=0.5,1,2",
    "position_close_cooldown=0,60,300,900",
]


def core_count(cores):
    count = 0
    for part in cores.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def child_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime, usage.ru_stime


def run_once(program, args, folder, csv_path):
    command = ["taskset", "-c", args.cores, program, "lab", "--data-dir", folder, "--hours", str(args.hours),
               "--threads", str(args.threads), "--csv", csv_path]
    for axis in SWEEP:
        command += ["--sweep", axis]
    user_before, system_before = child_cpu_seconds()
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - started
    user_after, system_after = child_cpu_seconds()
    return wall, user_after - user_before, system_after - system_before


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--cores", default="0,1", help="taskset's CPU list (default 0,1)")
    parser.add_argument("--threads", type=int, help="sets at once (default: the number of cores)")
    parser.add_argument("--hours", type=float, default=24)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--csv", help="keep the last run's rows here")
    parser.add_argument("--compare", help="a CSV of an earlier run the rows must equal")
    args = parser.parse_args()
    args.threads = args.threads or core_count(args.cores)
    program = os.path.join(args.build, "app", "campaign_desk")
    expected = open(args.compare, encoding="utf-8").read() if args.compare else None

    walls = []
    differ = False
    with tempfile.TemporaryDirectory(prefix="lab_sweep_") as folder:
        csv_path = args.csv or os.path.join(folder, "rows.csv")
        data_dir = os.path.join(folder, "data")
        os.mkdir(data_dir)
        for run in range(1, args.repeat + 1):
            with open("/proc/loadavg", encoding="ascii") as load:
                load_before = load.read().split()[0]
            wall, user, system = run_once(program, args, data_dir, csv_path)
            walls.append(wall)
            line = (f"run {run}: {wall:.1f} s wall, {user:.1f} s user + {system:.1f} s system CPU "
                    f"({args.threads} threads on cores {args.cores}; load {load_before} before)")
            if expected is not None:
                same = open(csv_path, encoding="utf-8").read() == expected
                differ = differ or not same
                line += ", rows as in " + args.compare if same else ", ROWS DIFFER from " + args.compare
            print(line, flush=True)
    walls.sort()
    print(f"median wall: {walls[len(walls) // 2]:.1f} s for 48 sets x {args.hours:g} h")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
