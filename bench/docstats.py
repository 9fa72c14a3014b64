"""Statistics of a JSON document's text: what kind of work it is for a reader and a writer.

    python3 docstats.py FILE...

Prints, per file, one line of Markdown table cells: size, share of whitespace outside strings,
counts of objects, arrays, members, strings, numbers and literals, string lengths (names and
values, decoded bytes), the share of strings with an escape and of strings with non-ASCII
bytes, and the nesting depth (largest, and the mean over all values).
"""
import json
import re
import statistics
import sys

STRING = re.compile(rb'"((?:[^"\\]|\\.)*)"', re.S)
WHITESPACE = re.compile(rb"[ \t\n\r]+")


def text_counts(raw):
    """Whitespace outside strings, and the raw string bodies (names and values)."""
    bodies = STRING.findall(raw)
    outside = STRING.sub(b'""', raw)
    whitespace = sum(len(m) for m in WHITESPACE.findall(outside))
    return whitespace, bodies


def walk(value, depth, counts, depths):
    depths.append(depth)
    if isinstance(value, dict):
        counts["objects"] += 1
        counts["members"] += len(value)
        for v in value.values():
            walk(v, depth + 1, counts, depths)
    elif isinstance(value, list):
        counts["arrays"] += 1
        counts["elements"] += len(value)
        for v in value:
            walk(v, depth + 1, counts, depths)
    elif isinstance(value, str):
        counts["string values"] += 1
    elif isinstance(value, bool) or value is None:
        counts["literals"] += 1
    else:
        counts["numbers"] += 1


def stats(path):
    with open(path, "rb") as f:
        raw = f.read()
    whitespace, bodies = text_counts(raw)
    counts = {k: 0 for k in ("objects", "members", "arrays", "elements", "string values", "numbers", "literals")}
    depths = []
    walk(json.loads(raw), 0, counts, depths)
    lengths = [len(json.loads(b'"' + b + b'"').encode("utf-8", "surrogatepass")) for b in bodies]
    escaped = sum(1 for b in bodies if b"\\" in b)
    non_ascii = sum(1 for b in bodies if any(c >= 0x80 for c in b) or b"\\u" in b)
    return {
        "bytes": len(raw),
        "whitespace": whitespace / len(raw),
        "strings": len(bodies),
        "mean length": statistics.mean(lengths) if lengths else 0,
        "median length": statistics.median(lengths) if lengths else 0,
        "escaped": escaped / len(bodies) if bodies else 0,
        "non-ASCII": non_ascii / len(bodies) if bodies else 0,
        "string bytes": sum(len(b) for b in bodies) / len(raw),
        "max depth": max(depths),
        "mean depth": statistics.mean(depths),
        **counts,
    }


def main():
    print("| file | MB | whitespace | objects | arrays | members | strings (names and values) | mean / median "
          "string length | strings with escapes | with non-ASCII | string bytes | numbers | literals "
          "| depth max / mean |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for path in sys.argv[1:]:
        s = stats(path)
        print("| %s | %.1f | %.1f %% | %d | %d | %d | %d | %.1f / %g | %.2f %% | %.2f %% | %.0f %% | %d | %d | %d / %.1f |" % (
            path.rsplit("/", 1)[-1], s["bytes"] / 1e6, 100 * s["whitespace"], s["objects"], s["arrays"], s["members"],
            s["strings"], s["mean length"], s["median length"], 100 * s["escaped"], 100 * s["non-ASCII"],
            100 * s["string bytes"], s["numbers"], s["literals"], s["max depth"], s["mean depth"]))


if __name__ == "__main__":
    main()
