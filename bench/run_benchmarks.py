#!/usr/bin/env python3
"""Measures the launcher and the connection program against baselines doing only the unavoidable
work, and writes the figures as a table.

Every figure is a ratio taken pairwise in one run, ours then the baseline, alternating, and the median
of the pairs is reported, so that what the machine does meanwhile cancels out.

Usage: run_benchmarks.py BUILD_FOLDER [PAIRS]
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
bin_dir = os.path.join(build, "bin")
bench_dir = os.path.join(build, "bench")
work = tempfile.mkdtemp(prefix="telvio-bench-")

TYPICAL = ["-h", "host1.example.com", "-u", "john", "-p", "s3cret", "-a", "calc", "-r", "/n report.txt",
           "-c", "-mm", "-bc", "-st", "-lz"]


def write_registry(client):
    with open(os.path.join(work, "machine.reg"), "w") as f:
        f.write('Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n'
                '"Client"="%s"\n' % client)


ENV = dict(os.environ, TELVIO_REGISTRY=work, TELVIO_SESSION_JOURNAL=os.path.join(work, "journal"))


def timed_run(argv):
    """Wall time and peak resident size (KiB) of one run of a program, as bench/measure.c tells them."""
    out = subprocess.run([os.path.join(bench_dir, "measure")] + argv, env=ENV, capture_output=True, text=True,
                         check=True).stdout.split()
    return float(out[0]), int(out[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def alternate(ours, baseline):
    """Runs ours and the baseline alternately; each returns a number (smaller is better)."""
    results = []
    for _ in range(pairs):
        a = ours()
        b = baseline()
        results.append((a, b))
    return results


def median_ratio(results):
    return statistics.median(a / b for a, b in results)


def medians(results):
    return statistics.median(a for a, _ in results), statistics.median(b for _, b in results)


rows = []
exit_at_once = os.path.join(bench_dir, "exit_at_once")

# Launch overhead and peak memory of the launcher.
write_registry(exit_at_once)
ostrel = os.path.join(bin_dir, "ostrel")
baseline_launch = os.path.join(bench_dir, "baseline_launch")
runs = alternate(lambda: timed_run([ostrel] + TYPICAL), lambda: timed_run([baseline_launch] + TYPICAL))
times = [(a[0], b[0]) for a, b in runs]
ours_ms, base_ms = medians(times)
rows.append(("launch overhead", "%.2f ms" % (ours_ms * 1e3), "%.2f ms" % (base_ms * 1e3),
             "%.2f" % median_ratio(times), "at most 1.2"))
memory_launcher = (statistics.median(a[1] for a, _ in runs), statistics.median(b[1] for _, b in runs))

# Session start and peak memory of the connection program.
quindle = os.path.join(bin_dir, "quindle")
baseline_session = os.path.join(bench_dir, "baseline_session")
memory_session = None
if os.path.exists(quindle) and os.path.exists(baseline_session):
    runs = alternate(lambda: timed_run([quindle] + TYPICAL), lambda: timed_run([baseline_session] + TYPICAL))
    times = [(a[0], b[0]) for a, b in runs]
    ours_ms, base_ms = medians(times)
    rows.append(("session start", "%.2f ms" % (ours_ms * 1e3), "%.2f ms" % (base_ms * 1e3),
                 "%.2f" % median_ratio(times), "at most 1.2"))
    memory_session = (statistics.median(a[1] for a, _ in runs), statistics.median(b[1] for _, b in runs))


def channel_time(server_argv, count, message, log_path=None):
    """Seconds the client takes for `count` messages against the server started by server_argv."""
    port = free_port()
    argv = [a.replace("PORT", str(port)) for a in server_argv]
    log = open(log_path, "ab") if log_path else subprocess.DEVNULL
    server = subprocess.Popen(argv, env=ENV, stderr=log)
    try:
        client = subprocess.run([os.path.join(bench_dir, "channel_client"), str(port), str(count), message],
                                env=ENV, capture_output=True, text=True, timeout=300, check=True)
        return float(client.stdout)
    finally:
        server.wait(timeout=60)
        if log_path:
            log.close()


# Channel round trip: 10,000 connect messages, the launcher logging to a file.
connect = "<connect>ping</connect>"
launcher_log = os.path.join(work, "launcher.log")
runs = alternate(lambda: channel_time([ostrel, "-dc", "-nostart", "-socketport", "PORT"], 10000, connect, launcher_log),
                 lambda: channel_time([os.path.join(bench_dir, "echo_server"), "PORT"], 10000, connect))
ours_s, base_s = medians(runs)
rows.append(("channel round trip", "%.0f msg/s" % (10000 / ours_s), "%.0f msg/s" % (10000 / base_s),
             "%.2f" % statistics.median(b / a for a, b in runs), "at least 0.8"))

# Launches over the channel: 1,000 launch messages against spawning the same program 1,000 times.
launch = "<launch>bench?host=srv1&application=calc</launch>"
runs = alternate(lambda: channel_time([ostrel, "-dc", "-nostart", "-socketport", "PORT", "-u", "bob"], 1000, launch),
                 lambda: float(subprocess.run([os.path.join(bench_dir, "spawn_loop"), "1000", exit_at_once],
                                              capture_output=True, text=True, check=True).stdout))
ours_s, base_s = medians(runs)
rows.append(("launches over the channel", "%.0f us/launch" % (ours_s * 1e3), "%.0f us/launch" % (base_s * 1e3),
             "%.2f" % median_ratio(runs), "at most 1.2"))

# Parse scaling: time per KiB at 32 KiB against 1 KiB.
parse = subprocess.run([os.path.join(bench_dir, "parse_benchmark"), "--benchmark_format=json",
                        "--benchmark_repetitions=%d" % pairs, "--benchmark_report_aggregates_only=true"],
                       capture_output=True, text=True, check=True)
per_kib = {}
for b in json.loads(parse.stdout)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        size = int(b["run_name"].split("/")[1])
        per_kib[size] = b["cpu_time"] / size  # ns per KiB
rows.append(("parse scaling", "%.1f us/KiB at 32 KiB" % (per_kib[32] / 1e3), "%.1f us/KiB at 1 KiB" % (per_kib[1] / 1e3),
             "%.2f" % (per_kib[32] / per_kib[1]), "at most 1.5"))

# Peak resident size, in MiB above the baseline.
rows.append(("memory, launcher", "%.1f MiB" % (memory_launcher[0] / 1024), "%.1f MiB" % (memory_launcher[1] / 1024),
             "%+.1f MiB" % ((memory_launcher[0] - memory_launcher[1]) / 1024), "at most +2 MiB"))
if memory_session:
    rows.append(("memory, connection program", "%.1f MiB" % (memory_session[0] / 1024),
                 "%.1f MiB" % (memory_session[1] / 1024),
                 "%+.1f MiB" % ((memory_session[0] - memory_session[1]) / 1024), "at most +2 MiB"))

table = ["| figure | ours | baseline | ratio | target |", "|---|---|---|---|---|"]
table += ["| %s |" % " | ".join(row) for row in rows]
text = "\n".join(table) + "\n\n%d pairs each, medians; %s\n" % (pairs, time.strftime("%Y-%m-%d"))
os.makedirs(os.path.join(build, "bench"), exist_ok=True)
with open(os.path.join(build, "bench", "results.md"), "w") as f:
    f.write(text)
print(text)
