"""Add-mode merge of two JSON files with the standard json module.

    python3 merge.py SOURCE DELTA OUTPUT

Objects are merged member by member and recursively; an array in the source meeting an array
in the delta is merged element by element, matching elements (objects) by their "name":
source elements keep their place and take the delta's changes, delta elements with a new name
are appended in delta order, and of several elements with one name the last one counts (in the
place of the first). A delta member the source lacks is added; any other value replaces the
source's. Output: keys sorted, tab indentation, non-ASCII written as UTF-8.
"""
import json
import sys


def index_by_name(elements):
    index = {}
    for element in elements:
        if not isinstance(element, dict) or not isinstance(element.get("name"), str):
            raise ValueError("array element without a string name")
        index[element["name"]] = element
    return index


def merge_objects(source, delta):
    for name, value in delta.items():
        if name not in source:
            source[name] = value
            continue
        current = source[name]
        if isinstance(current, dict):
            if not isinstance(value, dict):
                raise ValueError("type mismatch at " + name)
            merge_objects(current, value)
        elif isinstance(current, list):
            if not isinstance(value, list):
                raise ValueError("not an array at " + name)
            merged = index_by_name(current)
            merge_objects(merged, index_by_name(value))
            source[name] = list(merged.values())
        else:
            source[name] = value


def main():
    source_path, delta_path, output_path = sys.argv[1:4]
    with open(source_path, encoding="utf-8") as f:
        source = json.load(f)
    with open(delta_path, encoding="utf-8") as f:
        delta = json.load(f)
    merge_objects(source, delta)
    with open(output_path, "w", encoding="utf-8") as f:
        json.dump(source, f, sort_keys=True, indent="\t", ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
