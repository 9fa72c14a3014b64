#!/usr/bin/env python3
"""Writes the list of functions that a small run executes, for the linker to put side by side.

    cmake/startup_order.py PROGRAM OUT

The build runs it on each program linked without an order, and links the shipped program in
the order it writes, so the list always matches the code (the linker warns of a listed name it
does not find).

A small merge costs little computing and much mapping: every 64 KiB of code it touches for the
first time is a page fault that maps that stretch of the executable, and the functions of a run
are spread over the whole of it. Linked in the order of this list, they fill a few neighbouring
stretches instead. The list comes from runs under valgrind (callgrind names every function that
ran): a small merge into a new destination and one over it, and a run without arguments.
valgrind shows the program a processor of its own, so the C library's string functions run in other variants
there than on the machine: the variants that current processors choose are listed as well.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The suffixes of the C library's variants of one function for one kind of processor.
VARIANT = re.compile(r"^(__\w+?)_(sse2|ssse3|sse4_1|sse4_2|sse42|avx|avx2|avx512|evex|evex512|erms)(_\w*)?$")

# The variants that processors of the last ten years choose; an older one's choice is only
# further away.
MODERN = {"avx2", "avx512", "evex", "evex512", "erms"}


def ran(argv, cwd, check=True):
    """The (mangled) names of the functions that ran in `argv`; with `check`, it must succeed."""
    out = os.path.join(cwd, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out] + argv,
                   cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=check)
    names = set()
    with open(out, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^c?fn=\(\d+\) (\S+)$", line.rstrip("\n"))
            if m and not m.group(1).startswith("0x"):
                names.add(m.group(1))
    os.remove(out)
    return names


def text_symbols(binary):
    proc = subprocess.run(["nm", binary], stdout=subprocess.PIPE, text=True, check=True)
    return {f[2] for f in (line.split() for line in proc.stdout.splitlines()) if len(f) == 3 and f[1] in "tTwWiI"}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    out = sys.argv[2]
    example = os.path.join(ROOT, "examples", "service-overlay")
    args = ["merge", "+", os.path.join(example, "source.json"), os.path.join(example, "delta.json"), "out.json"]
    names = set()
    work = tempfile.mkdtemp(prefix="vornelith-order-")
    try:
        names |= ran([program] + args, work)  # makes the destination
        names |= ran([program] + args, work)  # writes over it, as most runs do
        names |= ran([program], work, check=False)  # no arguments: the usage, a failure for some
    finally:
        shutil.rmtree(work)
    symbols = text_symbols(program)
    # A family is known by a variant that ran or by its chooser (strlen for __strlen_avx2).
    families = {m.group(1) for m in map(VARIANT.match, names) if m} | {"__" + name.removesuffix("_ifunc") for name in names}
    for symbol in symbols:
        m = VARIANT.match(symbol)
        if m and m.group(1) in families and m.group(2) in MODERN:
            names.add(symbol)
    # What runs before valgrind names it, or only outside valgrind.
    names |= {"_start", "__libc_start_main_impl", "__libc_start_call_main", "___pthread_mutex_lock",
              "__pthread_mutex_unlock_usercnt"}
    names &= symbols  # not the kernel's own page of functions, say
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write("".join(name + "\n" for name in sorted(names)))
    os.replace(out + ".new", out)
    print("%s: %d functions in the order of a small run" % (os.path.basename(program), len(names)))


if __name__ == "__main__":
    main()
