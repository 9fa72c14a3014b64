"""Checks that merge outputs hold the same document.

    python3 check_equal.py REFERENCE OTHER...

Every OTHER is compared with REFERENCE after parsing: numbers as doubles (so 1, 1.0 and 1e0 are
one number, and so are 12345678901234567890 and 12345678901234567000), strings after decoding,
object members regardless of order, and array elements regardless of order (an array is compared
as a multiset of its elements). Prints one line per file and exits 1 when any of them differs,
naming the first place found where they part.
"""
import json
import sys

NULL, BOOL, NUMBER, STRING, ARRAY, OBJECT = range(6)


def canonical(value):
    """A form of `value` that is equal for equal documents and orders totally: nested tuples
    tagged by kind, numbers as floats, members and elements sorted."""
    if value is None:
        return (NULL,)
    if value is True or value is False:
        return (BOOL, value)
    if isinstance(value, (int, float)):
        return (NUMBER, float(value))
    if isinstance(value, str):
        return (STRING, value)
    if isinstance(value, list):
        return (ARRAY, tuple(sorted(canonical(v) for v in value)))
    return (OBJECT, tuple(sorted((k, canonical(v)) for k, v in value.items())))


def kind_name(c):
    return ("null", "boolean", "number", "string", "array", "object")[c[0]]


def first_difference(a, b, path):
    """Where two canonical forms part, as (path, description)."""
    if a[0] != b[0]:
        return path, "%s against %s" % (kind_name(a), kind_name(b))
    if a[0] == OBJECT:
        ka, kb = dict(a[1]), dict(b[1])
        for k in sorted(set(ka) | set(kb)):
            if k not in kb:
                return path + "/" + k, "only in the reference"
            if k not in ka:
                return path + "/" + k, "missing from the reference"
            if ka[k] != kb[k]:
                return first_difference(ka[k], kb[k], path + "/" + k)
    if a[0] == ARRAY:
        if len(a[1]) != len(b[1]):
            return path, "%d elements against %d" % (len(a[1]), len(b[1]))
        # Elements that are objects with a string name are paired by it, the rest by order.
        def by_name(items):
            named = {}
            for item in items:
                if item[0] == OBJECT:
                    members = dict(item[1])
                    if members.get("name", (NULL,))[0] == STRING:
                        named[members["name"][1]] = item
            return named
        na, nb = by_name(a[1]), by_name(b[1])
        for name in sorted(set(na) | set(nb)):
            if name not in nb or name not in na:
                return path + "[name=%s]" % name, "element only on one side"
            if na[name] != nb[name]:
                return first_difference(na[name], nb[name], path + "[name=%s]" % name)
        for i, (x, y) in enumerate(zip(a[1], b[1])):
            if x != y:
                return first_difference(x, y, path + "[%d]" % i)
    return path or "/", "%r against %r" % (a[1:], b[1:])


def load(path):
    with open(path, encoding="utf-8") as f:
        return canonical(json.load(f))


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    reference = load(argv[1])
    status = 0
    for path in argv[2:]:
        other = load(path)
        if other == reference:
            print("same document: %s" % path)
        else:
            where, what = first_difference(reference, other, "")
            print("DIFFERENT: %s at %s: %s" % (path, where, what))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
