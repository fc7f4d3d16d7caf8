#!/usr/bin/env python3
"""Soak benchmark: campaign_desk --headless --demo-accounts N against one
sandbox_exchange process whose sign-in tokens last 60 s, for a set time, with
price jumps and a steady mix of injected faults.

Starts the sandbox (tokens of --token-seconds, default volatility), starts the
headless runner with its user log also in a --log-dir folder, waits until
every account quotes, then for --minutes: jumps the mark price now and then
(so that quotes fill), injects one fault every few seconds (slow answers,
dropped connections, 5xx, answers that are not JSON, order rejections, an
order placed whose answer is lost) and revokes one account's tokens every
--revoke-every seconds. Every --sample seconds it reads each process's RSS,
threads and descriptors (/proc), every account's fills (the sandbox's control
endpoint) and the new user-log lines. At the end it clears the faults, sends
SIGINT to the runner, waits for its exit and asks the sandbox what is left.
Prints a markdown table with a goal per line (PASS/FAIL), also to --out.

    bench/soak/run_soak.py [--accounts 100] [--minutes 30 | --quick] [--out soak.md]
                           [--build build/default] [--seed 1]
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from sandbox_process import SandboxProcess, read_status  # noqa: E402

# ---------------------------------------------------------------- processes


def process_sample(pid):
    """RSS (MB), threads and open descriptors of a live process."""
    status = read_status(pid)
    return {
        "rss_mb": int(status["VmRSS"].split()[0]) / 1024,
        "threads": int(status["Threads"]),
        "fds": len(os.listdir(f"/proc/{pid}/fd")),
    }


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour."""
    if len(points) < 3:
        return 0.0
    xs = [x / 3600 for x, _ in points]
    ys = [y for _, y in points]
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    if spread == 0:
        return 0.0
    return sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread


# ------------------------------------------------------------------ sandbox


class Sandbox(SandboxProcess):
    """sandbox_exchange as its own process, and its control endpoint."""

    def __init__(self, build, seed, token_seconds, folder):
        super().__init__(build, folder, "soak-" + os.urandom(8).hex(), seed, ["--token-seconds", str(token_seconds)])

    def control(self):
        return ControlClient(self.perps, self.token, self.context)



class ControlClient:
    """One kept-alive connection to the control endpoint (one per thread)."""

    def __init__(self, origin, token, context):
        parts = urllib.parse.urlsplit(origin)
        self.host, self.port, self.token, self.context = parts.hostname, parts.port, token, context
        self.connection = None

    def call(self, method, path, body=None):
        for attempt in range(3):
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPSConnection(self.host, self.port, context=self.context,
                                                                  timeout=30)
                headers = {"X-Sandbox-Control-Token": self.token}
                data = None
                if body is not None:
                    data = json.dumps(body).encode()
                    headers["Content-Type"] = "application/json"
                self.connection.request(method, path, body=data, headers=headers)
                answer = self.connection.getresponse()
                text = answer.read()
                if answer.status != 200:
                    raise RuntimeError(f"{method} {path}: {answer.status} {text[:200]!r}")
                return json.loads(text)
            except (OSError, http.client.HTTPException):
                self.connection = None
                if attempt == 2:
                    raise
                time.sleep(0.5)

    def state(self):
        return self.call("GET", "/sandbox/state")

    def account(self, address):
        return self.call("GET", "/sandbox/account?address=" + address)


# ------------------------------------------------------------- disturbances

# One fault every --fault-every seconds, in turn. Rules hit every path ("*",
# sign-in included) unless named; each lasts for `count` requests of all
# accounts together, the count given here for 100 accounts and scaled with N,
# so that each account meets about as many faults at any N.
FAULTS = [
    ("slow answers (1.2-2.6 s)", {"path": "*", "latency_min_ms": 1200, "latency_max_ms": 2600, "count": 15}),
    ("dropped connections", {"path": "*", "action": "drop_connection", "count": 10}),
    ("5xx", {"path": "*", "action": "status", "status": 503, "count": 15}),
    ("not JSON", {"path": "*", "action": "non_json", "count": 10}),
    ("order rejects", None),  # POST /sandbox/reject_orders
    ("order placed, answer lost", {"path": "/api/new_order", "action": "drop_connection", "process_request": True,
                                   "count": 2}),
]


class Disturbances(threading.Thread):
    """Price jumps, faults and token revocations until told to stop."""

    def __init__(self, sandbox, addresses, options, rng):
        super().__init__(daemon=True)
        self.control = sandbox.control()
        self.addresses = addresses
        self.options = options
        self.rng = rng
        self.stop_faults = threading.Event()
        self.stop_jumps = threading.Event()
        self.counts = {name: 0 for name, _ in FAULTS}
        self.counts.update({"token revocations": 0, "price jumps": 0})
        self.revoked = {}  # address -> times revoked
        self.errors = 0

    def scaled(self, count_at_100):
        return max(1, round(count_at_100 * len(self.addresses) / 100))

    def run(self):
        now = time.monotonic()
        next_fault = now + self.options.fault_every
        next_revoke = now + self.options.revoke_every
        next_jump = now + self.options.jump_every / 2
        turn, direction = 0, 1
        while not self.stop_faults.is_set():
            now = time.monotonic()
            try:
                if now >= next_fault:
                    name, rule = FAULTS[turn % len(FAULTS)]
                    turn += 1
                    if rule is None:
                        self.control.call("POST", "/sandbox/reject_orders", {"count": self.scaled(6), "code": 400,
                                                                             "message": "order rejected (soak)"})
                    else:
                        self.control.call("POST", "/sandbox/faults", dict(rule, count=self.scaled(rule["count"])))
                    self.counts[name] += 1
                    next_fault += self.options.fault_every
                if now >= next_revoke:
                    address = self.rng.choice(self.addresses)
                    self.control.call("POST", "/sandbox/revoke_tokens", {"address": address})
                    self.revoked[address] = self.revoked.get(address, 0) + 1
                    self.counts["token revocations"] += 1
                    next_revoke += self.options.revoke_every
                if now >= next_jump and not self.stop_jumps.is_set():
                    market = self.control.state()["markets"][0]
                    price = float(market["mark_price"]) * (1 + direction * self.options.jump_bps / 10000)
                    self.control.call("POST", "/sandbox/mark_price", {"symbol": market["symbol"],
                                                                      "price": round(price, 2)})
                    direction = -direction  # up, then down: the price stays near where it began
                    self.counts["price jumps"] += 1
                    next_jump += self.options.jump_every
            except Exception as error:  # noqa: BLE001 - a failed control call must not end the soak
                self.errors += 1
                print(f"control call failed: {error}", file=sys.stderr, flush=True)
            self.stop_faults.wait(0.2)
        try:
            self.control.call("DELETE", "/sandbox/faults")  # rules and pending order rejections
        except Exception as error:  # noqa: BLE001
            self.errors += 1
            print(f"clearing the faults failed: {error}", file=sys.stderr, flush=True)


# --------------------------------------------------------------- user log

LINE = re.compile(r"^\[(\d\d:\d\d:\d\d)\] (?:\[(demo-\d+)\] )?(.*)$")
RENEWED = re.compile(r"🔑 登录已续期，有效至 (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")


class UserLogReader:
    """Follows the runner's standard output (the user log) and keeps the
    figures per account name."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.accounts = {}
        self.logged_in = set()
        self.stopped_all = None

    def account(self, name):
        return self.accounts.setdefault(name, {"renewals": 0, "valid_until": 0.0, "renewal_failures": 0,
                                               "failing": False, "errors_401": 0, "bytes": 0, "hedges": 0})

    def read(self):
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        self.offset += len(data)
        data = self.rest + data
        lines = data.split(b"\n")
        self.rest = lines.pop()
        for raw in lines:
            self.take(raw.decode("utf-8", "replace"), len(raw) + 1)

    def take(self, line, size):
        match = LINE.match(line)
        if not match:
            return  # further lines of an entry (the statistics table)
        name, message = match.group(2), match.group(3)
        if name is None:
            login = re.match(r"✅ (demo-\d+) 登录成功", message)
            if login:
                self.logged_in.add(login.group(1))
            if re.match(r"⏹️ \d+ 个账户已停止", message):
                self.stopped_all = message
            return
        figures = self.account(name)
        figures["bytes"] += size
        renewed = RENEWED.search(message)
        if renewed:
            figures["renewals"] += 1
            figures["valid_until"] = time.mktime(time.strptime(renewed.group(1), "%Y-%m-%d %H:%M:%S"))
            figures["failing"] = False
        elif "登录续期失败" in message:
            figures["renewal_failures"] += 1
            figures["failing"] = True
        elif "401" in message and message.startswith("❌"):
            figures["errors_401"] += 1  # a 401 that reached the engine after the one repeat
        elif message.startswith("✅ 平仓完成"):
            figures["hedges"] += 1


# ---------------------------------------------------------------- fills


class FillBook:
    """Every account's fills as the sandbox reports them, replayed into
    episodes: from the fill that opens a position to the fill that makes it
    flat."""

    def __init__(self):
        self.fills = {}  # address -> {order id: fill}

    def add(self, address, fills):
        mine = self.fills.setdefault(address, {})
        for fill in fills:
            mine[fill["id"]] = fill

    def episodes(self, address, end_time):
        """(opened at, flat after seconds or None when still open at end_time)."""
        ordered = sorted(self.fills.get(address, {}).values(), key=lambda f: (f["filled_at"], f["id"]))
        held, opened, found = 0.0, None, []
        for fill in ordered:
            qty = float(fill["fill_qty"]) * (1 if fill["side"] == "buy" else -1)
            before, held = held, round(held + qty, 6)
            if before == 0 and held != 0:
                opened = fill["filled_at"]
            elif before != 0 and held == 0:
                found.append((opened, fill["filled_at"] - opened))
                opened = None
        if held != 0 and opened is not None:
            found.append((opened, None if end_time is None else end_time - opened))
        return found

    def quote_fills(self):
        return sum(1 for fills in self.fills.values() for f in fills.values() if not f["reduce_only"])


# ------------------------------------------------------------------ the run


def wait_until_quoting(control, runner, count, deadline):
    """Until every account has rested both quotes (re-quotes on drift leave
    some without orders at any one moment, so not all at once)."""
    started = time.monotonic()
    quoted = set()
    while time.monotonic() - started < deadline:
        if runner.poll() is not None:
            raise RuntimeError(f"campaign_desk ended early with {runner.returncode}")
        accounts = control.state()["accounts"]
        quoted.update(a["address"] for a in accounts if a["open_orders"] >= 2)
        if len(quoted) >= count:
            return time.monotonic() - started, [a["address"] for a in accounts]
        time.sleep(0.5)
    accounts = control.state()["accounts"]
    print(f"after {deadline:.0f} s only {len(quoted)} of {count} accounts have quoted; going on",
          file=sys.stderr, flush=True)
    return None, [a["address"] for a in accounts]


def soak(options):
    folder = tempfile.mkdtemp(prefix="soak-")
    log_dir = os.path.join(folder, "logs")
    os.mkdir(log_dir)
    rng = random.Random(options.seed)
    sandbox = Sandbox(options.build, options.seed, options.token_seconds, folder)
    control = sandbox.control()
    environment = dict(sandbox.client_environment(),
                       CAMPAIGN_DESK_RENEW_BACKOFF_SECONDS=f"{options.renew_backoff:g}")
    stdout_path, stderr_path = os.path.join(folder, "stdout.log"), os.path.join(folder, "stderr.log")
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        runner = subprocess.Popen([os.path.join(options.build, "app/campaign_desk"), "--headless", "--demo-accounts",
                                   str(options.accounts), "--log-dir", log_dir], env=environment, stdout=out,
                                  stderr=err)
    runner_started = time.monotonic()
    log = UserLogReader(stdout_path)
    fills = FillBook()
    samples = {"runner": [], "sandbox": []}
    result = {"folder": folder, "options": vars(options)}
    try:
        quoting_after, addresses = wait_until_quoting(control, runner, options.accounts, options.quote_deadline)
        result["quoting_after"] = quoting_after
        disturbances = Disturbances(sandbox, addresses, options, rng)
        disturbances.start()
        window_start = time.monotonic()
        window = options.minutes * 60
        requests_seen = {}  # address -> [(seconds, requests with a live token)]
        next_sample = window_start
        while True:
            now = time.monotonic()
            elapsed = now - window_start
            if elapsed >= window - options.jump_quiet:
                disturbances.stop_jumps.set()
            if elapsed >= window - options.fault_quiet:
                disturbances.stop_faults.set()
            if elapsed >= window or runner.poll() is not None:
                break
            if now >= next_sample:
                for name, pid in (("runner", runner.pid), ("sandbox", sandbox.process.pid)):
                    samples[name].append((elapsed, process_sample(pid)))
                for account in control.state()["accounts"]:
                    requests_seen.setdefault(account["address"], []).append((elapsed, account["requests"]))
                for address in addresses:
                    fills.add(address, control.account(address)["fills"])
                log.read()
                next_sample += options.sample
                if len(samples["runner"]) % max(1, int(60 / options.sample)) == 1:
                    last = samples["runner"][-1][1]
                    print(f"{elapsed / 60:5.1f} min: runner {last['rss_mb']:.1f} MB, {last['fds']} fds, "
                          f"{last['threads']} threads; quote fills {fills.quote_fills()}; renewals "
                          f"{sum(a['renewals'] for a in log.accounts.values())}", file=sys.stderr, flush=True)
            time.sleep(0.2)
        disturbances.stop_faults.set()
        disturbances.join(timeout=30)
        window_seconds = time.monotonic() - window_start

        # What the last half minute before the stop showed: requests with a live token.
        stop_at = time.time()
        last_state = control.state()["accounts"]
        recent = {}
        for account in last_state:
            history = requests_seen.get(account["address"], [])
            earlier = [count for when, count in history if window_seconds - when >= 30]
            recent[account["address"]] = account["requests"] - (earlier[-1] if earlier else 0)
        runner_last = process_sample(runner.pid) if runner.poll() is None else None
        sandbox_last = process_sample(sandbox.process.pid)
        for address in addresses:
            fills.add(address, control.account(address)["fills"])
        log.read()
        signed_in_at_stop = {name for name, figures in log.accounts.items()
                             if figures["valid_until"] > stop_at and not figures["failing"]}

        stop_started = time.monotonic()
        runner.send_signal(signal.SIGINT)
        try:
            runner.wait(timeout=options.stop_wait)
        except subprocess.TimeoutExpired:
            runner.kill()
            runner.wait()
        result["stop_seconds"] = time.monotonic() - stop_started
        result["exit_code"] = runner.returncode
        runner_hours = (time.monotonic() - runner_started) / 3600
        log.read()

        after = {a["address"]: a for a in control.state()["accounts"]}
        left = {address: control.account(address) for address in addresses}
        result.update({
            "window_seconds": window_seconds,
            "samples": samples,
            "runner_last": runner_last,
            "sandbox_last": sandbox_last,
            "addresses": addresses,
            "running_at_stop": sum(1 for a in addresses if recent.get(a, 0) > 0),
            "signed_in_at_stop": len(signed_in_at_stop),
            "orders_after": sum(after[a]["open_orders"] for a in addresses if a in after),
            "positions_after": sum(after[a]["positions"] for a in addresses if a in after),
            "left": {a: v for a, v in left.items() if v["open_orders"] or v["positions"]},
            "log": log,
            "fills": fills,
            "stop_time": stop_at,
            "disturbances": disturbances.counts,
            "control_errors": disturbances.errors,
            "revoked": disturbances.revoked,
            "runner_hours": runner_hours,
            "log_dir_bytes": sum(os.path.getsize(os.path.join(log_dir, f)) for f in os.listdir(log_dir)),
            "stdout_bytes": os.path.getsize(stdout_path),
            "stderr_bytes": os.path.getsize(stderr_path),
            "stderr_401": count_in_file(stderr_path, "HTTP错误: 401".encode()),
        })
    finally:
        if runner.poll() is None:
            runner.kill()
            runner.wait()
        sandbox.stop()
    return result


def count_in_file(path, needle):
    count = 0
    with open(path, "rb") as lines:
        for line in lines:
            count += needle in line
    return count


# ------------------------------------------------------------------- report


def verdict(passed):
    return "PASS" if passed else "FAIL"


def report(result, options):
    count = options.accounts
    minutes = options.minutes
    rows = []

    def row(figure, value, goal="", passed=None):
        rows.append((figure, value, goal, "" if passed is None else verdict(passed)))

    # Resources: the first sample is taken once every account quotes.
    for name in ("runner", "sandbox"):
        points = result["samples"][name]
        if not points:
            continue
        first, last = points[0][1], points[-1][1]
        hours = result["window_seconds"] / 3600
        # The slope leaves out the first minutes (or quarter), while caches
        # and pools fill once.
        settled = [(t, s) for t, s in points if t >= min(options.settle, result["window_seconds"] / 4)]
        rss_slope = slope_per_hour([(t, s["rss_mb"]) for t, s in settled])
        fd_slope = slope_per_hour([(t, s["fds"]) for t, s in settled])
        # Noise: what sampling shows anyway (allocator pages, connections
        # being replaced after a dropped one); growth over the run beyond it fails.
        rss_noise = max(2.0, 0.05 * first["rss_mb"])
        fd_noise = max(4.0, 0.02 * first["fds"])
        row(f"{name} RSS MB start / end", f"{first['rss_mb']:.1f} / {last['rss_mb']:.1f}")
        # The sandbox keeps a request log and every account's recent closed
        # orders up to fixed bounds, so it grows by design until they are full.
        judged = name == "runner"
        row(f"{name} RSS slope MB/h", f"{rss_slope:+.1f} (over the run {rss_slope * hours:+.1f})",
            f"growth over the run < {rss_noise:.1f} MB" if judged else "none (bounded stores filling)",
            rss_slope * hours < rss_noise if judged else None)
        row(f"{name} descriptors start / end", f"{first['fds']} / {last['fds']}")
        row(f"{name} descriptors slope /h", f"{fd_slope:+.1f} (over the run {fd_slope * hours:+.1f})",
            f"growth over the run < {fd_noise:.0f}", fd_slope * hours < fd_noise)
        row(f"{name} threads start / end / max",
            f"{first['threads']} / {last['threads']} / {max(s['threads'] for _, s in points)}")

    log = result["log"]
    names = [f"demo-{i}" for i in range(1, count + 1)]
    row("accounts logged in", f"{len(log.logged_in)} / {count}", f"{count}", len(log.logged_in) == count)
    row("accounts running at the end (requests with a live token in the last 30 s)",
        f"{result['running_at_stop']} / {count}", f"{count}", result["running_at_stop"] == count)
    row("accounts signed in at the end (last renewal valid, none failing)",
        f"{result['signed_in_at_stop']} / {count}", f"{count}", result["signed_in_at_stop"] == count)

    renewals = [log.account(n)["renewals"] for n in names]
    wanted = max(1, int(25 * minutes / 30))
    row("renewals per account min / median / max",
        f"{min(renewals)} / {statistics.median(renewals):g} / {max(renewals)}",
        f">= {wanted}" + ("" if minutes == 30 else f" (25 scaled to {minutes:g} min)"), min(renewals) >= wanted)
    row("renewal failures (user log)", f"{sum(log.account(n)['renewal_failures'] for n in names)}")

    fills = result["fills"]
    durations, open_at_end = [], 0
    worst = (None, 0.0)
    for address in result["addresses"]:
        for opened, seconds in fills.episodes(address, result["stop_time"]):
            if seconds is None:
                open_at_end += 1
                continue
            durations.append(seconds)
            if seconds > worst[1]:
                worst = (address, seconds)
    quote_fills = fills.quote_fills()
    row("quote fills (sandbox)", f"{quote_fills}", "> 0", quote_fills > 0)
    row("hedges logged (\"✅ 平仓完成\")", f"{sum(log.account(n)['hedges'] for n in names)}")
    if durations:
        median, longest = statistics.median(durations), max(durations)
        row("fill → flat median / max s", f"{median:.1f} / {longest:.1f}", "median < 5, max <= 70",
            median < 5 and longest <= 70)
        row("fill → flat over 70 s", f"{sum(d > 70 for d in durations)} of {len(durations)}")
    else:
        row("fill → flat median / max s", "no fill", "median < 5, max <= 70", False)
    row("positions still open at the stop (fills not yet flat)", f"{open_at_end}")

    errors_401 = sum(log.account(n)["errors_401"] for n in names)
    row("401 answers the runner saw (diagnostic log)", f"{result['stderr_401']}")
    row("401 errors that reached the engine (user log)", f"{errors_401} in "
        f"{sum(1 for n in names if log.account(n)['errors_401'])} accounts")
    row("token revocations injected", f"{result['disturbances']['token revocations']} "
        f"({len(result['revoked'])} accounts)")

    hours = result["runner_hours"]
    account_hours = count * hours
    per_account = [log.account(n)["bytes"] / hours / 1024 for n in names]
    row("user log KB per account-hour (--log-dir files)", f"{result['log_dir_bytes'] / account_hours / 1024:.0f}")
    row("  of it an account's own lines, min / median / max KB/h",
        f"{min(per_account):.0f} / {statistics.median(per_account):.0f} / {max(per_account):.0f}")
    row("diagnostic log KB per account-hour (standard error)", f"{result['stderr_bytes'] / account_hours / 1024:.0f}")

    row("orders after stop", f"{result['orders_after']}", "0", result["orders_after"] == 0)
    row("positions after stop", f"{result['positions_after']}", "0", result["positions_after"] == 0)
    row("stop took s", f"{result['stop_seconds']:.1f}")
    row("runner exit code", f"{result['exit_code']}", "0", result["exit_code"] == 0)

    lines = ["| figure | value | goal | |", "|---|---|---|---|"]
    lines += [f"| {figure} | {value} | {goal} | {mark} |" for figure, value, goal, mark in rows]
    disturbed = ", ".join(f"{name} {n}" for name, n in result["disturbances"].items())
    lines.append("")
    lines.append(f"Disturbances: {disturbed}; failed control calls {result['control_errors']}.")
    quoting = result.get("quoting_after")
    lines.append(f"All accounts quoting after {quoting:.1f} s; measured window {result['window_seconds'] / 60:.1f} min."
                 if quoting is not None else "Not every account quoted before the window began.")
    failed = [figure for figure, _, _, mark in rows if mark == "FAIL"]
    lines.append("Verdict: " + ("PASS" if not failed else "FAIL (" + "; ".join(failed) + ")"))
    if worst[0]:
        lines.append(f"Longest fill → flat: {worst[1]:.1f} s, account {worst[0]}.")
    for address, account in list(result["left"].items())[:5]:
        lines.append(f"Left after stop: {address}: {len(account['open_orders'])} orders, "
                     f"{len(account['positions'])} positions")
    return "\n".join(lines), not failed


def machine_line():
    memory = ""
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith(("MemTotal", "MemAvailable")):
                    key, value = line.split(":")
                    memory += f"{key} {int(value.split()[0]) / 1048576:.1f} GiB, "
    except OSError:
        pass
    return (f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {len(os.sched_getaffinity(0))} cores (nproc), "
            f"{memory}Linux {os.uname().release}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--accounts", type=int, default=100)
    parser.add_argument("--minutes", type=float, default=30.0, help="length of the measured window")
    parser.add_argument("--quick", action="store_true", help="a 5-minute window")
    parser.add_argument("--out", help="also write the markdown table to this file")
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--token-seconds", type=int, default=60)
    parser.add_argument("--sample", type=float, default=10.0, help="seconds between samples")
    parser.add_argument("--jump-every", type=float, default=120.0, help="seconds between price jumps")
    parser.add_argument("--jump-bps", type=float, default=8.0, help="size of a jump (quotes rest 5 bps away)")
    parser.add_argument("--fault-every", type=float, default=5.0, help="seconds between injected faults")
    parser.add_argument("--revoke-every", type=float, default=15.0,
                        help="seconds between revocations of one account's tokens")
    parser.add_argument("--renew-backoff", type=float, default=5.0,
                        help="first wait after a failed renewal (the program's default is 30 s, for 7-day tokens)")
    parser.add_argument("--jump-quiet", type=float, default=80.0, help="no jump in the window's last seconds")
    parser.add_argument("--fault-quiet", type=float, default=100.0, help="no fault in the window's last seconds")
    parser.add_argument("--settle", type=float, default=120.0,
                        help="seconds at the window's start left out of the RSS and descriptor slopes")
    parser.add_argument("--quote-deadline", type=float, default=180.0)
    parser.add_argument("--stop-wait", type=float, default=120.0)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder with the runner's logs")
    options = parser.parse_args()
    if options.quick:
        options.minutes = 5.0

    result = soak(options)
    table, passed = report(result, options)
    title = (f"Soak, {options.accounts} accounts × {options.minutes:g} min"
             f"{' (quick run)' if options.quick else ''}, tokens of {options.token_seconds} s, renewal back-off "
             f"{options.renew_backoff:g} s: {machine_line()}")
    text = f"{title}\n\n{table}\n"
    print(text)
    if options.out:
        with open(options.out, "w") as out:
            out.write(text)
        with open(options.out + ".samples.json", "w") as out:  # the curves behind the slopes
            json.dump(result["samples"], out)
    if options.keep:
        print(f"logs kept in {result['folder']}", file=sys.stderr)
    else:
        shutil.rmtree(result["folder"], ignore_errors=True)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
