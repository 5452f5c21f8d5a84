#!/usr/bin/env python3
"""Validates what the tool prints and the gateway publishes against
docs/messages.schema.json, and every report inside against
docs/report.schema.json.

Runs every suite given with VELTRA_MESSAGE_LOG set, so that the suites write
down each capture line, send line and gateway message they see, then checks
each against the definition its kind names. Every kind must turn up, so that
a suite that stops producing one is noticed.
"""
import argparse
import copy
import json
import os
import shlex
import subprocess
import sys
import tempfile

import jsonschema


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--report-schema", required=True)
    parser.add_argument("suites", nargs="+", help="test programs, each with its arguments")
    args = parser.parse_args()

    with open(args.schema) as f:
        schema = json.load(f)
    with open(args.report_schema) as f:
        report_schema = json.load(f)
    validators = {
        kind: jsonschema.Draft202012Validator({"$defs": schema["$defs"], "$ref": f"#/$defs/{kind}"})
        for kind in ("heard", "sent", "error", "status", "provision_device", "provision_result")
    }
    reports = jsonschema.Draft202012Validator(report_schema)
    # The gateway publishes a discovery request without the device's own key
    # and without its bytes ("data"), which hold the key too.
    keyless = copy.deepcopy(report_schema)
    keyless["$defs"]["discovery_request"]["required"].remove("key")
    keyless_reports = jsonschema.Draft202012Validator(keyless)

    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "messages.log")
        for suite in args.suites:
            env = dict(os.environ, VELTRA_MESSAGE_LOG=log)
            run = subprocess.run(shlex.split(suite), env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0:
                print(run.stdout[-4000:])
                sys.exit(f"{suite} failed with status {run.returncode}")
        with open(log, encoding="utf-8", errors="strict") as f:
            lines = f.read().splitlines()

    seen = {kind: 0 for kind in validators}
    failures = []
    for line in lines:
        kind, _, text = line.partition("\t")
        if kind not in validators:
            failures.append(f"unknown kind {kind!r}: {text[:120]}")
            continue
        seen[kind] += 1
        try:
            value = text if kind == "status" else json.loads(text)
        except json.JSONDecodeError as e:
            failures.append(f"{kind}: not JSON ({e}): {text[:120]}")
            continue
        for error in validators[kind].iter_errors(value):
            where = "/".join(str(p) for p in error.absolute_path) or "(top)"
            failures.append(f"{kind} at {where}: {error.message}: {text[:160]}")
        if kind == "heard" and isinstance(value, dict) and isinstance(value.get("report"), dict):
            checker = reports if "data" in value else keyless_reports
            for error in checker.iter_errors(value["report"]):
                failures.append(f"heard report: {error.message}: {text[:160]}")
    missing = [kind for kind, count in seen.items() if count == 0]
    if missing:
        failures.append(f"no message of kind {', '.join(missing)} was seen")
    for failure in failures[:40]:
        print(failure)
    if failures:
        sys.exit(f"{len(failures)} of {len(lines)} messages do not match")
    print(f"{len(lines)} messages match: " +
          ", ".join(f"{count} {kind}" for kind, count in seen.items()))


if __name__ == "__main__":
    main()
