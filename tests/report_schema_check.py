#!/usr/bin/env python3
"""Validates reports against docs/report.schema.json.

Runs every decoder suite given with VELTRA_REPORT_LOG set, so that each report
the suites produce is written down, then the random sample generator; every
report must match exactly one kind of the schema, and the samples must cover
every kind. A report that does not validate is named with the member at fault.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

import jsonschema


def kind_names(schema):
    return [branch["$ref"].rsplit("/", 1)[-1] for branch in schema["oneOf"]]


def kind_of(schema, report):
    """The kind whose type and subType the report carries, or None."""
    for name in kind_names(schema):
        props = schema["$defs"][name].get("properties", {})
        keys = [k for k in ("type", "subType") if k in props]
        if name == "empty_report":
            if report == {}:
                return name
            continue
        if all(k in report and jsonschema.Draft202012Validator(props[k]).is_valid(report[k])
               for k in keys):
            return name
    return None


def member_of(error):
    path = "/".join(str(p) for p in error.absolute_path)
    if error.validator == "additionalProperties":
        return "unexpected member in " + (path or "the report")
    if error.validator == "required":
        return "missing member in " + (path or "the report")
    return "member " + (path or "(report)")


def problems(schema, report):
    """Why report does not validate, naming members; empty when it does."""
    kind = kind_of(schema, report)
    if kind is None:
        return ["no report kind has type %r and subType %r"
                % (report.get("type"), report.get("subType"))]
    sub = dict(schema["$defs"][kind])
    sub["$defs"] = schema["$defs"]
    validator = jsonschema.Draft202012Validator(sub)
    found = ["%s: %s: %s" % (kind, member_of(e), e.message)
             for e in sorted(validator.iter_errors(report), key=lambda e: list(e.path))]
    if not found and not jsonschema.Draft202012Validator(schema).is_valid(report):
        found = ["%s: matches more than one report kind" % kind]
    return found


def check(schema, lines, origin, seen):
    failures = 0
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            continue
        try:
            report = json.loads(line)
        except json.JSONDecodeError as e:
            print("%s:%d: not JSON (%s): %s" % (origin, number, e, line))
            failures += 1
            continue
        found = problems(schema, report)
        for problem in found:
            print("%s:%d: %s\n    %s" % (origin, number, problem, line))
        failures += bool(found)
        if not found:
            seen.add(kind_of(schema, report))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--samples", required=True, help="the report sample generator")
    parser.add_argument("--rounds", default="300")
    parser.add_argument("--emulator", default="", help="runs cross-built programs")
    parser.add_argument("suites", nargs="*", help="decoder test programs")
    args = parser.parse_args()

    with open(args.schema) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)

    emulator = shlex.split(args.emulator)
    failures = 0
    suite_reports = 0
    with tempfile.TemporaryDirectory() as scratch:
        for suite in args.suites:
            log = os.path.join(scratch, os.path.basename(suite) + ".jsonl")
            env = dict(os.environ, VELTRA_REPORT_LOG=log)
            run = subprocess.run(emulator + [os.path.abspath(suite)], env=env, stdout=subprocess.DEVNULL, cwd=scratch)
            if run.returncode != 0:
                print("%s failed (%d)" % (suite, run.returncode))
                failures += 1
            lines = open(log).read().splitlines() if os.path.exists(log) else []
            suite_reports += len(lines)
            failures += check(schema, lines, os.path.basename(suite), set())

    samples = subprocess.run(emulator + [args.samples, args.rounds], stdout=subprocess.PIPE, text=True)
    if samples.returncode != 0:
        print("%s failed (%d)" % (args.samples, samples.returncode))
        failures += 1
    seen = set()
    sample_lines = samples.stdout.splitlines()
    failures += check(schema, sample_lines, "samples", seen)
    for name in kind_names(schema):
        if name not in seen:
            print("samples: no report of kind %s" % name)
            failures += 1

    print("%d reports from the suites, %d samples, %d failures"
          % (suite_reports, len(sample_lines), failures))
    return 1 if failures or suite_reports == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
