#!/usr/bin/env python3
"""Image size and deepest stack of a drivesec.efi build.

Reads the section sizes of the image, the code each folder contributes (from
the linker map), each function's frame and the calls between functions (the
disassembly with relocations). The deepest chain from every function the
firmware calls (the image entry, and the functions whose address the driver
hands out) is the frames plus one return address per call. Calls through a
pointer go to the platform; the platform's own use comes on top.

The efi preset links with LTO, so the code is compiled at link time into
drivesec.efi.lto.obj: frames and calls are read from that object, each
frame from its function's prologue (the callee-saved pushes and the
stack adjustment). The prologue reader is checked first against
-fstack-usage on the same functions, compiled from the bitcode the link
kept; any difference stops the run.

usage: efi_costs.py BUILD_DIR [TITLE] [--max-stack BYTES] [--max-unsigned BYTES]
With --max-stack it fails when any entry's deepest chain is deeper, with
--max-unsigned when the image before its signature is larger.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

OBJDUMP = os.environ.get("LLVM_OBJDUMP", "llvm-objdump-14")
READOBJ = os.environ.get("LLVM_READOBJ", "llvm-readobj-14")
CLANG = os.environ.get("CLANG", "clang++")
RETURN_ADDRESS = 8
LTO_OBJECT = "efi/drivesec.efi.lto.obj"
LTO_BITCODE = "efi/drivesec.efi.0.5.precodegen.bc"



def short(name):
    """?Name@Scope@@... -> Name (anonymous namespaces dropped)."""
    name = name.split("[", 1)[0]
    if name.startswith("?"):
        return name.lstrip("?$").split("@")[0]
    return name


def sections(image):
    """(name, bytes in memory, bytes in the file) of each section."""
    out = subprocess.run([READOBJ, "--sections", image], check=True, capture_output=True, text=True).stdout
    found = []
    for block in out.split("Section {")[1:]:
        name = re.search(r"Name: (\S+)", block).group(1)
        virtual = int(re.search(r"VirtualSize: (0x[0-9A-Fa-f]+)", block).group(1), 16)
        raw = int(re.search(r"RawDataSize: (\d+)", block).group(1))
        found.append((name, virtual, raw))
    return found


def size_of_image(image):
    """SizeOfImage: the bytes the loader allocates for the image, headers and sections at their alignment."""
    out = subprocess.run([READOBJ, "--file-headers", image], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"SizeOfImage: (\d+)", out).group(1))


def certificate_table(image):
    """(where, how long) of the Authenticode signature at the end of the file, or None."""
    out = subprocess.run([READOBJ, "--file-headers", image], check=True, capture_output=True, text=True).stdout
    where = re.search(r"CertificateTableRVA: (0x[0-9A-Fa-f]+)", out)
    size = re.search(r"CertificateTableSize: (0x[0-9A-Fa-f]+)", out)
    if not where or not size or int(size.group(1), 16) == 0:
        return None
    return int(where.group(1), 16), int(size.group(1), 16)


def map_symbols(map_file):
    """(section, offset, name, object) of every symbol the linker kept."""
    rows = []
    with open(map_file) as f:
        for line in f:
            m = re.match(r"\s*([0-9a-f]{4}):([0-9a-f]{8})\s+(\S+)\s+[0-9a-f]{16}\s+(\S+)", line)
            if m:
                rows.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3), m.group(4)))
    return rows


def code_per_object(rows, text_size):
    text = sorted((off, name, obj) for sec, off, name, obj in rows if sec == 1)
    per = collections.Counter()
    for i, (off, name, obj) in enumerate(text):
        end = text[i + 1][0] if i + 1 < len(text) else text_size
        per[obj] += end - off
    return per


def image_objects(build):
    """The object whose code the image holds: what the link compiled and kept."""
    lto = os.path.join(build, LTO_OBJECT)
    if not os.path.exists(lto):
        sys.exit(f"no {lto}: the image was not linked with link-time optimisation")
    return [lto]


def prologue_frames(obj):
    """function -> bytes of stack its prologue takes: callee-saved pushes, then the adjustment."""
    out = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", obj], check=True, capture_output=True, text=True).stdout
    label = re.compile(r"^[0-9a-f]+ <(.+)>:$")
    insn = re.compile(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$")
    adjust = re.compile(r"\$(\S+), %rsp\b")
    size, current, open_ = {}, None, False
    for line in out.splitlines():
        m = label.match(line)
        if m:
            current, open_ = m.group(1), True
            size[current] = 0
            continue
        m = insn.match(line)
        if not m or current is None or not open_:
            continue
        op, args = m.group(1), m.group(2)
        if op == "pushq":
            size[current] += 8
        elif op == "subq" and adjust.match(args):
            size[current] += int(adjust.match(args).group(1), 0)
            open_ = False
        elif op in ("popq", "retq", "addq") or op.startswith("call") or op.startswith("jmp"):
            open_ = False
    return size


def check_prologue_reader(build):
    """Compiles the kept bitcode once more with -fstack-usage; its frames must match the prologues."""
    bitcode = os.path.join(build, LTO_BITCODE)
    # A directory of its own: the stack check and the README figures check
    # run this side by side under ctest.
    with tempfile.TemporaryDirectory(prefix="prologue-check-") as scratch:
        obj = os.path.join(scratch, "prologue-check.obj")
        subprocess.run([CLANG, "--target=x86_64-unknown-windows", "-Oz", "-mno-red-zone", "-fno-stack-protector",
                        "-mno-stack-arg-probe", "-Xclang", "-disable-llvm-passes", "-fstack-usage", "-c", bitcode,
                        "-o", obj], check=True)
        reported = {}
        with open(obj[:-len(".obj")] + ".su") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                reported[parts[0].rsplit(":", 1)[1]] = int(parts[1])
        read = prologue_frames(obj)
    wrong = sorted(f for f in reported if read.get(f) != reported[f])
    if wrong or not reported:
        sys.exit("prologue frames differ from -fstack-usage for: " + ", ".join(short(f) for f in wrong))
    return len(reported)


def frames(build):
    return prologue_frames(image_objects(build)[0])


def calls(build):
    """function -> set of (kind, target); kind: call, tail, platform.

    Also the functions whose address the driver hands out. An address loaded
    into an argument register just before a direct call is a callback of the
    called function (it calls it through the pointer): an edge from there.
    Such an address follows the jumps inside its function (link-time
    inlining puts them between the load and the call). Any other address
    taken (stored, or passed to the platform) is an entry.
    """
    edges = collections.defaultdict(set)
    entries = set()
    clones = {}
    label = re.compile(r"^[0-9a-f]+ <(.+)>:$")
    reloc = re.compile(r"^\s+[0-9a-f]+:\s+IMAGE_REL_AMD64_\S+\s+(\S+)")
    insn = re.compile(r"^\s+([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(\S+)\s*(.*)$")
    direct = re.compile(r"<([^>+]+)(\+0x[0-9a-f]+)?>")
    argument = re.compile(r",\s*%(rcx|rdx|r8|r9)\b")
    for obj in image_objects(build):
        out = subprocess.run([OBJDUMP, "-d", "-r", obj], check=True, capture_output=True, text=True).stdout
        current = None
        pending = None  # (kind, symbolised target, offset, op) of a branch awaiting its relocation line
        last = ("", "")  # the instruction a relocation line belongs to
        armed = []  # function addresses in argument registers, not yet passed
        flows = collections.defaultdict(list)  # offset in the function -> addresses armed on a jump there

        def branch(kind, target):
            if armed:
                # This caller's own copy of the callee, which calls the callbacks.
                clone = target + "[" + ",".join(armed) + "]"
                clones[clone] = (target, list(armed))
                target = clone
                armed.clear()
            edges[current].add((kind, target))

        for line in out.splitlines():
            m = label.match(line)
            if m:
                entries.update(armed)
                for left in flows.values():
                    entries.update(left)
                armed = []
                flows.clear()
                current = m.group(1)
                pending = None
                continue
            m = reloc.match(line)
            if m:
                if pending is not None and pending[3] != "jmp" and not pending[3].startswith("call"):
                    edges[current].add(("tail", m.group(1)))  # a conditional tail call
                    pending = None
                elif pending is not None:
                    branch(pending[0], m.group(1))
                    pending = None
                elif last[0].startswith("lea") and argument.search(last[1]):
                    armed.append(m.group(1))
                else:
                    entries.add(m.group(1))
                continue
            if pending is not None:
                kind, target, offset, op = pending
                if target is not None and offset is None and target != current:
                    branch(kind, target)
                elif target == current and offset is not None and not op.startswith("call"):
                    # A jump inside the function: what is armed goes along.
                    flows[int(offset[1:], 16)].extend(armed)
                    if op == "jmp":
                        armed = []
                pending = None
            m = insn.match(line)
            if not m or current is None:
                continue
            at, op, args = int(m.group(1), 16), m.group(2), m.group(3)
            if at in flows:
                armed.extend(a for a in flows.pop(at) if a not in armed)
            last = (op, args)
            if op.startswith("j") and not op.startswith("jmp"):
                t = direct.search(args)
                pending = ("tail", t.group(1) if t else None, t.group(2) if t else None, op)
                continue
            if op.startswith("call") or op.startswith("jmp"):
                kind = "call" if op.startswith("call") else "tail"
                if args.startswith("*"):
                    edges[current].add(("platform", ""))
                    entries.update(armed)  # handed to the platform
                    armed = []
                    continue
                t = direct.search(args)
                pending = (kind, t.group(1) if t else None, t.group(2) if t else None, "call" if kind == "call" else "jmp")
        if pending is not None and pending[1] is not None and pending[2] is None and pending[1] != current:
            branch(pending[0], pending[1])
        entries.update(armed)
        for left in flows.values():
            entries.update(left)
    return edges, entries, clones


def deepest(size, edges, kept):
    """Deepest use from entry (return address included) and its chain."""
    memo = {}
    cycles = set()
    on_path = set()

    def walk(f):
        if f in memo:
            return memo[f]
        if f in on_path:
            cycles.add(f)
            return (0, [f + " (recursion)"])
        on_path.add(f)
        own = RETURN_ADDRESS + size.get(f, 0)
        best = (own, [f])
        for kind, target in sorted(edges.get(f, ())):  # sorted: ties resolve the same way every run
            if kind == "platform":
                at = (own + RETURN_ADDRESS, [f, "(platform call)"])
                if at[0] > best[0]:
                    best = at
                continue
            if target not in kept:
                continue
            depth, chain = walk(target)
            total = own + depth if kind == "call" else depth
            if total > best[0]:
                best = (total, [f] + chain)
        on_path.discard(f)
        memo[f] = best
        return best

    for f in kept:
        walk(f)
    return memo, cycles


def main():
    args = sys.argv[1:]
    limits = {"--max-stack": None, "--max-unsigned": None}
    for flag in limits:
        if flag in args:
            at = args.index(flag)
            limits[flag] = int(args[at + 1])
            del args[at:at + 2]
    max_stack, max_unsigned = limits["--max-stack"], limits["--max-unsigned"]
    build = args[0]
    title = args[1] if len(args) > 1 else build
    image = os.path.join(build, "efi", "drivesec.efi")
    map_file = os.path.join(build, "efi", "drivesec.map")
    secs = sections(image)
    rows = map_symbols(map_file)
    text_size = next((v for n, v, r in secs if n == ".text"), 0)
    data_section = next((i + 1 for i, (n, v, r) in enumerate(secs) if n == ".data"), None)

    print(f"### {title}\n")
    on_disk = os.path.getsize(image)
    signature = certificate_table(image)
    unsigned = on_disk if signature is None else signature[0]
    print("| drivesec.efi | bytes |\n|---|---:|")
    print(f"| file size{' (signed)' if signature else ''} | {on_disk} |")
    if signature is not None:
        print(f"| unsigned (the file before its signature of {signature[1]} bytes) | {unsigned} |")
    print(f"| SizeOfImage (memory the loader allocates) | {size_of_image(image)} |\n")
    print("| section | bytes in memory | bytes in the file |\n|---|---:|---:|")
    for name, virtual, raw in secs:
        print(f"| {name} | {virtual} | {raw} |")
    statics = sorted((off, name) for sec, off, name, obj in rows if sec == data_section and not name.startswith("."))
    data_size = next((v for n, v, r in secs if n == ".data"), 0)
    spans = [((statics[i + 1][0] if i + 1 < len(statics) else data_size) - off, name)
             for i, (off, name) in enumerate(statics)]
    if spans:
        print("\nStatic data (zero-filled at load, not in the file): "
              + ", ".join(f"{short(name)} {n} B" for n, name in sorted(spans, reverse=True) if n > 0) + ".")
    print()
    per = code_per_object(rows, text_size)
    print("| code from | bytes |\n|---|---:|")
    for obj, n in per.most_common(12):
        print(f"| {obj} | {n} |")
    print(f"| (all {len(per)} objects) | {sum(per.values())} |\n")

    size = frames(build)
    edges, taken, clones = calls(build)
    for clone, (target, callbacks) in clones.items():
        edges[clone] = set(edges.get(target, ())) | {("call", c) for c in callbacks}
        if target in size:
            size[clone] = size[target]
    kept = {name for sec, off, name, obj in rows if sec == 1}
    kept |= {c for c, (target, _) in clones.items() if target in kept}
    kept &= set(size) | set(edges)
    # What firmware calls: the image entry and every function whose address
    # the driver hands out (protocol entries, event notifications).
    entries = sorted(f for f in kept if f in taken or short(f) == "EfiMain")
    memo, cycles = deepest(size, edges, kept)
    checked = check_prologue_reader(build)
    measured = ("frames read from the prologues of the link-time compiled code (they match -fstack-usage for "
                f"all {checked} functions compiled from the same bitcode)")
    print("Deepest stack from each function firmware calls (the image entry, and every function whose address the "
          f"driver hands out): {measured}, one 8-byte return address per call; at a platform call "
          "the platform's own use comes on top.\n")
    print("| entry | bytes | deepest chain |\n|---|---:|---|")
    too_deep = []
    for f in sorted(entries, key=lambda r: -memo[r][0]):
        depth, chain = memo[f]
        print(f"| {short(f)} | {depth} | {' > '.join(short(c) for c in chain)} |")
        if max_stack is not None and depth > max_stack:
            too_deep.append(f"{short(f)} {depth} B")
    reached = set()
    todo = list(entries)
    while todo:
        f = todo.pop()
        if f in reached:
            continue
        reached.add(f)
        todo.extend(t for k, t in edges.get(f, ()) if k != "platform" and t in kept)
    text = sorted((off, name) for sec, off, name, obj in rows if sec == 1)
    spans = {name: (text[i + 1][0] if i + 1 < len(text) else text_size) - off for i, (off, name) in enumerate(text)}
    reached |= {clones[c][0] for c in reached if c in clones}
    unreached = sorted(f for f in kept if f not in reached and f not in clones)
    if unreached:
        print(f"\nIn the image but reached from no entry: {len(unreached)} functions, "
              f"{sum(spans.get(f, 0) for f in unreached)} bytes of code ("
              + ", ".join(short(f) for f in unreached) + ").")
    largest = sorted(((n, f) for f, n in size.items() if f in kept), reverse=True)[:5]
    print("\nLargest frames: " + ", ".join(f"{short(f)} {n} B" for n, f in largest) + ".")
    if cycles:
        print("Recursion through: " + ", ".join(sorted(short(f) for f in cycles)) + " (depth counted once).")
    print()
    if too_deep:
        sys.exit(f"deeper than {max_stack} bytes of stack: " + ", ".join(too_deep))
    if max_unsigned is not None and unsigned > max_unsigned:
        sys.exit(f"drivesec.efi is {unsigned} bytes before signing, more than {max_unsigned}")


if __name__ == "__main__":
    main()
