#!/usr/bin/env python3
"""Prints the one comparison table from the benchmarks' JSON results.

Each row is our median, the median of its baseline from the same run, and the ratio
ours / baseline. Rows are graded against the goals of this round (small and mid-size calls at
the socket's cost, and the platform's driver in user space); a row no such goal names has
none. Usage: report.py RESULT.json...
"""

import json
import os
import sys

RECORDS = [
    "IFacIntStr", "IFacIntStrStr", "IFacBoolStr", "IFacIntByte", "IOemIntIntInt",
    "FmdCmdData", "FmdEvent", "FmdMsg/1", "FmdMsg/16", "FmdMsg/256",
]

# (kind, record): a malformed record and the good record of the same kind it is held against.
REJECTS = [
    ("truncated-half", "IFacIntStr"), ("truncated-end", "IFacIntStr"),
    ("truncated-half", "FmdCmdData"), ("truncated-end", "FmdCmdData"),
    ("truncated-half", "FmdMsg/16"), ("truncated-end", "FmdMsg/16"),
    ("huge-size", "IFacIntStr"), ("huge-size", "FmdCmdData"), ("huge-size", "FmdMsg/16"),
    ("huge-length", "IFacIntStr"), ("huge-count", "IFacIntByte"),
    ("huge-count", "FmdMsg/16"), ("bounded-count", "FmdMsg/16"),
    ("huge-count", "FmdMsg/256"), ("bounded-count", "FmdMsg/256"),
]

LOCAL_CALLS = ["getFuseState", "rtDDRTest", "lockBigCpu-error", "sendFmdData/16"]

HOP_CALLS = ["getFuseState", "rtDDRTest"]

# Calls served by another process, over the platform's transport.
CROSS_PROCESS_CALLS = ["getFuseState", "rtDDRTest"]

# The same, each against a ping-pong of exactly its own bytes, with the p50 it may take: a
# small call 1.1×, sendFmdData with its 16 events of 17 strings 1.5×.
SAME_BYTES_CALLS = [("sendFmdData/16", 1.5), ("lockBigCpu-error-message", 1.1)]

# The payload sizes always shown; any other size the results hold is shown as well.
PAYLOAD_SIZES = [64, 1024, 16 * 1024, 128 * 1024, 512 * 1024, 1000 * 1024]
# Up to this many bytes a payload's p50 may be 1.1× the socket's; larger ones 1.0×.
MID_SIZE_PAYLOAD = 16 * 1024

FANIN_CLIENTS = [1, 4, 16, 64]
# The many-clients goal is for many: one client is shown without one.
FANIN_GRADED = {4, 16, 64}
IDLE_CONNECTIONS = [10, 100, 1000]

# Calls each side of the command-line row makes.
CLI_CALLS = 1000

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    """Median of every benchmark (or its only run without repetitions), by name."""
    results, singles, context = {}, {}, {}
    for path in paths:
        with open(path) as handle:
            text = handle.read()
        # An executable whose benchmarks a filter left out writes nothing.
        if not text.strip():
            continue
        data = json.loads(text)
        context.update(data.get("context", {}))
        for bench in data.get("benchmarks", []):
            name = bench.get("run_name", bench["name"]).replace("/real_time", "")
            if bench.get("error_occurred"):
                results[name] = {"error": bench.get("error_message", "error")}
            elif bench.get("run_type") == "aggregate":
                if bench.get("aggregate_name") == "median":
                    results[name] = bench
            else:
                singles.setdefault(name, bench)
    for name, bench in singles.items():
        results.setdefault(name, bench)
    return results, context


def nanoseconds(bench):
    return bench["real_time"] * UNIT_NS[bench.get("time_unit", "ns")]


def show_time(ns):
    if ns is None:
        return "—"
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns / 1e6:.3f} ms"


def show_size(size):
    return f"{size // 1024} KiB" if size >= 1024 else f"{size} B"


def show_rate(unit):
    def show(value):
        if value is None:
            return "—"
        return f"{value:,.0f} {unit}" if value >= 100 else f"{value:.3g} {unit}"
    return show


def show_ratio(ours, base):
    if ours is None or base is None or base == 0:
        return "—"
    return f"{ours / base:.2f}×"


class Table:
    def __init__(self, results):
        self.results = results
        self.rows = []
        self.missing = []

    def value(self, name, counter=None):
        bench = self.results.get(name)
        if bench is None or "error" in bench:
            if bench is not None:
                self.missing.append(f"{name}: {bench['error']}")
            return None
        if counter is None:
            return nanoseconds(bench)
        return bench[counter] * 1e3 if counter in bench else None

    def counter(self, name, counter):
        bench = self.results.get(name)
        if bench is None or counter not in bench:
            return None
        return bench[counter]

    def section(self, title):
        self.rows.append(("section", title))

    def raw(self, name, counter):
        """A counter as it was reported, or None when the row failed or lacks it."""
        bench = self.results.get(name)
        if bench is None or "error" in bench:
            if bench is not None:
                self.missing.append(f"{name}: {bench['error']}")
            return None
        return bench.get(counter)

    def row(self, label, ours, base, extra=None, bytes_text="", goal="", met=None,
            show=show_time):
        cells = [label, bytes_text, show(ours), show(base), show_ratio(ours, base)]
        if extra is not None:
            cells += [show(extra), show_ratio(ours, extra)]
        else:
            cells += ["", ""]
        # Several goals in one row get one verdict each, in the order the goal names them.
        verdicts = met if isinstance(met, list) else [met]
        shown = {None: "", True: "yes", False: "NO", "close": "≈"}
        cells += [goal, " / ".join(shown[v] for v in verdicts) if any(
            v is not None for v in verdicts) else ""]
        self.rows.append(("row", cells))

    def row_pair(self, name, label, with_peer, p50_limit, p99_limit):
        """The p50 and p99 rows of a paired latency, with the bytes each way it carried; a
        limit of None shows the row without a goal."""
        request = self.counter(name, "request_bytes")
        reply = self.counter(name, "reply_bytes")
        bytes_text = "" if request is None else f"{request:.0f}↑ {reply:.0f}↓"
        for counter, percentile, limit in (("p50_us", "p50", p50_limit),
                                           ("p99_us", "p99", p99_limit)):
            ours = self.value(name, counter)
            base = self.value(name, "base_" + counter)
            peer = self.value(name, "peer_" + counter) if with_peer else None
            goal, met = "", None
            if limit is not None:
                goal = f"≤{limit}× socket"
                met = verdict(ours, None if base is None else limit * base)
            self.row(f"{label} {percentile}", ours, base, extra=peer,
                     bytes_text=bytes_text if counter == "p50_us" else "", goal=goal, met=met)

    def render(self):
        header = ["row", "bytes", "ours", "baseline", "ours/base", "peer", "ours/peer",
                  "goal", "met"]
        cells = [r[1] for r in self.rows if r[0] == "row"]
        widths = [max(len(header[i]), *(len(c[i]) for c in cells)) for i in range(len(header))]
        line = lambda c: "| " + " | ".join(c[i].ljust(widths[i]) for i in range(len(c))) + " |"
        out = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        for kind, content in self.rows:
            out.append(f"| **{content}**" if kind == "section" else line(content))
        return "\n".join(out)


def verdict(value, limit):
    """Met, not met, or within 3% of the limit: closer than two runs of one figure agree."""
    if value is None or limit is None:
        return None
    if value <= limit:
        return True
    return "close" if value <= limit * 1.03 else False


def build(results):
    table = Table(results)

    table.section("1. records: baseline = memcpy of the same bytes (twice for encode+decode); "
                  "peer = protobuf")
    for record in RECORDS:
        ours_bytes = table.counter(f"encode/ours/{record}", "bytes")
        pb_bytes = table.counter(f"encode/protobuf/{record}", "bytes")
        bytes_text = "" if ours_bytes is None else f"{ours_bytes:.0f}"
        if pb_bytes is not None:
            bytes_text += f" (pb {pb_bytes:.0f})"
        for op, label, copies in (("encode", "encode", "once"), ("decode", "decode", "once"),
                                  ("decode-reused", "decode into a reused record", "once"),
                                  ("roundtrip", "encode+decode", "twice")):
            ours = table.value("decode/reused/" + record if op == "decode-reused"
                               else f"{op}/ours/{record}")
            base = table.value(f"memcpy/{copies}/{record}")
            pb = table.value(f"{op}/protobuf/{record}")
            table.row(f"{label} {record}", ours, base, extra=pb if pb is not None else None,
                      bytes_text=bytes_text if op == "encode" else "")

    table.section("2. malformed records: baseline = decoding the good record of the same kind")
    for kind, record in REJECTS:
        ours = table.value(f"reject/{kind}/{record}")
        base = table.value(f"decode/ours/{record}")
        table.row(f"reject {kind} {record}", ours, base)

    table.section("3. one call, proxy + dispatcher on the calling thread: baseline = the "
                  "direct virtual call")
    for shape in LOCAL_CALLS:
        ours = table.value(f"call/proxy/{shape}")
        base = table.value(f"call/direct/{shape}")
        table.row(f"local call {shape}", ours, base)

    table.section("4. one call served on a binder thread: baseline = mutex + condition "
                  "variable handoff of 64 bytes and back, taking turns with it (per-call latency)")
    for shape in HOP_CALLS:
        for counter, label in (("p50_us", "p50"), ("p99_us", "p99")):
            ours = table.value(f"hop/paired/{shape}", counter)
            base = table.value(f"hop/paired/{shape}", "base_" + counter)
            table.row(f"hop call {shape} {label}", ours, base)

    table.section("5. one call served by another process: baseline = 64 bytes through a Unix "
                  "stream socket to another process and back, taking turns with it")
    for shape in CROSS_PROCESS_CALLS:
        for counter, label, limit in (("p50_us", "p50", 1.1), ("p99_us", "p99", None)):
            ours = table.value(f"xproc/paired/{shape}", counter)
            base = table.value(f"xproc/paired/{shape}", "base_" + counter)
            if limit is None:
                table.row(f"cross-process call {shape} {label}", ours, base)
                continue
            met = verdict(ours, None if base is None else limit * base)
            table.row(f"cross-process call {shape} {label}", ours, base,
                      goal="not measured" if ours is None else f"≤{limit}× socket", met=met)

    table.section("6. one call served by another process: baseline = exactly its bytes each way "
                  "(counted on the wire) through a Unix stream socket to another process and "
                  "back, taking turns with it")
    for shape, limit in SAME_BYTES_CALLS:
        name = f"xproc/paired/{shape}"
        table.row_pair(name, f"cross-process call {shape}", with_peer=False, p50_limit=limit,
                       p99_limit=None)

    table.section("7. payloads across processes: write = oeminfo_write carrying the bytes in "
                  "the request, read = oeminfo_Read answering with them; baseline = the call's "
                  "bytes through a Unix stream socket and back; peer = a gRPC unary call over a "
                  "Unix socket with a bytes field of the same size; all three in turns")
    measured = {int(name.rsplit("/", 1)[1]) for name in results
                if name.startswith("payload/paired/") and name.rsplit("/", 1)[1].isdigit()}
    for direction in ("write", "read"):
        for size in sorted(set(PAYLOAD_SIZES) | measured):
            name = f"payload/paired/{direction}/{size}"
            label = f"{direction} {show_size(size)}"
            table.row_pair(name, label, with_peer=True,
                           p50_limit=1.1 if size <= MID_SIZE_PAYLOAD else 1.0, p99_limit=1.2)
            ours = table.raw(name, "MBps")
            base = table.raw(name, "base_MBps")
            peer = table.raw(name, "peer_MBps")
            table.row(f"{label} MB/s (higher is better)", ours, base, extra=peer,
                      show=show_rate("MB/s"))

    loads = [table.raw(f"fanin/paired/getFuseState/{n}/iterations:1", "load1")
             for n in FANIN_CLIENTS]
    loads = [f"{load:.1f}" for load in loads if load is not None]
    table.section("8. many clients at once: N client processes calling getFuseState on one "
                  "service process as fast as each can; baseline = N processes exchanging the "
                  "same bytes with one echo process (a thread per connection), in turns; every "
                  f"process on any of the {run_cpus()} CPUs of the run; load average (1 min) at "
                  "the start "
                  f"of each: {', '.join(loads) if loads else 'unknown'}")
    for clients in FANIN_CLIENTS:
        name = f"fanin/paired/getFuseState/{clients}/iterations:1"
        ours = table.raw(name, "calls_per_s")
        base = table.raw(name, "base_calls_per_s")
        graded = clients in FANIN_GRADED
        met = None
        if graded and ours is not None and base is not None:
            # Throughput: met when no more than 5% below the baseline.
            met = verdict(base * 0.95, ours)
        table.row(f"{clients} clients calls/s (higher is better)", ours, base,
                  goal="≥0.95× socket" if graded else "", met=met, show=show_rate("/s"))
        ours = table.value(name, "p99_us")
        base = table.value(name, "base_p99_us")
        table.row(f"{clients} clients p99", ours, base, goal="≤1.2× socket" if graded else "",
                  met=verdict(ours, None if base is None else 1.2 * base) if graded else None)

    table.section(f"9. the command line: {CLI_CALLS} getFuseState calls through one `zqfactory "
                  f"batch` (one process, one connection); baseline = {CLI_CALLS} `zqfactory call` "
                  "processes one after another; both against one `zqfactory serve`, in turns")
    name = "cli/batch-vs-processes/getFuseState/iterations:1/manual_time"
    ours = table.value(name, "batch_call_us")
    base = table.value(name, "process_call_us")
    table.row(f"{CLI_CALLS} calls, per call", ours, base)

    table.section("10. an idle peer's death: from the peer's end of the socket closing to the "
                  "death recipient running, no call under way; baseline = the same hang-up seen "
                  "by a thread already waiting in poll, in turns")
    for counter, label in (("p50_us", "p50"), ("p99_us", "p99")):
        ours = table.value("death/paired/idle/iterations:200", counter)
        base = table.value("death/paired/idle/iterations:200", "base_" + counter)
        table.row(f"idle death noticed {label}", ours, base, goal="≤1.5× poll",
                  met=verdict(ours, None if base is None else 1.5 * base))

    table.section("11. one command-line call and one service start: baseline = a C program "
                  "that connects to the service's socket and exits; a C server that listens, "
                  "says so and answers one byte to its first client")
    name = "cli/call-vs-connect/getFuseState/iterations:1/manual_time"
    ours = table.value(name, "call_us")
    base = table.value(name, "connect_us")
    table.row("zqfactory call getFuseState, start to exit", ours, base, goal="≤2× connect",
              met=verdict(ours, None if base is None else 2 * base))
    name = "cli/serve-first-answer/iterations:1/manual_time"
    ours = table.value(name, "serve_us")
    base = table.value(name, "trivial_us")
    table.row("zqfactory serve on an existing store, start to first answer", ours, base)
    table.section("12. idle clients: a service (the default pool, started and joined) with N "
                  "connections open that have called once and call no more; baseline = the same "
                  "service with one connection come and gone")
    for connections in IDLE_CONNECTIONS:
        name = f"idle/connections/{connections}/iterations:1"
        ours = table.raw(name, "threads")
        base = table.raw(name, "base_threads")
        last = connections == IDLE_CONNECTIONS[-1]
        table.row(f"{connections} idle connections: threads", ours, base,
                  goal="≤ 20" if last else "",
                  met=verdict(ours, 20) if last else None, show=show_rate("threads"))
        ours = table.raw(name, "rss_kib")
        base = table.raw(name, "base_rss_kib")
        table.row(f"{connections} idle connections: VmRSS", ours, base,
                  goal="≤ 10 MB" if last else "",
                  met=verdict(ours, 10 * 1024) if last else None, show=show_rate("KiB"))
    return table


def run_cpus():
    """How many CPUs the run was given: ZQ_BENCH_RUN_CPUS (a list such as 0-4,8) as bench/run
    sets it, else those this process may use."""
    listed = os.environ.get("ZQ_BENCH_RUN_CPUS", "")
    count = 0
    try:
        for part in filter(None, listed.split(",")):
            first, _, last = part.partition("-")
            count += int(last or first) - int(first) + 1
    except ValueError:
        count = 0
    if count:
        return count
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count()


def cpu_model():
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def main(paths):
    if not paths:
        sys.exit("usage: report.py RESULT.json...")
    results, context = load(paths)
    table = build(results)
    listed = os.environ.get("ZQ_BENCH_RUN_CPUS")
    print(f"run on {run_cpus()} CPUs{f' ({listed})' if listed else ''} of a {os.cpu_count()}-CPU "
          f"machine, {cpu_model()}; {context.get('placement', 'placement unknown')}")
    print(f"figures: medians over the repetitions of one run ({context.get('date', '')}); "
          "times are wall-clock per record or per call")
    if not any(name.startswith("encode/protobuf/") for name in results):
        print("protobuf rows: skipped, protobuf was not found when the benchmarks were built")
    payloads = [bench for name, bench in results.items() if name.startswith("payload/")]
    if payloads and not any("peer_p50_us" in bench for bench in payloads):
        print("gRPC peer of the payload rows: skipped, gRPC was not found when the benchmarks "
              "were built")
    print(table.render())
    print("met: yes = goal reached, NO = missed, ≈ = missed by less than 3%, within run-to-run "
          "noise")
    for problem in table.missing:
        print(f"failed: {problem}")


if __name__ == "__main__":
    main(sys.argv[1:])
