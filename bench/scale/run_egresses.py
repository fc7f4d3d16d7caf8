#!/usr/bin/env python3
"""Request budget benchmark: N sandbox accounts spread over E egresses against
one sandbox_exchange process that enforces the exchange's limits.

An egress is a microsocks proxy whose outgoing connections leave from a loopback
address of its own (127.0.0.2, 127.0.0.3, ...), so that the sandbox counts each
as its own source IP; with --egresses 0 every account goes the direct route
(127.0.0.1). The accounts are fresh sandbox wallets in a temporary accounts file
(`campaign_desk accounts add --sandbox-wallet`), run with
`campaign_desk --headless --accounts all`.

It waits until every account has rested both quotes, reads the sandbox's
`/sandbox/rate_limits` and the runner's `/metrics`, waits --sample seconds,
reads both again, then stops the runner with SIGINT and asks the sandbox what
is left. Prints requests per account-second (accepted, from the sandbox), the
refusals, the two-sided share and points per account-hour (from /metrics), the
stop time, the exit code and the orders left. All traffic stays on 127.0.0.0/8;
a run takes at most quote-deadline + sample + stop-timeout + about 30 s.

    bench/scale/run_egresses.py --accounts 300 --egresses 8 [--sample 120]
        [--quote-deadline 300] [--settings FILE] [--build build/default]
"""
import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from sandbox_process import SandboxProcess  # noqa: E402


def free_port(host="127.0.0.1"):
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def wait_listening(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


class Sandbox(SandboxProcess):
    def __init__(self, build, seed, volatility):
        super().__init__(build, tempfile.mkdtemp(prefix="egress-sandbox-"), "egress-" + os.urandom(8).hex(), seed,
                         extra_args=["--volatility", str(volatility)], rate_limits=True)

    def control(self, path):
        request = urllib.request.Request(self.perps + "/sandbox/" + path,
                                         headers={"X-Sandbox-Control-Token": self.token})
        with urllib.request.urlopen(request, context=self.context, timeout=30) as answer:
            return json.load(answer)


def start_proxies(count):
    """count microsocks on 127.0.0.1, the n-th leaving from 127.0.0.(n+2)."""
    proxies = []
    for index in range(count):
        port = free_port()
        outgoing = f"127.0.0.{index + 2}"
        process = subprocess.Popen(["microsocks", "-i", "127.0.0.1", "-p", str(port), "-b", outgoing],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proxies.append({"process": process, "url": f"socks5://127.0.0.1:{port}", "outgoing": outgoing})
        wait_listening(port)
    return proxies


def make_accounts(build, data_dir, count, proxies, environment):
    """count fresh sandbox wallets, dealt round-robin over the proxies; returns
    their addresses (lower case)."""
    addresses = []
    for index in range(count):
        command = [os.path.join(build, "app/campaign_desk"), "accounts", "add", "--sandbox-wallet",
                   "--name", f"acct-{index:03d}", "--data-dir", data_dir]
        if proxies:
            proxy_file = os.path.join(data_dir, f"proxy-{index % len(proxies)}")
            if not os.path.exists(proxy_file):
                with open(os.open(proxy_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
                    out.write(proxies[index % len(proxies)]["url"] + "\n")
            command += ["--proxy-file", proxy_file]
        answer = subprocess.run(command, env=environment, capture_output=True, text=True, check=True)
        match = re.search(r"0x[0-9a-fA-F]{40}", answer.stdout)
        addresses.append(match.group(0).lower())
    return addresses


def scrape(port):
    """Sums of the runner's metrics over its accounts."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as answer:
        text = answer.read().decode()
    sums = {}
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name_labels, _, value = line.rpartition(" ")
        name = name_labels.split("{", 1)[0]
        try:
            sums[name] = sums.get(name, 0.0) + float(value)
        except ValueError:
            pass
    return sums


def rewards(state, wanted):
    """The sandbox's maker points (raw) and maker hours, summed over the accounts."""
    mine = [a for a in state["accounts"] if a["address"].lower() in wanted]
    return sum(a["maker_point"] for a in mine), sum(a["maker_hours"] for a in mine)


def totals(report, addresses):
    sources = report.get("sources", {})
    wallets = {key.lower(): value for key, value in report.get("wallets", {}).items()}
    mine = [wallets[a] for a in addresses if a in wallets]
    return {
        "accepted": sum(s["accepted"] for s in sources.values()),
        "refused": sum(s["refused"] for s in sources.values()),
        "refused_per_ip": sum(s.get("refused_per_ip", 0) for s in sources.values()),
        "refused_per_wallet": sum(s.get("refused_per_wallet", 0) for s in sources.values()),
        "wallet_accepted": sum(w["accepted"] for w in mine),
        "per_source": {k: (v["accepted"], v["refused"]) for k, v in sorted(sources.items())},
        "streams": report.get("streams", {}),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--accounts", type=int, default=10)
    parser.add_argument("--egresses", type=int, default=0, help="microsocks proxies (0: the direct route)")
    parser.add_argument("--sample", type=float, default=120.0, help="seconds measured once all quote")
    parser.add_argument("--quote-deadline", type=float, default=300.0)
    parser.add_argument("--stop-timeout", type=float, default=0, help="the runner's --stop-timeout (0: its default)")
    parser.add_argument("--settings", help="strategy settings file for --settings")
    parser.add_argument("--stats-every", type=int, default=0)
    parser.add_argument("--volatility", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--keep-log", help="write the runner's output to this file")
    arguments = parser.parse_args()
    if arguments.egresses > 250:
        parser.error("at most 250 egresses (127.0.0.2 .. 127.0.0.251)")

    sandbox = Sandbox(arguments.build, arguments.seed, arguments.volatility)
    proxies = []
    runner = None
    log = open(arguments.keep_log, "w+b") if arguments.keep_log else tempfile.TemporaryFile()
    try:
        environment = sandbox.client_environment()
        proxies = start_proxies(arguments.egresses)
        data_dir = tempfile.mkdtemp(prefix="egress-accounts-")
        made = time.monotonic()
        addresses = make_accounts(arguments.build, data_dir, arguments.accounts, proxies, environment)
        print(f"{len(addresses)} accounts made in {time.monotonic() - made:.1f} s", file=sys.stderr, flush=True)

        metrics_port = free_port()
        command = [os.path.join(arguments.build, "app/campaign_desk"), "--headless", "--data-dir", data_dir,
                   "--accounts", "all", "--metrics-listen", f"127.0.0.1:{metrics_port}",
                   "--stats-every", str(arguments.stats_every)]
        if arguments.settings:
            command += ["--settings", arguments.settings]
        if arguments.stop_timeout:
            command += ["--stop-timeout", str(arguments.stop_timeout)]
        started = time.monotonic()
        runner = subprocess.Popen(command, env=environment, stdout=log, stderr=subprocess.STDOUT)

        wanted = set(addresses)
        quoted = set()
        quoting_after = None
        last_note = started
        while time.monotonic() - started < arguments.quote_deadline and runner.poll() is None:
            for account in sandbox.control("state")["accounts"]:
                address = account["address"].lower()
                if address in wanted and account["open_orders"] >= 2:
                    quoted.add(address)
            if len(quoted) >= len(wanted):
                quoting_after = time.monotonic() - started
                break
            if time.monotonic() - last_note > 30:
                last_note = time.monotonic()
                print(f"  {time.monotonic() - started:.0f} s: {len(quoted)} of {len(wanted)} have quoted both sides",
                      file=sys.stderr, flush=True)
            time.sleep(1)
        print(f"quoting: {len(quoted)} of {len(wanted)} after {time.monotonic() - started:.1f} s",
              file=sys.stderr, flush=True)

        first_limits = totals(sandbox.control("rate_limits"), addresses)
        first_metrics = scrape(metrics_port)
        first_rewards = rewards(sandbox.control("state"), wanted)
        window_start = time.monotonic()
        while time.monotonic() - window_start < arguments.sample and runner.poll() is None:
            time.sleep(1)
        elapsed = time.monotonic() - window_start
        last_limits = totals(sandbox.control("rate_limits"), addresses)
        last_metrics = scrape(metrics_port)
        last_rewards = rewards(sandbox.control("state"), wanted)

        stop_started = time.monotonic()
        runner.send_signal(signal.SIGINT)
        try:
            runner.wait(timeout=(arguments.stop_timeout or 30) + 120)
        except subprocess.TimeoutExpired:
            runner.kill()
            runner.wait()
        stop_seconds = time.monotonic() - stop_started
        final_limits = totals(sandbox.control("rate_limits"), addresses)
        left = [a for a in sandbox.control("state")["accounts"] if a["address"].lower() in wanted]
        left_orders = sum(a["open_orders"] for a in left)
        left_positions = sum(a["positions"] for a in left)

        log.seek(0)
        output = log.read().decode("utf-8", "replace")
        count = arguments.accounts
        accepted = last_limits["accepted"] - first_limits["accepted"]
        refused = last_limits["refused"] - first_limits["refused"]
        two_sided = (last_metrics.get("campaign_desk_account_two_sided_seconds_total", 0)
                     - first_metrics.get("campaign_desk_account_two_sided_seconds_total", 0))
        points = last_rewards[0] - first_rewards[0]
        maker_hours = last_rewards[1] - first_rewards[1]
        whole_refused = final_limits["refused"]
        whole_accepted = final_limits["accepted"]

        print(f"machine: {os.cpu_count()} cores, {os.uname().sysname} {os.uname().release}")
        print(f"accounts {count}, egresses {arguments.egresses or 'direct'}, settings {arguments.settings or 'defaults'}")
        print(f"all quoted both sides after: {f'{quoting_after:.1f} s' if quoting_after is not None else 'never'}"
              f" ({len(quoted)} of {count})")
        print(f"window {elapsed:.0f} s: accepted {accepted} ({accepted / elapsed:.1f}/s), refused {refused}; "
              f"requests per account-second {accepted / elapsed / count:.3f}; "
              f"per wallet (token requests) {(last_limits['wallet_accepted'] - first_limits['wallet_accepted']) / elapsed / count:.3f}")
        print(f"two-sided share in the window {100 * two_sided / elapsed / count:.1f} % (runner's metrics); "
              f"sandbox maker points {points / 1e6:.1f} in the window, {points / 1e6 / count / (elapsed / 3600):.0f} per "
              f"account-hour (raw / 1e6, as the program shows them); maker hours {maker_hours:.3f} in the window")
        print(f"whole run: accepted {whole_accepted}, refused {whole_refused} "
              f"({100 * whole_refused / max(1, whole_accepted + whole_refused):.2f} %; "
              f"per IP {final_limits['refused_per_ip']}, per wallet {final_limits['refused_per_wallet']})")
        print("per source (accepted, refused):", final_limits["per_source"])
        print("streams:", final_limits["streams"])
        print(f"stop: {stop_seconds:.1f} s, exit code {runner.returncode}, left on the exchange: {left_orders} orders, "
              f"{left_positions} positions")
        print(f"log lines: 429 warnings {output.count('交易所正在拒绝请求')}, recoveries {output.count('交易所已恢复接受请求')}, "
              f"egress over budget {len(re.findall(r'⚠️ 出口', output))}, "
              f"left after stop {output.count('停止后仍有')}, logged in {len(set(re.findall(r'✅ (acct-[0-9]+) 登录成功', output)))}")
        for line in output.splitlines():
            if "⚠️ 出口" in line or "停止后仍有" in line or "未能" in line and "停止" in line:
                print("  " + line)
    finally:
        if runner and runner.poll() is None:
            runner.kill()
            runner.wait()
        for proxy in proxies:
            proxy["process"].terminate()
            proxy["process"].wait(timeout=10)
        sandbox.stop()


if __name__ == "__main__":
    main()
