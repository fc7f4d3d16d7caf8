#!/usr/bin/env python3
"""Scale benchmark: campaign_desk --headless --demo-accounts N against one
sandbox_exchange process, for several N, side by side.

For each N it starts the headless runner, waits until every account rests
both quotes, samples the runner and the sandbox for a while, then stops the
runner with SIGINT and checks that no order is left. Prints one table for the
runner, one for the sandbox, and the per-account slope between the smallest
and the largest N.

    bench/scale/run_scale.py [--counts 1,10,50,100,250,500] [--sample 60]
                             [--build build/default]
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from sandbox_process import SandboxProcess, read_status  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        parts = stat.read().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / CLOCK_TICKS  # utime + stime


def tcp_inodes(pid):
    """Inodes of the TCP sockets (any state) in the process's network namespace."""
    inodes = set()
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as lines:
                next(lines)
                for line in lines:
                    inodes.add(line.split()[9])
        except OSError:
            pass
    return inodes


def descriptors(pid):
    """All descriptors, the sockets among them, and the TCP sockets (listening
    or connected; the rest are socket pairs and other local sockets)."""
    total = sockets = tcp = 0
    inodes = tcp_inodes(pid)
    for name in os.listdir(f"/proc/{pid}/fd"):
        total += 1
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets += 1
            tcp += target[len("socket:["):-1] in inodes
    return total, sockets, tcp


def sample(pid):
    status = read_status(pid)
    fds, sockets, tcp = descriptors(pid)
    return {
        "rss_mb": int(status["VmRSS"].split()[0]) / 1024,
        "peak_rss_mb": int(status["VmHWM"].split()[0]) / 1024,
        "threads": int(status["Threads"]),
        "fds": fds,
        "sockets": sockets,
        "tcp": tcp,
        "cpu": cpu_seconds(pid),
    }


class Sandbox(SandboxProcess):
    """sandbox_exchange as its own process, and its control endpoint."""

    def __init__(self, build, seed):
        super().__init__(build, tempfile.mkdtemp(prefix="scale-sandbox-"), "scale-" + os.urandom(8).hex(), seed)

    def state(self):
        request = urllib.request.Request(self.perps + "/sandbox/state",
                                         headers={"X-Sandbox-Control-Token": self.token})
        with urllib.request.urlopen(request, context=self.context, timeout=30) as answer:
            return json.load(answer)



def run_count(build, sandbox, count, sample_seconds, quote_deadline):
    environment = sandbox.client_environment()
    before = {account["address"] for account in sandbox.state()["accounts"]}
    log = tempfile.TemporaryFile()
    started = time.monotonic()
    runner = subprocess.Popen([os.path.join(build, "app/campaign_desk"), "--headless", "--demo-accounts", str(count)],
                              env=environment, stdout=log, stderr=subprocess.STDOUT)
    quoting_after = None
    # Each account counts once it has rested both quotes: with a moving price
    # some account is always between a fill and its new pair, so a moment
    # with every account quoting at once may never come.
    quoted = set()
    while time.monotonic() - started < quote_deadline:
        mine = [a for a in sandbox.state()["accounts"] if a["address"] not in before]
        quoted.update(a["address"] for a in mine if a["open_orders"] >= 2)
        if len(quoted) >= count:
            quoting_after = time.monotonic() - started
            break
        if runner.poll() is not None:
            break
        time.sleep(0.5)

    runner_first, sandbox_first = sample(runner.pid), sample(sandbox.process.pid)
    window_start = time.monotonic()
    peaks = {"runner": runner_first, "sandbox": sandbox_first}
    while time.monotonic() - window_start < sample_seconds and runner.poll() is None:
        time.sleep(min(5, sample_seconds))
        for name, pid in (("runner", runner.pid), ("sandbox", sandbox.process.pid)):
            now = sample(pid)
            peaks[name] = {key: max(peaks[name][key], now[key]) if key != "cpu" else now[key] for key in now}
    elapsed = time.monotonic() - window_start
    runner_last, sandbox_last = sample(runner.pid), sample(sandbox.process.pid)

    stop_started = time.monotonic()
    runner.send_signal(signal.SIGINT)
    try:
        runner.wait(timeout=120)
    except subprocess.TimeoutExpired:
        runner.kill()
        runner.wait()
    stop_seconds = time.monotonic() - stop_started
    mine = [a for a in sandbox.state()["accounts"] if a["address"] not in before]
    left_open = sum(a["open_orders"] for a in mine)
    log.seek(0)
    output = log.read().decode("utf-8", "replace")

    def row(first, last, peak):
        return {
            "rss_mb": last["rss_mb"], "peak_rss_mb": last["peak_rss_mb"], "threads": peak["threads"],
            "fds": peak["fds"], "sockets": peak["sockets"], "tcp": peak["tcp"],
            "cpu_pct": 100.0 * (last["cpu"] - first["cpu"]) / elapsed if elapsed > 0 else 0.0,
        }

    return {
        "count": count,
        "runner": row(runner_first, runner_last, peaks["runner"]),
        "sandbox": row(sandbox_first, sandbox_last, peaks["sandbox"]),
        "quoting_after": quoting_after,
        "stop_seconds": stop_seconds,
        "left_open": left_open,
        "exit_code": runner.returncode,
        # Nothing lost in the user log: every account's login and stop line is there once.
        "logged_in": len(set(re.findall(r"✅ (demo-\d+) 登录成功", output))),
        "stopped": len(set(re.findall(r"⏹️ (demo-\d+) 已停止", output))),
    }


def print_tables(results):
    header = "| accounts | RSS MB | peak RSS MB | threads | fds | sockets | TCP sockets | CPU % of a core | all quoting after s | stop s | open after stop | login/stop lines |"
    rule = "|" + "---|" * (header.count("|") - 1)
    for side in ("runner", "sandbox"):
        print(f"\n{side}:\n{header}\n{rule}")
        for result in results:
            figures = result[side]
            quoting = f"{result['quoting_after']:.1f}" if result["quoting_after"] is not None else "never"
            print(f"| {result['count']} | {figures['rss_mb']:.1f} | {figures['peak_rss_mb']:.1f} | {figures['threads']} | "
                  f"{figures['fds']} | {figures['sockets']} | {figures['tcp']} | {figures['cpu_pct']:.1f} | {quoting} | "
                  f"{result['stop_seconds']:.1f} | {result['left_open']} | {result['logged_in']}/{result['stopped']} |")
    if len(results) >= 2:
        small, large = results[0], results[-1]
        span = large["count"] - small["count"]
        print("\nper added account (between the smallest and the largest run):")
        for side in ("runner", "sandbox"):
            a, b = small[side], large[side]
            print(f"  {side}: {1024 * (b['rss_mb'] - a['rss_mb']) / span:.0f} KB RSS, "
                  f"{(b['cpu_pct'] - a['cpu_pct']) / span:.3f} % CPU, {(b['threads'] - a['threads']) / span:.2f} threads, "
                  f"{(b['sockets'] - a['sockets']) / span:.2f} sockets, {(b['tcp'] - a['tcp']) / span:.2f} TCP sockets")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--counts", default="1,10,50,100,250,500")
    parser.add_argument("--sample", type=float, default=60.0, help="seconds of sampling once all quote")
    parser.add_argument("--quote-deadline", type=float, default=180.0)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args()

    sandbox = Sandbox(arguments.build, arguments.seed)
    results = []
    try:
        for count in (int(text) for text in arguments.counts.split(",")):
            result = run_count(arguments.build, sandbox, count, arguments.sample, arguments.quote_deadline)
            results.append(result)
            print(f"N={count}: quoting after {result['quoting_after']}, stop {result['stop_seconds']:.1f} s, "
                  f"open after stop {result['left_open']}, exit {result['exit_code']}", file=sys.stderr, flush=True)
    finally:
        sandbox.stop()
    print(f"machine: {os.cpu_count()} cores, {os.uname().sysname} {os.uname().release}")
    print_tables(results)


if __name__ == "__main__":
    main()
