#!/usr/bin/env python3
"""Prints the one comparison table from the benchmarks' JSON results.

Each row is our median, the median of its baseline from the same run, and the ratio
ours / baseline. Usage: report.py RESULT.json...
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

# (shape, whether the 150 ns goal applies to it)
LOCAL_CALLS = [
    ("getFuseState", True), ("rtDDRTest", True), ("lockBigCpu-error", True),
    ("sendFmdData/16", False),
]

HOP_CALLS = ["getFuseState", "rtDDRTest"]

# Calls served by another process, over the platform's transport.
CROSS_PROCESS_CALLS = ["getFuseState", "rtDDRTest"]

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

    def row(self, label, ours, base, extra=None, bytes_text="", goal="", met=None):
        cells = [label, bytes_text, show_time(ours), show_time(base), show_ratio(ours, base)]
        if extra is not None:
            cells += [show_time(extra), show_ratio(ours, extra)]
        else:
            cells += ["", ""]
        cells += [goal, {None: "", True: "yes", False: "NO", "close": "≈"}[met]]
        self.rows.append(("row", cells))

    def render(self):
        header = ["row", "bytes", "ours", "baseline", "ours/base", "protobuf", "ours/pb",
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
                  "second baseline = protobuf")
    for record in RECORDS:
        ours_bytes = table.counter(f"encode/ours/{record}", "bytes")
        pb_bytes = table.counter(f"encode/protobuf/{record}", "bytes")
        bytes_text = "" if ours_bytes is None else f"{ours_bytes:.0f}"
        if pb_bytes is not None:
            bytes_text += f" (pb {pb_bytes:.0f})"
        for op, label, copies in (("encode", "encode", "once"), ("decode", "decode", "once"),
                                  ("roundtrip", "encode+decode", "twice")):
            ours = table.value(f"{op}/ours/{record}")
            base = table.value(f"memcpy/{copies}/{record}")
            pb = table.value(f"{op}/protobuf/{record}")
            goal, met = "", None
            if op == "roundtrip":
                goal = "≤3× memcpy, ≤0.2× pb"
                if ours is not None and base is not None:
                    checks = [verdict(ours, 3 * base)]
                    if pb is not None:
                        checks.append(verdict(ours, 0.2 * pb))
                    met = False if False in checks else ("close" if "close" in checks else True)
            table.row(f"{label} {record}", ours, base, extra=pb if pb is not None else None,
                      bytes_text=bytes_text if op == "encode" else "", goal=goal, met=met)

    table.section("2. malformed records: baseline = decoding the good record of the same kind")
    for kind, record in REJECTS:
        ours = table.value(f"reject/{kind}/{record}")
        base = table.value(f"decode/ours/{record}")
        met = verdict(ours, base)
        table.row(f"reject {kind} {record}", ours, base, goal="≤1× good decode", met=met)

    table.section("3. one call, proxy + dispatcher on the calling thread: baseline = the "
                  "direct virtual call")
    for shape, small in LOCAL_CALLS:
        ours = table.value(f"call/proxy/{shape}")
        base = table.value(f"call/direct/{shape}")
        goal = "< 150 ns" if small else ""
        met = verdict(ours, 150) if small else None
        table.row(f"local call {shape}", ours, base, goal=goal, met=met)

    table.section("4. one call served on a binder thread: baseline = mutex + condition "
                  "variable handoff of 64 bytes and back, taking turns with it (per-call latency)")
    for shape in HOP_CALLS:
        for counter, label in (("p50_us", "p50"), ("p99_us", "p99")):
            ours = table.value(f"hop/paired/{shape}", counter)
            base = table.value(f"hop/paired/{shape}", "base_" + counter)
            met = verdict(ours, None if base is None else 1.1 * base)
            table.row(f"hop call {shape} {label}", ours, base, goal="≤1.1× handoff", met=met)

    table.section("5. one call served by another process: baseline = 64 bytes through a Unix "
                  "stream socket to another process and back, taking turns with it")
    for shape in CROSS_PROCESS_CALLS:
        for counter, label in (("p50_us", "p50"), ("p99_us", "p99")):
            ours = table.value(f"xproc/paired/{shape}", counter)
            base = table.value(f"xproc/paired/{shape}", "base_" + counter)
            table.row(f"cross-process call {shape} {label}", ours, base,
                      goal="not measured" if ours is None else "")
    return table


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
    print(f"machine: {os.cpu_count()} CPUs ({context.get('num_cpus', '?')} seen by the "
          f"benchmarks), {cpu_model()}; {context.get('placement', 'placement unknown')}")
    print(f"figures: medians over the repetitions of one run ({context.get('date', '')}); "
          "times are wall-clock per record or per call")
    if not any(name.startswith("encode/protobuf/") for name in results):
        print("protobuf rows: skipped, protobuf was not found when the benchmarks were built")
    print(table.render())
    print("met: yes = goal reached, NO = missed, ≈ = missed by less than 3%, within run-to-run "
          "noise")
    for problem in table.missing:
        print(f"failed: {problem}")


if __name__ == "__main__":
    main(sys.argv[1:])
