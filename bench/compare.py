"""Runs vornelith and the other merge programs side by side and prints the table.

Called by bench/run.sh, which builds the programs and sets the environment:

    BUILD_DIR   folder holding vornelith and bench/{gen_config,rapidjson_baseline}
    SCRATCH     scratch folder for data, outputs and the working directory
    CASES       "shape:MB ..." (default: every shape at 10 and 100 MB); "shape@SEED:MB" for
                another generator seed (config@1217 is the hard config)
    SIZES, SHAPES  instead of CASES: every shape at every size
    REPS        runs per program and case (default 5 below 100 MB, 3 from 100 MB)
    PEERS       which others to run on the config and minified shapes (default
                "rapidjson jq python node")
    OTHER_PEERS which others to run on the flat and numbers shapes (default "rapidjson")
    SMALL       example folder of the small merge (default examples/service-overlay); empty: skip
    SMALL_RUNS  runs of the small merge per perf stat call (100)
    SMALL_ROUNDS  alternating rounds of those calls, ours and /bin/true (9)
    LABEL       a title for the table (for instance the kind of scratch folder)
    SLOW_LIMIT  from 100 MB, a peer whose first run took longer (seconds) runs only once (30)
    CHECK       1 (default): check once per case that every peer's output is our document
    SEED        generator seed (1)
    BEFORE      a vornelith binary of the build to compare with: it runs in every round beside ours,
                and from 100 MB both also run pinned to one processor and to four (taskset); the
                targets against it follow the table

Programs run one after another, round after round, in the working directory SCRATCH/work (our
tool writes its run log there). bench/runstat starts each one and reports its wall time (from
fork to wait), CPU time and peak resident memory (the kernel's accounting of the child, wait4).
"""
import filecmp
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The shapes on which every peer runs (the others: OTHER_PEERS).
PEER_SHAPES = ("config", "minified")


def env(name, default):
    value = os.environ.get(name, "")
    return value if value.strip() else default


def plan():
    if env("CASES", ""):
        items = env("CASES", "").split()
    elif env("SIZES", "") or env("SHAPES", ""):
        items = ["%s:%s" % (shape, size) for shape in env("SHAPES", "config flat numbers minified").split()
                 for size in env("SIZES", "1 10 100").split()]
    else:
        items = ["config:10", "config:100", "flat:10", "flat:100", "numbers:10", "numbers:100", "minified:10",
                 "minified:100"]
    cases = []
    for item in items:
        shape, size = item.split(":")
        cases.append((shape, float(size)))
    return cases


def pinned_sets():
    """The processor lists for the pinned runs: one processor, and four (two where there are only
    two or three)."""
    cpus = sorted(os.sched_getaffinity(0))
    sets = {"1": cpus[:1]}
    if len(cpus) >= 2:
        sets[str(min(4, len(cpus)) if len(cpus) >= 4 else 2)] = cpus[:4] if len(cpus) >= 4 else cpus[:2]
    return sets


def is_ours(tool):
    return tool.split("@")[0] in ("vornelith", "before")


def python_for_peer():
    # The distribution's interpreter when there is one: a version manager's shim would add its
    # own start-up time to every run.
    return "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else "python3"


def programs(build_dir):
    vornelith = os.path.join(build_dir, "vornelith")
    baseline = os.path.join(build_dir, "bench", "rapidjson_baseline")
    peers = os.path.join(HERE, "peers")
    ours = {"vornelith": vornelith}
    if env("BEFORE", ""):
        ours["before"] = os.path.abspath(env("BEFORE", ""))
    pinned = {}
    for name, binary in ours.items():
        for count, cpus in pinned_sets().items():
            pinned["%s@%s" % (name, count)] = (lambda b, c: lambda s, d, o: (
                ["taskset", "-c", ",".join(map(str, c)), b, "merge", "+", s, d, o], None))(binary, cpus)
    return {
        **{name: (lambda b: lambda s, d, o: ([b, "merge", "+", s, d, o], None))(binary) for name, binary in ours.items()},
        **pinned,
        "rapidjson": lambda s, d, o: ([baseline, s, d, o], None),
        "jq": lambda s, d, o: (["jq", "-S", "--tab", "--slurpfile", "delta", d, "-f",
                                os.path.join(peers, "merge.jq"), s], o),
        "python": lambda s, d, o: ([python_for_peer(), os.path.join(peers, "merge.py"), s, d, o], None),
        "node": lambda s, d, o: (["node", "--max-old-space-size=16384", os.path.join(peers, "merge.js"),
                                  s, d, o], None),
    }


def run_once(runstat, argv, stdout_path):
    """(wall seconds, cpu seconds, peak RSS bytes, exit status) of one run, measured by runstat."""
    proc = subprocess.run([runstat, "-o", stdout_path or "/dev/null"] + argv, stdout=subprocess.PIPE, text=True,
                          check=True)
    wall, cpu, rss_kib, code = proc.stdout.split()
    return float(wall), float(cpu), int(rss_kib) * 1024, int(code)


def last_log_entry(workdir):
    try:
        with open(os.path.join(workdir, "vornelith.log"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return ""
    return lines[-1] if lines else ""


def generate(build_dir, data_dir, shape, size, seed):
    base = os.path.join(data_dir, "%s-%gMB" % (shape, size))
    source, delta = base + ".source.json", base + ".delta.json"
    gen = os.path.join(build_dir, "bench", "gen_config")
    kind, _, own_seed = shape.partition("@")
    subprocess.run([gen, kind, "%g" % size, own_seed or str(seed), source, delta], check=True,
                   stdout=subprocess.DEVNULL)
    return source, delta


def fmt_bytes(n):
    return "%.1f MB" % (n / 1e6)


def main():
    build_dir = os.path.abspath(env("BUILD_DIR", "build/bench"))
    scratch = os.path.abspath(env("SCRATCH", "/tmp/vornelith-bench"))
    data_dir = os.path.join(scratch, "data")
    workdir = os.path.join(scratch, "work")
    os.makedirs(data_dir, exist_ok=True)
    os.makedirs(workdir, exist_ok=True)
    os.chdir(workdir)  # the tool writes vornelith.log into the working directory

    peers = env("PEERS", "rapidjson jq python node").split()
    other_peers = env("OTHER_PEERS", "rapidjson").split()
    commands = programs(build_dir)
    runstat = os.path.join(build_dir, "bench", "runstat")
    check = env("CHECK", "1") == "1"
    slow_limit = float(env("SLOW_LIMIT", "30"))
    seed = int(env("SEED", "1"))
    results = []

    for shape, size in plan():
        tools = ["vornelith"] + (peers if shape.split("@")[0] in PEER_SHAPES else other_peers)
        if "before" in commands:
            tools.append("before")
            if size >= 100:
                tools += [t for count in pinned_sets() for t in ("vornelith@" + count, "before@" + count)]
        source, delta = generate(build_dir, data_dir, shape, size, seed)
        input_bytes = os.path.getsize(source) + os.path.getsize(delta)
        reps = int(env("REPS", "3" if size >= 100 else "5"))
        print("== %s %g MB: source %s, delta %s, %d rounds" % (
            shape, size, fmt_bytes(os.path.getsize(source)), fmt_bytes(os.path.getsize(delta)), reps), flush=True)
        runs = {t: [] for t in tools}
        failed = {}
        outputs = {t: os.path.join(workdir, "out-%s.json" % t) for t in tools}
        for r in range(reps):
            for tool in tools:
                if tool in failed:
                    continue
                if r > 0 and size >= 100 and not is_ours(tool) and runs[tool] and runs[tool][0][0] > slow_limit:
                    continue  # slow peer at 100 MB: one run is enough
                if os.path.exists(outputs[tool]):
                    os.unlink(outputs[tool])
                argv, stdout_path = commands[tool](source, delta, outputs[tool])
                wall, cpu, rss, code = run_once(runstat, argv, stdout_path)
                problem = "exit status %d" % code if code != 0 else ""
                if is_ours(tool) and not problem and not last_log_entry(workdir).endswith(" <nil>"):
                    problem = "log: " + last_log_entry(workdir)
                if problem:
                    failed[tool] = problem
                    print("   %-10s FAILED (%s)" % (tool, problem), flush=True)
                    continue
                runs[tool].append((wall, cpu, rss))
                print("   %-10s round %d: %.3f s wall, %.3f s cpu, %s peak" % (tool, r + 1, wall, cpu, fmt_bytes(rss)),
                      flush=True)

        agreement = {}
        if check and "vornelith" not in failed:
            others = [outputs[t] for t in tools if not is_ours(t) and t != "rapidjson" and t not in failed]
            if others:
                proc = subprocess.run([python_for_peer(), os.path.join(HERE, "check_equal.py"), outputs["vornelith"]]
                                      + others, capture_output=True, text=True)
                for line in (proc.stdout + proc.stderr).splitlines():
                    print("   check: " + line, flush=True)
                    for t in tools:
                        if line == "same document: " + outputs[t]:
                            agreement[t] = True
                        elif line.startswith("DIFFERENT: " + outputs[t] + " "):
                            agreement[t] = False
        for tool in tools:
            # Our builds, pinned or not, must write the very bytes of ours.
            if is_ours(tool) and tool != "vornelith" and "vornelith" not in failed and tool not in failed:
                agreement[tool] = filecmp.cmp(outputs[tool], outputs["vornelith"], shallow=False)
        for tool in tools:
            if os.path.exists(outputs[tool]):
                os.unlink(outputs[tool])

        ours = statistics.median(w for w, _, _ in runs["vornelith"]) if runs["vornelith"] else None
        ours_cpu = statistics.median(c for _, c, _ in runs["vornelith"]) if runs["vornelith"] else None
        for tool in tools:
            entry = {"shape": shape, "size_mb": size, "tool": tool, "input_bytes": input_bytes,
                     "runs": len(runs[tool]), "failed": failed.get(tool, "")}
            if runs[tool]:
                wall = statistics.median(w for w, _, _ in runs[tool])
                entry.update({
                    "wall_s": wall,
                    "cpu_s": statistics.median(c for _, c, _ in runs[tool]),
                    "mb_per_s": input_bytes / 1e6 / wall,
                    "rss_bytes": max(m for _, _, m in runs[tool]),
                    "rss_per_input": max(m for _, _, m in runs[tool]) / input_bytes,
                    "vs_ours": wall / ours if ours else None,
                    "cpu_vs_ours": statistics.median(c for _, c, _ in runs[tool]) / ours_cpu if ours_cpu else None,
                    "same_document": agreement.get(tool),
                })
            results.append(entry)

    small = small_merge(build_dir, workdir, peers)
    table = "Processor: %s\n\n%s" % (processor(), render(results, small))
    label = env("LABEL", "")
    if label:
        table = "%s\n\n%s" % (label, table)
    print()
    print(table)
    with open(os.path.join(scratch, "results.md"), "w", encoding="utf-8") as f:
        f.write(table + "\n")
    with open(os.path.join(scratch, "results.json"), "w", encoding="utf-8") as f:
        json.dump({"cases": results, "small": small}, f, indent=1)
    print("\n(also in %s and results.json)" % os.path.join(scratch, "results.md"))


def processor():
    """The processor's model name, family and model, and the number of processors online."""
    fields = {}
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        return "unknown"
    return "%s (family %s, model %s, stepping %s), %d processors" % (
        fields.get("model name", "unknown"), fields.get("cpu family", "?"), fields.get("model", "?"),
        fields.get("stepping", "?"), os.cpu_count() or 0)


def perf_works():
    try:
        return subprocess.run(["perf", "stat", "-e", "task-clock", "true"], capture_output=True).returncode == 0
    except OSError:
        return False


def cpu_ms(argv, runs):
    """CPU time (user + system) of one run of argv in ms: perf stat over `runs` runs, or, where perf
    does not work, /usr/bin/time over a loop of 200 runs."""
    if perf_works():
        proc = subprocess.run(["perf", "stat", "-x", ",", "-e", "task-clock", "-r", str(runs)] + argv,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for line in proc.stderr.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("task-clock"):
                return float(fields[0]), "perf stat -r %d" % runs
        raise RuntimeError("perf stat gave no task-clock: " + proc.stderr)
    loops = 200
    script = 'for i in $(seq %d); do "$@" >/dev/null; done' % loops
    proc = subprocess.run(["/usr/bin/time", "-f", "%U %S", "sh", "-c", script, "sh"] + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    user, system = proc.stderr.split()[-2:]
    return (float(user) + float(system)) * 1000 / loops, "/usr/bin/time over %d runs" % loops


def small_merge(build_dir, workdir, peers):
    """CPU time of a merge of a shipped example of about 1 KB against /bin/true: alternating
    rounds of `perf stat -r SMALL_RUNS` of each (the order swapped every round), the median of the
    rounds' means for each, and their ratio; jq once beside them."""
    folder = env("SMALL", os.path.join(os.path.dirname(HERE), "examples", "service-overlay"))
    if not folder or not os.path.isdir(folder):
        return None
    runs = int(env("SMALL_RUNS", "100"))
    rounds = int(env("SMALL_ROUNDS", "9"))
    source, delta = os.path.join(folder, "source.json"), os.path.join(folder, "delta.json")
    with open(os.path.join(folder, "mode"), encoding="utf-8") as f:
        operator = {"add": "+", "remove": "-"}.get(f.read().strip(), "=")
    out = os.path.join(workdir, "small-out.json")
    result = {"bytes": os.path.getsize(source) + os.path.getsize(delta), "example": os.path.basename(folder)}
    ours_argv = [os.path.join(build_dir, "vornelith"), "merge", operator, source, delta, out]
    ours, true, before = [], [], []
    for r in range(rounds):
        pair = [(ours, ours_argv), (true, ["/bin/true"])]
        if env("BEFORE", ""):
            pair.append((before, [os.path.abspath(env("BEFORE", ""))] + ours_argv[1:]))
        for into, argv in (pair if r % 2 == 0 else pair[::-1]):
            ms, result["method"] = cpu_ms(argv, runs)
            into.append(ms)
    result["vornelith_ms"] = statistics.median(ours)
    result["true_ms"] = statistics.median(true)
    result["ratio"] = statistics.median(o / t for o, t in zip(ours, true))
    if before:
        result["before_ms"] = statistics.median(before)
        result["before_ratio"] = statistics.median(o / b for o, b in zip(ours, before))
    result["rounds"] = rounds
    # vornelith-run against the tool on the same merge, alternating, median of each.
    front = os.path.join(build_dir, "vornelith-run")
    if os.path.exists(front):
        tool_runs, front_runs = [], []
        for _ in range(5):
            tool_runs.append(cpu_ms(ours_argv, runs)[0])
            front_runs.append(cpu_ms([front, "merge", operator, source, delta, out], runs)[0])
        result["front_ms"], result["front_tool_ms"] = statistics.median(front_runs), statistics.median(tool_runs)
        result["front_ratio"] = result["front_ms"] / result["front_tool_ms"]
        print("== small merge through vornelith-run: %.3f ms CPU, the tool %.3f ms, ratio %.3f (target at most 1.2)"
              % (result["front_ms"], result["front_tool_ms"], result["front_ratio"]), flush=True)
    if "jq" in peers and operator == "+":
        result["jq_ms"], _ = cpu_ms(["jq", "-S", "--tab", "--slurpfile", "delta", delta, "-f",
                                     os.path.join(HERE, "peers", "merge.jq"), source], max(10, runs // 10))
    print("== small merge (%s, %d bytes): %.3f ms CPU, /bin/true %.3f ms, ratio %.3f (%d rounds of %s)" % (
        result["example"], result["bytes"], result["vornelith_ms"], result["true_ms"], result["ratio"], rounds,
        result["method"]), flush=True)
    return result


def render(results, small=None):
    lines = ["| case | program | runs | median wall s | cpu s | MB/s | peak RSS | RSS / input | wall / ours | cpu / ours "
             "| same doc |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|:-:|"]
    for e in results:
        case = "%s %g MB" % (e["shape"], e["size_mb"])
        if "wall_s" not in e:
            lines.append("| %s | %s | 0 | failed: %s | | | | | | | |" % (case, e["tool"], e["failed"]))
            continue
        same = {True: "yes", False: "NO", None: ""}[e["same_document"]]
        if e["tool"] == "vornelith":
            same = "ref"
        elif e["tool"] == "rapidjson":
            same = "n/a"
        lines.append("| %s | %s | %d | %.3f | %.3f | %.1f | %.0f MB | %.2f | %s | %s | %s |" % (
            case, e["tool"], e["runs"], e["wall_s"], e["cpu_s"], e["mb_per_s"], e["rss_bytes"] / 1e6,
            e["rss_per_input"], "%.1f" % e["vs_ours"] if e["vs_ours"] else "",
            "%.1f" % e["cpu_vs_ours"] if e.get("cpu_vs_ours") else "", same))

    def ours(shape, size):
        for e in results:
            if e["tool"] == "vornelith" and e["shape"] == shape and e["size_mb"] == size and "wall_s" in e:
                return e
        return None

    def verdict(ok):
        return "met" if ok else "MISSED"

    def room(e, times):
        # The CPU time the target allows us.
        return "; %g times less is %.3f s" % (times, e["cpu_s"] / times)

    notes = []
    shapes = []
    for e in results:
        if e["shape"] not in shapes:
            shapes.append(e["shape"])

    def largest(shape, tool, smallest=0):
        found = [e for e in results if e["shape"] == shape and e["tool"] == tool and e["size_mb"] >= smallest
                 and e.get("cpu_vs_ours")]
        return max(found, key=lambda e: e["size_mb"]) if found else None

    # 1. jq, Python and Node each take at least 25 times our time on config at 100 MB and on the
    #    minified shape from 20 MB.
    for shape, smallest in (("config", 100), ("minified", 20)):
        for tool in ("jq", "python", "node"):
            e = largest(shape, tool, smallest)
            if e:
                notes.append("1. %s %g MB, %s time / ours: %.1f cpu, %.1f wall (target at least 25: %s%s)" % (
                    shape, e["size_mb"], tool, e["cpu_vs_ours"], e["vs_ours"], verdict(e["cpu_vs_ours"] >= 25),
                    room(e, 25)))
    # 2. RapidJSON's parse + sort + write takes at least 3 times our time on every shape at 100 MB.
    for shape in shapes:
        e = largest(shape, "rapidjson", 100)
        if e:
            notes.append("2. %s %g MB, rapidjson time / ours: %.2f cpu, %.2f wall (target at least 3: %s%s)" % (
                shape, e["size_mb"], e["cpu_vs_ours"], e["vs_ours"], verdict(e["cpu_vs_ours"] >= 3), room(e, 3)))
    # 3. Peak memory at most 2.5 times the input.
    for shape in shapes:
        found = [e for e in results if e["shape"] == shape and e["tool"] == "vornelith" and "wall_s" in e]
        if found:
            e = max(found, key=lambda e: e["size_mb"])
            notes.append("3. %s %g MB, our peak RSS / input: %.2f (target at most 2.5: %s)" % (
                shape, e["size_mb"], e["rss_per_input"], verdict(e["rss_per_input"] <= 2.5)))
    # 4. A small merge costs no more CPU than /bin/true (within 5 %).
    if small:
        text = ("4. small merge (%s, %d bytes), CPU per run: %.3f ms, /bin/true %.3f ms, ours / true %.3f "
                "(target at most 1.05: %s)") % (small["example"], small["bytes"], small["vornelith_ms"],
                                                 small["true_ms"], small["ratio"], verdict(small["ratio"] <= 1.05))
        if "jq_ms" in small:
            text += "; jq %.1f ms" % small["jq_ms"]
        notes.append(text + " (median of %d alternating rounds of %s)" % (small["rounds"], small["method"]))
        if "front_ratio" in small:
            notes.append("6. small merge through vornelith-run: %.3f ms CPU against the tool's %.3f ms, ratio %.3f "
                         "(target at most 1.2: %s; medians of 5 alternating rounds)" % (
                             small["front_ms"], small["front_tool_ms"], small["front_ratio"],
                             verdict(small["front_ratio"] <= 1.2)))
    # 5. Growth: our time at 100 MB at most 11 times our time at 10 MB.
    for shape in shapes:
        big, small_case = ours(shape, 100), ours(shape, 10)
        if big and small_case:
            ratio = big["cpu_s"] / small_case["cpu_s"]
            notes.append("5. %s 100 MB / 10 MB time: %.2f cpu, %.2f wall (input ratio %.2f; target at most 11: %s)" % (
                shape, ratio, big["wall_s"] / small_case["wall_s"], big["input_bytes"] / small_case["input_bytes"],
                verdict(ratio <= 11)))
    notes.append("Verdicts are on CPU time (user + system, medians): on a shared machine it moves less than wall "
                 "time. Node's CPU time includes its helper threads.")
    notes += against_before(results, small, shapes)
    return "\n".join(lines + [""] + ["- " + n for n in notes])


def against_before(results, small, shapes):
    """The targets against the build before (BEFORE), from the runs beside ours in the same rounds."""
    def entry(shape, size, tool):
        for e in results:
            if e["shape"] == shape and e["size_mb"] == size and e["tool"] == tool and "wall_s" in e:
                return e
        return None

    def verdict(ok):
        return "met" if ok else "MISSED"

    if not any(e["tool"] == "before" for e in results):
        return []
    notes = ["Against the build before (%s), on %s, each pair in the same rounds:" % (env("BEFORE", ""), processor())]
    sizes = sorted({e["size_mb"] for e in results})
    largest = sizes[-1] if sizes else 0
    # B1. On one processor, our CPU time at most 0.75 of the build before on every shape at 100 MB.
    # B2. On four processors (two where there are fewer than four), our wall time at most 0.35 of
    #     its (0.65 on two) on config, the hard config and minified at 100 MB.
    for count in pinned_sets():
        limit, what, key = (0.75, "cpu", "cpu_s") if count == "1" else ((0.35 if count == "4" else 0.65), "wall",
                                                                        "wall_s")
        for shape in shapes:
            if count != "1" and shape not in ("config", "config@1217", "minified"):
                continue
            ours, theirs = entry(shape, 100, "vornelith@" + count), entry(shape, 100, "before@" + count)
            if ours and theirs:
                notes.append("B%s. %s 100 MB on %s processor%s, %s time ours / before: %.3f / %.3f = %.2f (target at "
                             "most %.2f: %s)" % ("1" if count == "1" else "2", shape, count, "" if count == "1" else "s",
                                                 what, ours[key], theirs[key], ours[key] / theirs[key], limit,
                                                 verdict(ours[key] / theirs[key] <= limit)))
    # B3. Peak RSS at most the input, mapped input pages counted, on every shape.
    for shape in shapes:
        e = entry(shape, largest, "vornelith")
        if e:
            notes.append("B3. %s %g MB, peak RSS / input: %.2f (target at most 1.0: %s)" % (
                shape, largest, e["rss_per_input"], verdict(e["rss_per_input"] <= 1.0)))
    # B4. The small merge and the 20 MB minified merge no slower than before (within 5 %), and the
    #     growth from 10 to 100 MB at most 10.5 on every shape.
    if small and "before_ratio" in small:
        notes.append("B4. small merge CPU ours / before: %.3f / %.3f ms, median ratio %.3f (target at most 1.05: %s)" % (
            small["vornelith_ms"], small["before_ms"], small["before_ratio"], verdict(small["before_ratio"] <= 1.05)))
    ours, theirs = entry("minified", 20, "vornelith"), entry("minified", 20, "before")
    if ours and theirs:
        ratio = ours["cpu_s"] / theirs["cpu_s"]
        notes.append("B4. minified 20 MB CPU ours / before: %.2f, wall %.2f (target at most 1.05: %s)" % (
            ratio, ours["wall_s"] / theirs["wall_s"], verdict(ratio <= 1.05)))
    for shape in shapes:
        big, small_case = entry(shape, 100, "vornelith"), entry(shape, 10, "vornelith")
        if big and small_case:
            ratio = big["cpu_s"] / small_case["cpu_s"]
            notes.append("B4. %s 100 MB / 10 MB CPU time: %.2f (target at most 10.5: %s)" % (
                shape, ratio, verdict(ratio <= 10.5)))
    return notes


if __name__ == "__main__":
    main()
