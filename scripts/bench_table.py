#!/usr/bin/env python3
"""Prints the performance table: for each row, ours / peer and before / peer.

Each benchmark program registers, per row, `Table/<row>/before` (the path as it
was before its fast path), `Table/<row>/ours` (the path the engine runs) and
`Table/<row>/peer` over the same work. Every program runs on one core with its
repetitions interleaved at random, so a round's three figures are taken close
together; the ratio of each round is formed first and the table gives the
median of those ratios and their spread (lowest to highest).

With `--call TONVEL` it also prints the call table: `tonvel call` on the
virtual clock, run whole as a child on the same core, its CPU time (user and
system) and context switches taken from the child's resource usage and given
per second of call, the median of the rounds and their spread; one call
sampled with perf splits the CPU time between the engine, the tool, the waits
and the clock, and the kernel.
`--call-before TONVEL` runs a second tool (a build of the code before a
change) in alternate rounds beside it.
"""
import json
import shutil
import statistics
import os
import subprocess
import sys
import tempfile

# row: (what it measures, the peer, the goal for ours / peer)
ROWS = {
    "g726_encode": ("G.726-32 encode, 160-sample frames", "libavcodec", 0.33),
    "g726_decode": ("G.726-32 decode, 160-sample frames", "libavcodec", 0.30),
    "to_device_48k": ("to the device, 8 kHz -> 48 kHz stereo 16-bit", "soxr LQ, no dither", 1.0),
    "from_device_48k_float": ("from the device, 48 kHz stereo float: the filter",
                              "the recursion's own chain", 1.2),
    "from_device_48k_float_path": ("from the device, 48 kHz stereo float: whole path",
                                   "speexdsp q0", None),
    "from_device_44k_interpolation": ("from the device, 44.1 kHz stereo 16-bit: interpolation",
                                      "share of the whole path", 0.10),
    "jitter": ("jitter path per 20 ms frame", "speexdsp jitter buffer, no copy", 0.5),
    "jitter_copy": ("jitter path per 20 ms frame", "speexdsp jitter buffer, copying", None),
}


def pinned(command):
    """The command on the benchmark's core, where taskset is there to pin it."""
    if shutil.which("taskset"):
        return ["taskset", "-c", os.environ.get("BENCH_CORE", "0")] + command
    return command


def call_command(tool, folder):
    """The call every call figure is taken from, its outputs in `folder`."""
    return [tool, "call", "--duration", str(CALL_SECONDS), "--output", os.path.join(folder, "call")]


def run(program, rounds):
    # The figures go to a file of their own: some programs print tables of
    # their own on standard output.
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "figures.json")
        command = [program, "--benchmark_filter=^Table/", f"--benchmark_repetitions={rounds}",
                   "--benchmark_enable_random_interleaving=true",
                   f"--benchmark_out={out}", "--benchmark_out_format=json"]
        subprocess.run(pinned(command), check=True, stdout=subprocess.DEVNULL)
        if not os.path.exists(out) or os.path.getsize(out) == 0:
            print(f"{program}: no Table/ benchmarks", file=sys.stderr)
            return {}
        with open(out) as f:
            figures = json.load(f)
    times = {}  # (row, kind) -> {round: real time}
    for b in figures.get("benchmarks", []):
        if b.get("run_type") != "iteration":
            continue
        parts = b["run_name"].split("/") if "run_name" in b else b["name"].split("/")
        if len(parts) < 3 or parts[0] != "Table":
            continue
        times.setdefault((parts[1], parts[2]), {})[b.get("repetition_index", 0)] = b["real_time"]
    return times


# The call: what it costs a second of call, and the goal for the whole process.
CALL_SECONDS = 30  # the default call
CALL_GOAL_CPU = 0.012  # s of CPU a second of call: 1.3 x the engine's own share
CALL_ROWS = [
    # (figure, unit, how it is read from a child's resource usage)
    ("CPU, user + system", "s", lambda u: u.ru_utime + u.ru_stime),
    ("CPU, user", "s", lambda u: u.ru_utime),
    ("CPU, system", "s", lambda u: u.ru_stime),
    ("context switches, voluntary", "", lambda u: u.ru_nvcsw),
    ("context switches, involuntary", "", lambda u: u.ru_nivcsw),
]


def run_call(tool, folder):
    """One call's resource usage, the child's own (taskset execs the tool)."""
    child = subprocess.Popen(pinned(call_command(tool, folder)), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{tool} call failed ({os.waitstatus_to_exitcode(status)})")
    return usage


# Where the call's CPU time goes, from one sampled call: (share, how a sample's
# object and symbol are told to be in it). The first that matches takes it.
CALL_SHARES = [
    ("engine", lambda dso, sym: dso.startswith(("libTonvel.so", "libspeexdsp", "libopus", "libm."))
     or (dso.startswith("libTonvelPlatform") and "tonvel::kernel::" not in sym)),
    ("waits and the clock, user side", lambda dso, sym: "tonvel::kernel::" in sym
     or (dso.startswith("libc.") and any(w in sym for w in ("pthread", "futex", "lll_")))),
    ("kernel: scheduler, futexes, page faults", lambda dso, sym: sym.startswith("[k]")),
    ("tool", lambda dso, sym: dso in ("tonvel", "libsndfile.so.1") or dso.startswith("libsndfile")),
    ("other (libc copies, allocation, loading)", lambda dso, sym: True),
]


def call_split(tool, total):
    """Shares of one call's samples, given as CPU s per second of call."""
    perf = shutil.which("perf")
    if not perf:
        return None, "not measured: perf is not installed"
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "perf.data")
        command = [perf, "record", "-q", "-F", "5000", "-o", data, "--"] + pinned(
            call_command(tool, folder))
        recorded = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if recorded.returncode != 0:
            return None, "not measured: perf record failed (perf_event_paranoid?)"
        report = subprocess.run([perf, "report", "-i", data, "--stdio", "--no-children", "-q",
                                 "--sort", "dso,sym", "--field-separator=;"],
                                capture_output=True, text=True)
    shares = {name: 0.0 for name, _ in CALL_SHARES}
    for line in report.stdout.splitlines():
        fields = [f.strip() for f in line.split(";")]
        if len(fields) < 3 or not fields[0].endswith("%"):
            continue
        percent, dso, sym = float(fields[0][:-1]), fields[1], fields[2]
        for name, belongs in CALL_SHARES:
            if belongs(dso, sym):
                shares[name] += percent
                break
    if sum(shares.values()) <= 0:
        return None, "not measured: perf recorded no samples"
    scale = total / sum(shares.values())
    return {name: share * scale for name, share in shares.items()}, None


def call_cell(usages, read):
    if not usages:
        return "-"
    values = [read(u) / CALL_SECONDS for u in usages]
    small = max(values) < 10
    shown = (lambda v: f"{v:.4f}") if small else (lambda v: f"{v:.0f}")
    return f"{shown(statistics.median(values))} ({shown(min(values))}-{shown(max(values))})"


def call_table(tool, before, rounds):
    ours, theirs = [], []
    with tempfile.TemporaryDirectory() as folder:
        run_call(tool, folder)  # the first run reads the talkers and libraries from disk
        for _ in range(rounds):
            ours.append(run_call(tool, folder))
            if before:
                theirs.append(run_call(before, folder))
    print()
    print(f"`tonvel call --duration {CALL_SECONDS}` on the virtual clock, per second of call: "
          f"median of {rounds} calls (lowest-highest), core {os.environ.get('BENCH_CORE', '0')}")
    print("| figure | before | ours | goal | met |")
    print("|---|---|---|---|---|")
    missed = 0
    for index, (what, unit, read) in enumerate(CALL_ROWS):
        goal, met = "-", "-"
        if index == 0:
            goal = f"<= {CALL_GOAL_CPU}"
            total = statistics.median(read(u) / CALL_SECONDS for u in ours)
            met = "yes" if total <= CALL_GOAL_CPU else "no"
            missed += met == "no"
        label = f"{what}, {unit}" if unit else what
        print(f"| {label} | {call_cell(theirs, read)} | {call_cell(ours, read)} | {goal} | {met} |")
    # The split: one sampled call of each, its shares scaled to the median CPU.
    median = lambda usages: statistics.median(
        (u.ru_utime + u.ru_stime) / CALL_SECONDS for u in usages)
    splits = [call_split(before, median(theirs)) if before else (None, "-"),
              call_split(tool, median(ours))]
    for name, _ in CALL_SHARES:
        cells = [f"{split[name]:.4f}" if split else why for split, why in splits]
        print(f"| CPU, {name}, s | {cells[0]} | {cells[1]} | - | - |")
    return missed


def ratios(times, row, kind):
    top, bottom = times.get((row, kind)), times.get((row, "peer"))
    if not top or not bottom:
        return None
    per_round = [top[r] / bottom[r] for r in top if r in bottom and bottom[r] > 0]
    return per_round or None


def cell(values):
    if not values:
        return "-"
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def main():
    args = sys.argv[1:]
    rounds = 21
    call, call_before = None, None
    while len(args) >= 2 and args[0] in ("--rounds", "--call", "--call-before"):
        if args[0] == "--rounds":
            rounds = int(args[1])
        elif args[0] == "--call":
            call = args[1]
        else:
            call_before = args[1]
        args = args[2:]
    if not args and not call:
        print("usage: bench_table.py [--rounds N] [--call TONVEL [--call-before TONVEL]] "
              "PROGRAM...", file=sys.stderr)
        return 2
    if not args:
        call_table(call, call_before, rounds)
        return 0
    times = {}
    for program in args:
        times.update(run(program, rounds))
    rows = sorted({row for row, _ in times}, key=lambda r: list(ROWS).index(r) if r in ROWS else 99)
    print(f"median of {rounds} per-round ratios (lowest-highest), "
          f"core {os.environ.get('BENCH_CORE', '0')}")
    print(f"| path | peer | before / peer | ours / peer | goal | met |")
    print(f"|---|---|---|---|---|---|")
    missed = 0
    for row in rows:
        what, peer, goal = ROWS.get(row, (row, "peer", None))
        before, ours = ratios(times, row, "before"), ratios(times, row, "ours")
        met = "-"
        if goal is not None and ours:
            met = "yes" if statistics.median(ours) <= goal else "no"
            missed += met == "no"
        print(f"| {what} | {peer} | {cell(before)} | {cell(ours)} | "
              f"{'-' if goal is None else f'<= {goal}'} | {met} |")
    if call:
        call_table(call, call_before, rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
