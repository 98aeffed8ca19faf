#!/usr/bin/env python3
"""Measures the launcher and the connection program against baselines doing only the unavoidable
work, and writes the figures as a table.

Every figure is a ratio taken pairwise in one run, ours then the baseline, alternating, and the median
of the pairs is reported, so that what the machine does meanwhile cancels out. Pairs are added until
the median is known to within the spread asked for (the half-width of its 95% confidence interval,
which holds whatever the pairs' distribution), or until the most pairs allowed; each figure is printed
with that spread and the number of pairs it took. A pair of starts takes a few milliseconds, so the
start figures are taken to within a third of that spread: at the spread asked for, their median
would move from run to run by as much as a step of the start-up work does.

Usage: run_benchmarks.py [--windows] [--spread S] [--most N] [--against OTHER] BUILD_FOLDER [PAIRS]
  PAIRS       the fewest pairs of a figure (default 20)
  --spread S  the spread wanted, as a ratio (default 0.03; the start figures a third of it)
  --most N    the most pairs of a figure (default 2000; 200 under Wine)
  --against OTHER  a second build folder whose programs take the baselines' place: the figures then
              tell what the difference between the two builds costs, and none is held to a target

With --windows the folder holds the Windows build, and every program runs under Wine in a prefix of
the benchmarks' own; times are then taken inside Wine, by the Windows twins of the baselines.
"""
import atexit
import json
import math
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from typical import TYPICAL

args = sys.argv[1:]
options = {"--windows": False, "--spread": 0.03, "--most": None, "--against": None}
while args and args[0] in options:
    name = args.pop(0)
    options[name] = True if name == "--windows" else args.pop(0) if name == "--against" else float(args.pop(0))
windows = options["--windows"]
spread_wanted = options["--spread"]
start_spread_wanted = spread_wanted / 3
most_pairs = int(options["--most"] or (200 if windows else 2000))
build = os.path.abspath(args[0])
least_pairs = int(args[1]) if len(args) > 1 else 20
bin_dir = os.path.join(build, "bin")
against_bin = os.path.join(os.path.abspath(options["--against"]), "bin") if options["--against"] else None
bench_dir = os.path.join(build, "bench")
work = tempfile.mkdtemp(prefix="telvio-bench-")
atexit.register(shutil.rmtree, work, True)



def output(argv, env=None):
    """What a program writes to its standard output. It goes through a file, not a pipe: Wine's service
    programs inherit the output they were started with and would hold a pipe open long after. A program
    that fails ends the run with what it wrote to its standard error."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(argv, env=env or host.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=600).returncode
        if code != 0:
            err.seek(0)
            sys.exit("bench: %s ended with exit code %d\n%s" % (" ".join(argv), code,
                                                                 err.read().decode(errors="replace")))
        out.seek(0)
        return out.read().decode()


class Linux:
    """The Linux build, run natively; its registry is a folder of files."""
    name = "Linux build"
    connect_messages = 10000
    launch_messages = 1000

    def __init__(self):
        self.env = dict(os.environ, TELVIO_REGISTRY=work, TELVIO_SESSION_JOURNAL=os.path.join(work, "journal"))

    def program(self, folder, name):
        return os.path.join(folder, name)

    def command(self, program):
        return [program]

    def path(self, path):
        return path

    def set_client(self, client):
        with open(os.path.join(work, "machine.reg"), "w") as f:
            f.write('Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n'
                    '"Client"="%s"\n' % client)

    def finish(self):
        pass


class Wine(Linux):
    """The Windows build under Wine, in a prefix made for the benchmarks and kept in the build."""
    name = "Windows build under Wine"
    # Every message and every process start costs far more under Wine; fewer keep a run short.
    connect_messages = 2000
    launch_messages = 50

    def __init__(self):
        prefix = os.path.join(bench_dir, "wineprefix")
        # WINEPATH: the baseline of the connection program finds the session library where ours does.
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEPATH=self.path(bin_dir),
                        TELVIO_SESSION_JOURNAL=self.path(os.path.join(work, "journal")))
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            os.makedirs(prefix, exist_ok=True)
            output(["wineboot", "-i"], dict(self.env, WINEDLLOVERRIDES="mscoree=;mshtml="))
            subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        # One server for the whole run, so that no measured start pays for starting Wine's own (it
        # fails harmlessly when one is running already).
        subprocess.run(["wineserver", "-p"], env=self.env, stderr=subprocess.DEVNULL)

    def program(self, folder, name):
        return os.path.join(folder, {"ostrel": "Ostrel", "quindle": "Quindle"}.get(name, name) + ".exe")

    def command(self, program):
        return ["wine", program]

    def path(self, path):
        return "Z:" + path.replace("/", "\\")

    def set_client(self, client):
        # In the 32-bit view, where the programs read it.
        output(["wine", "reg", "add", "HKLM\\SOFTWARE\\Morvane\\Telvio", "/v", "Client", "/t", "REG_SZ", "/d", client,
                "/reg:32", "/f"], self.env)

    def finish(self):
        subprocess.run(["wineserver", "-k"], env=self.env)


host = Wine() if windows else Linux()


def bench_program(name):
    return host.program(bench_dir, name)


def timed_run(program, words):
    """Wall time and peak resident size (KiB) of one run of a program, as the measure program tells them."""
    out = output(host.command(bench_program("measure")) + [host.path(program)] + words).split()
    return float(out[0]), int(out[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def spread(ratios):
    """Half the width of the 95% confidence interval of the median of `ratios`, from their order
    statistics: it assumes nothing of their distribution."""
    ordered = sorted(ratios)
    n = len(ordered)
    low = max(0, math.floor(n / 2 - 0.98 * math.sqrt(n)))
    high = min(n - 1, math.ceil(n / 2 + 0.98 * math.sqrt(n)))
    return (ordered[high] - ordered[low]) / 2


def alternate(ours, baseline, ratio, wanted=spread_wanted):
    """Runs ours and the baseline alternately, each giving a number, until the median of ratio(ours,
    baseline) over the pairs is known to within the spread wanted. Gives the pairs and that spread."""
    results = []
    while True:
        for _ in range(least_pairs):
            results.append((ours(), baseline()))
        reached = spread([ratio(a, b) for a, b in results])
        if reached <= wanted or len(results) >= most_pairs:
            return results, reached


def slower(a, b):
    return a / b


def faster(a, b):
    return b / a


def ratio_cells(results, reached, ratio):
    return ("%.2f" % statistics.median(ratio(a, b) for a, b in results), "±%.3f" % reached, "%d" % len(results))


def medians(results):
    return statistics.median(a for a, _ in results), statistics.median(b for _, b in results)


def target(text):
    """A figure's target, or none when two builds of ours are compared."""
    return "" if against_bin else text


def start_figure(label, ours, baseline):
    """The start-up time of `ours` against `baseline` with the typical command line; gives the table
    row and the medians of their peak resident sizes."""
    runs, reached = alternate(lambda: timed_run(ours, TYPICAL), lambda: timed_run(baseline, TYPICAL),
                              lambda a, b: slower(a[0], b[0]), start_spread_wanted)
    times = [(a[0], b[0]) for a, b in runs]
    ours_ms, base_ms = medians(times)
    row = (label, "%.2f ms" % (ours_ms * 1e3), "%.2f ms" % (base_ms * 1e3)) + ratio_cells(times, reached, slower) + (
        target("at most 1.15"),)
    return row, (statistics.median(a[1] for a, _ in runs), statistics.median(b[1] for _, b in runs))


def words_handed_on(start):
    """The words the native client was started with after its path, by start(env), which starts it
    once with that environment."""
    path = os.path.join(work, "words")
    if os.path.exists(path):
        os.remove(path)
    start(dict(host.env, TELVIO_BENCH_WORDS=host.path(path)))
    deadline = time.time() + 60
    while not os.path.exists(path):
        if time.time() > deadline:
            sys.exit("bench: the native client did not tell the words it was started with")
        time.sleep(0.01)
    with open(path) as f:
        return f.read().splitlines()


def launch_words(launcher):
    """The words the launcher hands the native client for the typical command line. A launcher that
    cannot find the program to start would be measured ending early: each must start it, which its
    exit code 1 tells."""
    def start(env):
        code = subprocess.run(host.command(launcher) + TYPICAL, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600).returncode
        if code != 1:
            sys.exit("bench: %s did not start the program that \"Client\" names (exit code %d)" % (launcher, code))
    return words_handed_on(start)


def check_same_words(figure, ours, baseline):
    """A baseline must hand the native client what ours does, or it would be measured doing less."""
    if ours != baseline:
        sys.exit("bench: %s: the baseline starts the native client with %s, ours with %s" % (figure, baseline, ours))


rows = []
exit_at_once = bench_program("exit_at_once")
host.set_client(host.path(exit_at_once))
ostrel = host.program(bin_dir, "ostrel")
quindle = host.program(bin_dir, "quindle")
if against_bin:
    baseline_launcher = host.program(against_bin, "ostrel")
    baseline_session = host.program(against_bin, "quindle")
else:
    baseline_launcher = bench_program("baseline_launch")
    baseline_session = bench_program("baseline_session")
check_same_words("launch overhead", launch_words(ostrel), launch_words(baseline_launcher))

# Launch overhead and peak memory of the launcher.
row, memory_launcher = start_figure("launch overhead", ostrel, baseline_launcher)
rows.append(row)

# Session start and peak memory of the connection program.
row, memory_session = start_figure("session start", quindle, baseline_session)
rows.append(row)


def channel_time(server_argv, count, message, log_path=None, env=None, errors_kept=False):
    """Seconds the client takes for `count` messages against the server started by server_argv, in
    the environment given or the host's. The server's standard error goes to log_path, or is kept
    to be told if the client fails (a baseline writes there only why it failed), or is dropped."""
    port = free_port()
    argv = [a.replace("PORT", str(port)) for a in server_argv]
    log = open(log_path, "ab") if log_path else tempfile.TemporaryFile() if errors_kept else subprocess.DEVNULL
    # Under Wine the launcher's debugger output reaches its standard error only when asked for.
    env = env or host.env
    if windows and log_path:
        env = dict(env, WINEDEBUG="-all,+debugstr")
    server = subprocess.Popen(argv, env=env, stderr=log)
    try:
        return float(output(host.command(bench_program("channel_client")) + [str(port), str(count), message]))
    except SystemExit as failed:
        # A client that fails mostly tells of its server: what the server said goes with it.
        server.wait(timeout=60)
        told = ""
        if errors_kept:
            log.seek(0)
            told = log.read().decode(errors="replace")
        sys.exit("%s\nits server %s ended with exit code %s\n%s" % (failed.code, " ".join(argv), server.returncode, told))
    finally:
        server.wait(timeout=60)
        if log is not subprocess.DEVNULL:
            log.close()


# Channel round trip: connect messages over one connection, the launcher logging to a file.
connect = "<connect>ping</connect>"
count = host.connect_messages
launcher_log = os.path.join(work, "launcher.log")
serving = ["-dc", "-nostart", "-socketport", "PORT"]
serve = host.command(ostrel) + serving
if against_bin:
    # The other build's launcher serves as ours does, with a log of its own.
    echo = host.command(host.program(against_bin, "ostrel")) + serving
    echo_launches = echo + ["-u", "bob"]
    echo_output = {"log_path": os.path.join(work, "other-launcher.log")}
else:
    echo = host.command(bench_program("echo_server")) + ["PORT"]
    echo_launches = echo + ["--launch", "-u", "bob"]
    echo_output = {"errors_kept": True}
runs, reached = alternate(lambda: channel_time(serve, count, connect, launcher_log),
                          lambda: channel_time(echo, count, connect, **echo_output), faster)
ours_s, base_s = medians(runs)
rows.append(("channel round trip (%d messages)" % count, "%.0f msg/s" % (count / ours_s),
             "%.0f msg/s" % (count / base_s)) + ratio_cells(runs, reached, faster) + (target("at least 0.8"),))

# Launches over the channel: launch messages against an echo server that, for every message, reads
# its query into an option set, reads "Client" from the registry and starts that program with the
# options' words before echoing it, as the launch baseline does for its command line.
launch = "<launch>bench?host=srv1&application=calc</launch>"
count = host.launch_messages
# Both serve with their own option "-u bob", which every launch hands on after the message's own.
serve_launches = serve + ["-u", "bob"]
check_same_words("launches over the channel",
                 words_handed_on(lambda env: channel_time(serve_launches, 1, launch, env=env)),
                 words_handed_on(lambda env: channel_time(echo_launches, 1, launch, env=env, errors_kept=True)))
runs, reached = alternate(lambda: channel_time(serve_launches, count, launch),
                          lambda: channel_time(echo_launches, count, launch, errors_kept=True), slower)
ours_s, base_s = medians(runs)
rows.append(("launches over the channel (%d)" % count, "%.0f us/launch" % (ours_s / count * 1e6),
             "%.0f us/launch" % (base_s / count * 1e6)) + ratio_cells(runs, reached, slower) + (target("at most 1.15"),))

# Parse scaling: time per KiB at 32 KiB against 1 KiB. Google Benchmark is there for the Linux build only.
parse_benchmark = os.path.join(bench_dir, "parse_benchmark")
if os.path.exists(parse_benchmark) and not against_bin:
    # Each iteration frees all it took. Left to itself the C library would hand the larger cases'
    # memory back to the system after every one and fault it in again, a cost a program parsing its
    # command line once pays once; so the heap keeps its memory here, as in a process that runs on.
    heap_kept = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.trim_threshold=268435456:"
                                               "glibc.malloc.mmap_threshold=268435456")
    parse = subprocess.run([parse_benchmark, "--benchmark_format=json", "--benchmark_repetitions=%d" % least_pairs,
                            "--benchmark_report_aggregates_only=true"], env=heap_kept, capture_output=True,
                           text=True, check=True)
    per_kib = {}
    for b in json.loads(parse.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            size = int(b["run_name"].split("/")[1])
            per_kib[size] = b["cpu_time"] / size  # ns per KiB
    rows.append(("parse scaling", "%.1f us/KiB at 32 KiB" % (per_kib[32] / 1e3),
                 "%.1f us/KiB at 1 KiB" % (per_kib[1] / 1e3), "%.2f" % (per_kib[32] / per_kib[1]), "", "",
                 "at most 1.5"))

# Peak resident size, in MiB above the baseline.
for label, (ours_kib, base_kib) in (("memory, launcher", memory_launcher),
                                    ("memory, connection program", memory_session)):
    rows.append((label, "%.1f MiB" % (ours_kib / 1024), "%.1f MiB" % (base_kib / 1024),
                 "%+.1f MiB" % ((ours_kib - base_kib) / 1024), "", "", target("at most +2 MiB")))

host.finish()
table = ["| figure | ours | baseline | ratio | spread | pairs | target |", "|---|---|---|---|---|---|---|"]
table += ["| %s |" % " | ".join(row) for row in rows]
text = "\n".join(table) + "\n\n%s, medians of at least %d pairs, spread wanted ±%.3f (starts ±%.3f); %s\n" % (
    host.name, least_pairs, spread_wanted, start_spread_wanted, time.strftime("%Y-%m-%d"))
os.makedirs(bench_dir, exist_ok=True)
with open(os.path.join(bench_dir, "results.md"), "w") as f:
    f.write(text)
print(text)
