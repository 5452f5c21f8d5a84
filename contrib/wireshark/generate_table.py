#!/usr/bin/env python3
"""Writes the dissector's table from the catalogue export.

    generate_table.py CATALOGUE_JSON DISSECTOR_LUA OUT_LUA

CATALOGUE_JSON is `veltra list --format json`; DISSECTOR_LUA the dissector,
whose lines between "-- GENERATED TABLE BEGIN" and "-- GENERATED TABLE END"
are replaced by the table; the result goes to OUT_LUA (which may be the
dissector itself).
"""
import json
import sys

BEGIN = "-- GENERATED TABLE BEGIN"
END = "-- GENERATED TABLE END"


def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def byte_list(values):
    return "{ " + ", ".join(str(v) for v in values) + " }"


def table_of(catalogue):
    frame = catalogue["frame"]
    lines = [
        f"-- from the catalogue of library {catalogue['library_version']}",
        "local catalogue = {",
        "    frame = {",
        f"        company_id = {frame['company_id']},",
        f"        header_key = {byte_list(frame['header_key'])},",
        f"        sync = {byte_list(frame['sync'])},",
        f"        radio_whitening = {byte_list(frame['radio_whitening'])},",
        "    },",
        "    opcodes = {",
    ]
    forms = {}
    for row in catalogue["opcodes"]:
        forms.setdefault(row["form"], []).append(row)
    for form in sorted(forms):
        lines.append(f"        {form} = {{")
        for row in sorted(forms[form], key=lambda r: r["code"]):
            fields = ", ".join(
                f"{{ offset = {x['offset']}, width = {x['width']}, name = {lua_string(x['name'])} }}"
                for x in row["fields"])
            lines.append(f"            [{row['code']}] = {{ names = {lua_string(row['names'])}, "
                         f"fields = {{ {fields} }} }},")
        lines.append("        },")
    lines += ["    },", "}"]
    return lines


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        catalogue = json.load(f)
    with open(argv[2], encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        begin, end = lines.index(BEGIN), lines.index(END)
    except ValueError:
        sys.exit(f"{argv[2]}: no '{BEGIN}' ... '{END}' lines")
    out = lines[:begin + 1] + table_of(catalogue) + lines[end:]
    with open(argv[3], "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)
