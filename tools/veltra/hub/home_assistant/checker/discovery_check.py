#!/usr/bin/env python3
"""Checks Home Assistant MQTT discovery the way Home Assistant would read it.

Input: a capture of MQTT messages, one JSON object per line with "topic" and
"payload" (text). Every message on a config topic
(<prefix>/<component>/[<node_id>/]<object_id>/config) must be a config that
validates against discovery.schema.json, or empty (a removal). Beyond the
schema: ids hold only [a-zA-Z0-9_-]; no topic holds a wildcard; each
template compiles in Jinja's sandbox with only its core filters and, where
the capture holds a message on the config's state topic, renders from it to
a value the config names; a JSON-schema light's state parses as such a
state. With --secret, no topic or payload may hold the secret's text.

Prints one line per problem, "TOPIC: problem", and exits 1 when there is any.
"""
import argparse
import json
import os
import re
import sys

import jinja2
import jinja2.sandbox
import jsonschema

ID = re.compile(r"^[a-zA-Z0-9_-]+$")
COMPONENTS = ("light", "switch", "binary_sensor", "sensor", "device_automation")


def environment():
    # Home Assistant adds its own filters and functions; a config that
    # leans on none of them renders here as it does there.
    return jinja2.sandbox.SandboxedEnvironment(undefined=jinja2.StrictUndefined)


def config_topic(topic, prefix):
    """(component, node_id, object_id) of a config topic, or None."""
    levels = topic.split("/")
    if len(levels) not in (4, 5) or levels[0] != prefix or levels[-1] != "config":
        return None
    node_id = levels[2] if len(levels) == 5 else None
    return levels[1], node_id, levels[-2]


def topics_of(config):
    """(member, topic) of every topic a config names."""
    for key, value in config.items():
        if key == "topic" or key.endswith("_topic"):
            yield key, value
    for i, entry in enumerate(config.get("availability", []) or []):
        if isinstance(entry, dict) and "topic" in entry:
            yield "availability[%d].topic" % i, entry["topic"]


def templates_of(config):
    for key, value in config.items():
        if key.endswith("_template"):
            yield key, value
    for i, entry in enumerate(config.get("availability", []) or []):
        if isinstance(entry, dict) and "value_template" in entry:
            yield "availability[%d].value_template" % i, entry["value_template"]


def render(env, template, payload):
    try:
        value_json = json.loads(payload)
    except ValueError:
        value_json = None
    return env.from_string(template).render(value=payload, value_json=value_json).strip()


def check_state(component, config, env, payload):
    """Problems of the latest message on a config's state topic."""
    if component == "light":
        try:
            state = json.loads(payload)
        except ValueError:
            return ["state %r is no JSON-schema light state" % payload]
        problems = []
        if not isinstance(state, dict) or state.get("state") not in ("ON", "OFF"):
            return ["state %r has no \"state\" of ON or OFF" % payload]
        modes = config.get("supported_color_modes", [])
        if "color_mode" in state and state["color_mode"] not in modes:
            problems.append("state's color_mode %r is not among %r" % (state["color_mode"], modes))
        scale = config.get("brightness_scale", 255)
        b = state.get("brightness")
        if b is not None and not (isinstance(b, int) and 0 <= b <= scale):
            problems.append("state's brightness %r is outside 0-%d" % (b, scale))
        t = state.get("color_temp")
        if t is not None and not (config.get("min_mireds", 153) <= t <= config.get("max_mireds", 500)):
            problems.append("state's color_temp %r is outside the config's mireds" % t)
        return problems
    if "value_template" not in config:
        return []
    value = render(env, config["value_template"], payload)
    if component == "sensor":
        return [] if value else ["value_template renders nothing from %r" % payload]
    if component == "switch":
        expected = (config.get("state_on", config.get("payload_on", "ON")),
                    config.get("state_off", config.get("payload_off", "OFF")))
    else:
        expected = (config.get("payload_on", "ON"), config.get("payload_off", "OFF"))
    if value not in expected:
        return ["value_template renders %r from %r; expected one of %r" % (value, payload, expected)]
    return []


def check(messages, schema, prefix="homeassistant", secret=None):
    """(problems, configs) of a capture: a list of "topic: problem" lines and
    the configs by topic (None where a config was removed)."""
    problems = []
    env = environment()
    latest = {}
    for m in messages:
        latest[m["topic"]] = m["payload"]
    configs = {}
    unique_ids = {}
    for m in messages:
        topic, payload = m["topic"], m["payload"]
        if secret and (secret.lower() in topic.lower() or secret.lower() in payload.lower()):
            problems.append("%s: holds the secret" % topic)
        parts = config_topic(topic, prefix)
        if parts is None:
            continue
        component, node_id, object_id = parts
        for what, value in (("node_id", node_id), ("object_id", object_id)):
            if value is not None and not ID.match(value):
                problems.append("%s: %s %r holds more than [a-zA-Z0-9_-]" % (topic, what, value))
        if payload == "":
            configs[topic] = None
            continue
        if component not in COMPONENTS:
            problems.append("%s: component %r is not one this checker knows" % (topic, component))
            continue
        try:
            config = json.loads(payload)
        except ValueError as e:
            problems.append("%s: not JSON (%s)" % (topic, e))
            continue
        configs[topic] = config
        validator = jsonschema.Draft202012Validator(
            {"$ref": "#/$defs/" + component, **schema})
        for error in sorted(validator.iter_errors(config), key=lambda e: list(e.absolute_path)):
            where = "/".join(str(p) for p in error.absolute_path) or "config"
            problems.append("%s: %s: %s" % (topic, where, error.message))
        if not isinstance(config, dict):
            continue
        for key, value in topics_of(config):
            if isinstance(value, str) and ("+" in value or "#" in value):
                problems.append("%s: %s %r holds a wildcard" % (topic, key, value))
        uid = config.get("unique_id")
        if uid is not None:
            if uid in unique_ids and unique_ids[uid] != topic:
                problems.append("%s: unique_id %r is also %s's" % (topic, uid, unique_ids[uid]))
            unique_ids[uid] = topic
        compiled = True
        for key, template in templates_of(config):
            try:
                env.from_string(template)
            except jinja2.TemplateError as e:
                problems.append("%s: %s does not compile in the sandbox: %s" % (topic, key, e))
                compiled = False
        state_topic = config.get("state_topic")
        if compiled and isinstance(state_topic, str) and latest.get(state_topic):
            try:
                for p in check_state(component, config, env, latest[state_topic]):
                    problems.append("%s: %s" % (topic, p))
            except jinja2.TemplateError as e:
                problems.append("%s: value_template fails on %r: %s" % (topic, latest[state_topic], e))
    return problems, configs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture", help="JSON lines of topic, payload and retained")
    parser.add_argument("--prefix", default="homeassistant")
    parser.add_argument("--secret", help="text that no message may hold")
    parser.add_argument("--schema", default=os.path.join(os.path.dirname(__file__),
                                                         "discovery.schema.json"))
    args = parser.parse_args()
    with open(args.schema) as f:
        schema = json.load(f)
    with open(args.capture) as f:
        messages = [json.loads(line) for line in f if line.strip()]
    problems, configs = check(messages, schema, args.prefix, args.secret)
    for p in problems:
        print(p)
    live = sum(1 for c in configs.values() if c is not None)
    print("%d configs, %d removed, %d problems" % (live, len(configs) - live, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
