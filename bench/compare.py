"""Runs vornelith and the other merge programs side by side and prints the table.

Called by bench/run.sh, which builds the programs and sets the environment:

    BUILD_DIR   folder holding vornelith and bench/{gen_config,rapidjson_baseline}
    SCRATCH     scratch folder for data, outputs and the working directory
    CASES       "shape:MB ..." (default: config at 1, 10 and 100 MB, flat and numbers at 100 MB)
    SIZES, SHAPES  instead of CASES: every shape at every size
    REPS        runs per program and case (default 5 below 100 MB, 3 from 100 MB)
    PEERS       which others to run (default "rapidjson jq python node")
    SLOW_LIMIT  from 100 MB, a peer whose first run took longer (seconds) runs only once (30)
    CHECK       1 (default): check once per case that every peer's output is our document
    SEED        generator seed (1)

Programs run one after another, round after round, in the working directory SCRATCH/work (our
tool writes its run log there). bench/runstat starts each one and reports its wall time (from
fork to wait), CPU time and peak resident memory (the kernel's accounting of the child, wait4).
"""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def env(name, default):
    value = os.environ.get(name, "")
    return value if value.strip() else default


def plan():
    if env("CASES", ""):
        items = env("CASES", "").split()
    elif env("SIZES", "") or env("SHAPES", ""):
        items = ["%s:%s" % (shape, size) for shape in env("SHAPES", "config flat numbers").split()
                 for size in env("SIZES", "1 10 100").split()]
    else:
        items = ["config:1", "config:10", "config:100", "flat:100", "numbers:100"]
    cases = []
    for item in items:
        shape, size = item.split(":")
        cases.append((shape, float(size)))
    return cases


def python_for_peer():
    # The distribution's interpreter when there is one: a version manager's shim would add its
    # own start-up time to every run.
    return "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else "python3"


def programs(build_dir):
    vornelith = os.path.join(build_dir, "vornelith")
    baseline = os.path.join(build_dir, "bench", "rapidjson_baseline")
    peers = os.path.join(HERE, "peers")
    return {
        "vornelith": lambda s, d, o: ([vornelith, "merge", "+", s, d, o], None),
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
    subprocess.run([gen, shape, "%g" % size, str(seed), source, delta], check=True, stdout=subprocess.DEVNULL)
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
    tools = ["vornelith"] + peers
    commands = programs(build_dir)
    runstat = os.path.join(build_dir, "bench", "runstat")
    check = env("CHECK", "1") == "1"
    slow_limit = float(env("SLOW_LIMIT", "30"))
    seed = int(env("SEED", "1"))
    results = []

    for shape, size in plan():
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
                if r > 0 and size >= 100 and tool != "vornelith" and runs[tool] and runs[tool][0][0] > slow_limit:
                    continue  # slow peer at 100 MB: one run is enough
                if os.path.exists(outputs[tool]):
                    os.unlink(outputs[tool])
                argv, stdout_path = commands[tool](source, delta, outputs[tool])
                wall, cpu, rss, code = run_once(runstat, argv, stdout_path)
                problem = "exit status %d" % code if code != 0 else ""
                if tool == "vornelith" and not problem and not last_log_entry(workdir).endswith(" <nil>"):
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
            others = [outputs[t] for t in tools if t not in ("vornelith", "rapidjson") and t not in failed]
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
            if os.path.exists(outputs[tool]):
                os.unlink(outputs[tool])

        ours = statistics.median(w for w, _, _ in runs["vornelith"]) if runs["vornelith"] else None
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
                    "same_document": agreement.get(tool),
                })
            results.append(entry)

    table = render(results)
    print()
    print(table)
    with open(os.path.join(scratch, "results.md"), "w", encoding="utf-8") as f:
        f.write(table + "\n")
    with open(os.path.join(scratch, "results.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1)
    print("\n(also in %s and results.json)" % os.path.join(scratch, "results.md"))


def render(results):
    lines = ["| case | program | runs | median wall s | cpu s | MB/s | peak RSS | RSS / input | time / ours | same doc |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|:-:|"]
    for e in results:
        case = "%s %g MB" % (e["shape"], e["size_mb"])
        if "wall_s" not in e:
            lines.append("| %s | %s | 0 | failed: %s | | | | | | |" % (case, e["tool"], e["failed"]))
            continue
        same = {True: "yes", False: "NO", None: ""}[e["same_document"]]
        if e["tool"] == "vornelith":
            same = "ref"
        elif e["tool"] == "rapidjson":
            same = "n/a"
        lines.append("| %s | %s | %d | %.3f | %.3f | %.1f | %.0f MB | %.2f | %s | %s |" % (
            case, e["tool"], e["runs"], e["wall_s"], e["cpu_s"], e["mb_per_s"], e["rss_bytes"] / 1e6,
            e["rss_per_input"], "%.1f" % e["vs_ours"] if e["vs_ours"] else "", same))

    def ours(shape, size):
        for e in results:
            if e["tool"] == "vornelith" and e["shape"] == shape and e["size_mb"] == size and "wall_s" in e:
                return e
        return None

    notes = []
    big, small = ours("config", 100), ours("config", 10)
    if big and small:
        notes.append("config 100 MB / 10 MB time: %.2f (input ratio %.2f; target at most 11)" % (
            big["wall_s"] / small["wall_s"], big["input_bytes"] / small["input_bytes"]))
    for shape in ("flat", "numbers"):
        sizes = sorted({e["size_mb"] for e in results if e["shape"] == shape})
        for size in sizes:
            other, base = ours(shape, size), ours("config", size)
            if other and base:
                notes.append("%s / config MB/s at %g MB: %.2f (target between 0.5 and 2)" % (
                    shape, size, other["mb_per_s"] / base["mb_per_s"]))
    for e in results:
        if e["shape"] == "config" and e["size_mb"] == 100 and e["tool"] != "vornelith" and e.get("vs_ours"):
            target = 3 if e["tool"] == "rapidjson" else 25
            notes.append("config 100 MB, %s / ours: %.1f (target at least %d)" % (e["tool"], e["vs_ours"], target))
    for e in results:
        if e["tool"] == "vornelith" and "wall_s" in e:
            notes.append("%s %g MB, our peak RSS / input: %.2f (target at most 3, aim 2.5)" % (
                e["shape"], e["size_mb"], e["rss_per_input"]))
    return "\n".join(lines + [""] + ["- " + n for n in notes])


if __name__ == "__main__":
    main()
