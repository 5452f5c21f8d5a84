#!/usr/bin/env python3
"""The discovery checker: a sound capture passes, and each fault Home
Assistant would trip over, put into it one at a time, is named."""
import copy
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "checker"))
import discovery_check  # noqa: E402

with open(os.path.join(os.path.dirname(discovery_check.__file__), "discovery.schema.json")) as f:
    SCHEMA = json.load(f)

DEVICE = {"identifiers": ["veltra_home_308"], "name": "Kitchen", "via_device": "veltra_home_hub"}
AVAILABILITY = [{"topic": "veltra/home/gw/gw1/status"}]
LIGHT = ("homeassistant/light/veltra_home/308_light/config", {
    "name": None, "unique_id": "veltra_home_308_light", "schema": "json",
    "state_topic": "veltra/home/node/308/ha/state", "command_topic": "veltra/home/node/308/ha/set",
    "supported_color_modes": ["brightness"], "availability": AVAILABILITY,
    "availability_mode": "any", "device": DEVICE, "origin": {"name": "veltra"}})
SWITCH = ("homeassistant/switch/veltra_home/310_switch/config", {
    "name": None, "unique_id": "veltra_home_310_switch",
    "state_topic": "veltra/home/node/310/ha/state", "command_topic": "veltra/home/node/310/ha/set",
    "payload_on": "{\"state\":\"ON\"}", "payload_off": "{\"state\":\"OFF\"}", "state_on": "ON",
    "state_off": "OFF", "value_template": "{{ value_json.state }}", "device": DEVICE})
RADAR = ("homeassistant/binary_sensor/veltra_home/500_occupancy/config", {
    "name": None, "unique_id": "veltra_home_500_occupancy", "device_class": "occupancy",
    "state_topic": "veltra/home/node/500/ha/state", "payload_on": "ON", "payload_off": "OFF",
    "value_template": "{{ value_json.occupancy }}", "device": DEVICE})
TRIGGER = ("homeassistant/device_automation/veltra_home/400_key_1/config", {
    "automation_type": "trigger", "topic": "veltra/home/node/400/ha/action",
    "type": "button_short_press", "subtype": "key_1", "payload": "key_1", "device": DEVICE})
HUB = ("homeassistant/sensor/veltra_home/hub_gateways_online/config", {
    "name": "Gateways online", "unique_id": "veltra_home_hub_gateways_online",
    "state_topic": "veltra/home/health", "value_template": "{{ value_json.gateways_online }}",
    "entity_category": "diagnostic", "device": {"identifiers": ["veltra_home_hub"]}})
STATES = {
    "veltra/home/health": '{"hub":"h1","gateways_online":2,"nodes":3}',
    "veltra/home/node/308/ha/state": '{"state":"ON","color_mode":"brightness","brightness":255}',
    "veltra/home/node/310/ha/state": '{"state":"OFF"}',
    "veltra/home/node/500/ha/state": '{"occupancy":"ON"}',
}


def capture(configs=(LIGHT, SWITCH, RADAR, TRIGGER, HUB), states=None):
    messages = [{"topic": t, "payload": json.dumps(c)} for t, c in configs]
    for topic, payload in (STATES if states is None else states).items():
        messages.append({"topic": topic, "payload": payload})
    return messages


def changed(config, **members):
    topic, body = config
    body = copy.deepcopy(body)
    for key, value in members.items():
        if value is None:
            body.pop(key, None)
        else:
            body[key] = value
    return topic, body


class DiscoveryCheck(unittest.TestCase):
    def test_a_sound_capture_passes(self):
        problems, configs = discovery_check.check(capture(), SCHEMA)
        self.assertEqual(problems, [])
        self.assertEqual(len(configs), 5)

    def test_each_fault_is_named(self):
        cases = [
            ("missing_unique_id", [changed(LIGHT, unique_id=None)], "'unique_id' is a required"),
            ("bad_unique_id", [changed(SWITCH, unique_id="veltra home 310")], "unique_id: 'veltra home 310' does not match"),
            ("bad_object_id", [("homeassistant/light/veltra_home/308.light/config", LIGHT[1])], "object_id '308.light'"),
            ("bad_node_id", [("homeassistant/light/veltra home/308_light/config", LIGHT[1])], "node_id 'veltra home'"),
            ("wildcard_in_state_topic", [changed(LIGHT, state_topic="veltra/home/node/+/ha/state")], "holds a wildcard"),
            ("wildcard_in_availability", [changed(LIGHT, availability=[{"topic": "veltra/home/gw/#"}])], "availability[0].topic 'veltra/home/gw/#' holds a wildcard"),
            ("abbreviated_member", [changed(LIGHT, stat_t="veltra/home/node/308/ha/state")], "'stat_t' was unexpected"),
            ("no_device", [changed(TRIGGER, device=None)], "'device' is a required"),
            ("device_without_ids", [changed(SWITCH, device={"name": "x"})], "device: {'name': 'x'} is not valid"),
            ("unknown_colour_mode", [changed(LIGHT, supported_color_modes=["rainbow"])], "supported_color_modes/0"),
            ("filter_of_home_assistant_only", [changed(SWITCH, value_template="{{ value_json.state | iif('ON', 'OFF') }}")], "does not compile in the sandbox"),
            ("template_reading_a_missing_member", [changed(RADAR, value_template="{{ value_json.presence }}")], "value_template fails on"),
            ("template_rendering_the_wrong_value", [changed(SWITCH, value_template="{{ value_json.state | lower }}")], "renders 'off'"),
            ("sensor_reading_a_member_the_health_lacks", [changed(HUB, value_template="{{ value_json.online }}")], "value_template fails on"),
            ("same_unique_id_twice", [LIGHT, ("homeassistant/light/veltra_home/309_light/config", LIGHT[1])], "is also"),
        ]
        for name, configs, fragment in cases:
            with self.subTest(name):
                problems, _ = discovery_check.check(capture(configs), SCHEMA)
                self.assertTrue(any(fragment in p for p in problems), (fragment, problems))

    def test_a_light_state_home_assistant_cannot_read_is_named(self):
        cases = [
            ("not_json", "ON", "no JSON-schema light state"),
            ("lower_case_state", '{"state":"on"}', "no \"state\" of ON or OFF"),
            ("mode_not_offered", '{"state":"ON","color_mode":"rgb"}', "color_mode 'rgb' is not among"),
            ("brightness_past_the_scale", '{"state":"ON","brightness":256}', "brightness 256 is outside 0-255"),
        ]
        for name, payload, fragment in cases:
            with self.subTest(name):
                problems, _ = discovery_check.check(
                    capture([LIGHT], {"veltra/home/node/308/ha/state": payload}), SCHEMA)
                self.assertTrue(any(fragment in p for p in problems), (fragment, problems))

    def test_a_removal_is_no_config(self):
        removed = capture() + [{"topic": LIGHT[0], "payload": ""}]
        problems, configs = discovery_check.check(removed, SCHEMA)
        self.assertEqual(problems, [])
        self.assertIsNone(configs[LIGHT[0]])

    def test_a_secret_anywhere_is_named(self):
        messages = capture([SWITCH]) + [{"topic": "veltra/home/node/1/send",
                                         "payload": '{"command":"x","key":"A1B2C3D4"}'}]
        problems, _ = discovery_check.check(messages, SCHEMA, secret="a1b2c3d4")
        self.assertEqual(problems, ["veltra/home/node/1/send: holds the secret"])


if __name__ == "__main__":
    unittest.main()
