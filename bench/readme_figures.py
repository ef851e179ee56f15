#!/usr/bin/env python3
"""The README's cost and image figures, regenerated instead of copied by hand.

The README holds three generated blocks, each between a begin and an end
comment line:
  host tables   drivesec_bench --tables-only: drive commands, pool, allocations,
                host stack, virtual time, pool kept (deterministic)
  image figures bench/efi_costs.py on an efi preset build: sizes, sections,
                stack depths of drivesec.efi (deterministic)
  timings       drivesec_bench --timing-only, with the machine, date and
                commit they were measured on (never checked: they vary)

usage:
  readme_figures.py update --bench EXE --efi-build DIR [--timings]
  readme_figures.py check host EXE         exit 1 when the README's host tables differ
  readme_figures.py check image DIR        exit 1 when the README's image figures differ
"""
import difflib
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
BLOCKS = {
    "host": "host tables",
    "image": "image figures",
    "timings": "timings",
}


def markers(block):
    name = BLOCKS[block]
    return (f"<!-- begin: {name} (bench/readme_figures.py) -->", f"<!-- end: {name} -->")


def deeper(text):
    """One heading level down: the generators print ## and ###, the README nests them under ##."""
    return re.sub(r"^(#+) ", r"#\1 ", text, flags=re.M)


def host_tables(bench):
    out = subprocess.run([bench, "--tables-only"], check=True, capture_output=True, text=True, cwd=ROOT).stdout
    return deeper(out.strip())


def image_figures(build):
    script = os.path.join(ROOT, "bench", "efi_costs.py")
    out = subprocess.run([sys.executable, script, build, "drivesec.efi as the efi preset builds it"], check=True,
                         capture_output=True, text=True).stdout
    return deeper(out.strip())


def timings(bench):
    out = subprocess.run([bench, "--timing-only"], check=True, capture_output=True, text=True, cwd=ROOT)
    text = out.stdout + out.stderr
    date = next((l.strip() for l in text.splitlines() if re.match(r"^\d{4}-\d\d-\d\dT", l)), "at an unknown date")
    machine = next((l.strip() for l in text.splitlines() if l.startswith("Run on")), "machine unknown")
    load = next((l.strip() for l in text.splitlines() if l.startswith("Load Average")), "")
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                            cwd=ROOT).stdout.strip() or "unknown"
    row = re.compile(r"^(op|encode|decode)/(.+?)\s{2,}(\S+ \S+)\s+(\S+ \S+)\s+(\d+)\s*(.*)$")
    ops, codec = [], []
    for line in text.splitlines():
        m = row.match(line)
        if not m:
            continue
        counters = dict(c.split("=", 1) for c in m.group(6).split())
        if m.group(1) == "op":
            ops.append(f"| {m.group(2)} | {m.group(4)} | {counters.get('commands', '')} |")
        else:
            codec.append(f"| {m.group(1)} | {m.group(2)} | {m.group(4)} | {counters.get('bytes', '')} | "
                         f"{counters.get('bytes_per_second', '')} |")
    lines = [f"Measured {date} at commit {commit}; {machine}; {load.lower()}. Timings vary from run to run "
             "and machine to machine; no test checks them.", "",
             "### Host CPU time per operation (drive answering at once)", "",
             "| operation | CPU time | drive calls replayed |", "|---|---:|---:|"] + ops
    lines += ["", "### Builder and decoder throughput", "",
              "On the messages of a real exchange: the builders write into a 512-byte buffer, the decoders read "
              "answers recorded during an attach and an unlock. Throughput as Google Benchmark prints it (binary "
              "prefixes).", "",
              "| | message | CPU time | bytes | throughput (bytes/s) |", "|---|---|---:|---:|---:|"] + codec
    return "\n".join(lines)


def read_block(text, block):
    begin, end = markers(block)
    if text.count(begin) != 1 or text.count(end) != 1 or text.index(begin) > text.index(end):
        sys.exit(f"README.md: no single {BLOCKS[block]} block between '{begin}' and '{end}'")
    start = text.index(begin) + len(begin)
    return text[start:text.index(end)].strip("\n")


def write_block(text, block, body):
    begin, end = markers(block)
    read_block(text, block)  # checks the markers
    return text[:text.index(begin) + len(begin)] + "\n" + body + "\n" + text[text.index(end):]


def check(block, source):
    with open(README) as f:
        current = read_block(f.read(), block)
    fresh = host_tables(source) if block == "host" else image_figures(source)
    if current == fresh:
        print(f"README.md: the {BLOCKS[block]} match a fresh run")
        return 0
    sys.stdout.writelines(difflib.unified_diff([l + "\n" for l in current.splitlines()],
                                               [l + "\n" for l in fresh.splitlines()], "README.md", "fresh run"))
    print(f"\nREADME.md: the {BLOCKS[block]} differ from a fresh run; "
          "regenerate them with bash bench/update-readme-figures.sh")
    return 1


def update(args):
    bench = args[args.index("--bench") + 1]
    build = args[args.index("--efi-build") + 1]
    with open(README) as f:
        text = f.read()
    text = write_block(text, "host", host_tables(bench))
    text = write_block(text, "image", image_figures(build))
    if "--timings" in args:
        text = write_block(text, "timings", timings(bench))
    with open(README, "w") as f:
        f.write(text)
    print("README.md: figures regenerated" + (" (timings too)" if "--timings" in args else ""))
    return 0


def main(args):
    if len(args) >= 1 and args[0] == "update" and "--bench" in args and "--efi-build" in args:
        return update(args)
    if len(args) == 3 and args[0] == "check" and args[1] in ("host", "image"):
        return check(args[1], args[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
