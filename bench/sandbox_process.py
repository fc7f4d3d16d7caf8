"""What the benchmark scripts share: sandbox_exchange started as a process of
its own, and a process's figures read from /proc."""
import os
import signal
import ssl
import subprocess
import threading


def read_status(pid):
    """The fields of /proc/<pid>/status, by name."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


class SandboxProcess:
    """sandbox_exchange as its own process: its origins, its CA (in `folder`)
    and the TLS context that trusts it. `extra_args` go to its command line.
    The exchange's rate limits are off unless `rate_limits` is set, so that
    the figures stay those of the program alone."""

    def __init__(self, build, folder, token, seed, extra_args=(), rate_limits=False):
        self.token = token
        self.ca = os.path.join(folder, "ca.pem")
        limits = [] if rate_limits else ["--no-rate-limits"]
        self.process = subprocess.Popen(
            [os.path.join(build, "app/sandbox_exchange"), "--ca-file", self.ca, "--control-token", token,
             "--seed", str(seed), *limits, *extra_args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.perps = self.offchain = None
        for line in self.process.stdout:
            if "CAMPAIGN_DESK_PERPS_ORIGIN=" in line:
                self.perps = line.split("=", 1)[1].strip()
            if "CAMPAIGN_DESK_OFFCHAIN_ORIGIN=" in line:
                self.offchain = line.split("=", 1)[1].strip()
            if self.perps and self.offchain:
                break
        if not (self.perps and self.offchain):
            raise RuntimeError("sandbox_exchange did not print its origins")
        # Keep reading its output so that it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()
        self.context = ssl.create_default_context(cafile=self.ca)

    def client_environment(self):
        """The environment that points campaign_desk at this sandbox."""
        return dict(os.environ, CAMPAIGN_DESK_PERPS_ORIGIN=self.perps, CAMPAIGN_DESK_OFFCHAIN_ORIGIN=self.offchain,
                    CAMPAIGN_DESK_CA_FILE=self.ca)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)
