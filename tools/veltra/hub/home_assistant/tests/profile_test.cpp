// Profiles on their own: the shipped examples load, a broken profile is
// refused naming its file and line, and Home Assistant's payloads become
// the profile's bytes while reports become the state it shows.
#include "gateway/command_message.hpp"
#include "home_assistant.hpp"
#include "json_document.hpp"
#include "light_request.hpp"
#include "profile.hpp"
#include "reported_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace veltra::home_assistant;

// Loads each .json file found, so a new example is covered without being listed here.
TEST(Profiles, TheShippedExamplesLoad) {
    const std::filesystem::path dir = std::filesystem::path(VELTRA_SOURCE_DIR) / "contrib/profiles";
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        const auto loaded = load_profiles(entry.path().string());
        EXPECT_TRUE(loaded) << loaded.error;
        ++files;
    }
    // Without this count a directory holding no profiles would pass.
    EXPECT_GT(files, 0);
}

// Cuts the text at every seventh byte, from the empty text on, and expects each piece to be
// refused with a line number that exists in the whole file.
TEST(Profiles, EveryCutOfAProfileIsRefusedWithALineInsideIt) {
    const std::string file = std::string(VELTRA_SOURCE_DIR) + "/contrib/profiles/example-home.json";
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    // The whole text has to load first, or the refusals below would prove nothing about the cuts.
    ASSERT_TRUE(parse_profiles("x.json", text));
    // The bound leaves out a cut that drops just the last byte: if that byte is a newline, what
    // remains is still a complete profile.
    for (std::size_t cut = 0; cut + 1 < text.size(); cut += 7) {
        const auto parsed = parse_profiles("x.json", text.substr(0, cut));
        ASSERT_FALSE(parsed) << cut;
        // The number follows the file name directly. atoi gives 0 when there is none, which the
        // range check below then fails.
        const int line = std::atoi(parsed.error.c_str() + std::strlen("x.json:"));
        EXPECT_TRUE(line >= 1 && line <= lines) << cut << ": " << parsed.error;
    }
}

// A node whose one line can be broken per case.
std::string profile_with(const std::string &line) {
    return "{\n"
           "  \"nodes\": [\n"
           "    {\"addr\": 1, \"name\": \"Lamp\", \"kind\": \"light\",\n"
           "     \"off\": {\"command\": \"device_control\", \"data\": \"00\"},\n" +
           line +
           "\n"
           "    }\n"
           "  ]\n"
           "}\n";
}

struct BrokenCase {
    const char *name;
    std::string line; // line 5 of the file
    // How the message must begin; the rest of it is not compared.
    std::string error;
};

TEST(Profiles, ABrokenProfileIsRefusedWithItsFileAndLine) {
    const std::string on = R"(     "on": {"command": "device_control", "data": "01"})";
    // Two cases sit at a limit: byte_past_its_room writes ten fixed bytes and {value} as the
    // eleventh, where ten fit; scale_past_its_width asks for 300 from a {value} of one byte, which
    // ends at 255.
    const BrokenCase cases[] = {
        {"not_json", R"(     "on": {"command": "device_control", "data": "01"},,)",
         "site.json:5: not JSON"},
        {"unknown_command", R"(     "on": {"command": "device_contrl", "data": "01"})",
         "site.json:5: on: unknown command device_contrl"},
        {"unknown_value_in_template",
         on + R"(, "brightness": {"command": "device_control", "data": "02{level}"})",
         "site.json:5: brightness: data 02{level}: {level} is no value here"},
        {"unclosed_template",
         on + R"(, "brightness": {"command": "device_control", "data": "02{value"})",
         "site.json:5: brightness: data 02{value: a { without its }"},
        {"odd_hex", R"(     "on": {"command": "device_control", "data": "0"})",
         "site.json:5: on: data 0:"},
        {"byte_past_its_room",
         on +
             R"(, "brightness": {"command": "device_control", "data": "0203040506070809100a{value}"})",
         "site.json:5: brightness: --data: at most 10 bytes fit"},
        {"scale_past_its_width",
         on +
             R"(, "brightness": {"command": "device_control", "data": "02{value}", "scale": [0, 300]})",
         "site.json:5: brightness: scale runs past what {value} holds (255)"},
        {"misspelt_member", on + R"(, "brigthness": {})", "site.json:5: unknown member brigthness"},
        {"member_of_another_command",
         R"(     "on": {"command": "device_control", "data": "01", "query_code": 1})",
         "site.json:5: on: unknown member query_code for device_control"},
        {"addr_given_twice", R"(     "on": {"command": "device_control", "addr": 2})",
         "site.json:5: on: addr is the node's own"},
        {"state_read_without_command", on + R"(, "state": {"brightness": {"member": "out_bri"}})",
         "site.json:5: brightness is read but has no command"},
        {"button_on_a_light", on + R"(, "buttons": {})", "site.json:5: unknown member buttons"},
    };
    for (const BrokenCase &c : cases) {
        const auto parsed = parse_profiles("site.json", profile_with(c.line));
        ASSERT_FALSE(parsed) << c.name;
        // rfind from position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0U) << c.name << ": " << parsed.error;
    }
    // A control that is not part of the broken line still loads.
    EXPECT_TRUE(parse_profiles("site.json", profile_with(on))) << "the fixture itself";
}

TEST(Profiles, NodeLevelMistakesNameTheNodesLine) {
    const struct {
        const char *name;
        std::string text;
        std::string error;
    } cases[] = {
        {"address_too_large",
         "{\"nodes\": [\n{\"addr\": 4096, \"name\": \"x\", \"kind\": \"radar\"}]}",
         "p.json:2: addr must be a whole number from 0 to 4095"},
        {"address_twice",
         "{\"nodes\": [\n{\"addr\": 7, \"name\": \"a\", \"kind\": \"other\"},\n"
         "{\"addr\": \"0x7\", \"name\": \"b\", \"kind\": \"other\"}]}",
         "p.json:3: address 7 is profiled twice"},
        {"light_without_commands",
         "{\"nodes\": [\n\n{\"addr\": 1, \"name\": \"a\", \"kind\": \"light\"}]}",
         "p.json:3: a light needs the commands on and off"},
        {"bad_button_name",
         "{\"nodes\": [{\"addr\": 1, \"name\": \"a\", \"kind\": \"scene_panel\",\n"
         "\"buttons\": {\n\"key 1\": {\"match\": {\"command\": \"01\"}}}}]}",
         "p.json:3: button key 1: a button's name holds only"},
        {"unknown_kind", "{\"nodes\": [{\"addr\": 1, \"name\": \"a\",\n\"kind\": \"lamp\"}]}",
         "p.json:2: kind lamp; expected light"},
        {"cut_short", "{\"nodes\": [\n{\"addr\": 1,\n", "p.json:3: not JSON"},
    };
    for (const auto &c : cases) {
        const auto parsed = parse_profiles("p.json", c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0U) << c.name << ": " << parsed.error;
    }
}

// A light with each kind of command and a query. Its ranges give the bytes expected below:
// brightness 0 to 255 maps to 0 to 100 in one byte, and 153 to 370 mireds map to 6500 down to 2700
// in two bytes, low byte first. In a report, byte 0 is on, byte 1 the brightness, and the colour
// starts at byte 2.
const char *const kStrip = R"({"nodes": [{
  "addr": 309, "name": "Strip", "kind": "light",
  "on": {"command": "device_control", "data": "01"},
  "off": {"command": "device_control", "data": "00"},
  "brightness": {"command": "device_control", "data": "02{value}", "scale": [0, 100]},
  "color_temp": {"command": "device_control", "data": "03{value:2le}", "scale": [6500, 2700],
                 "mireds": [153, 370]},
  "color": {"command": "device_control", "data": "04{r}{g}{b}{transition}"},
  "query": {"command": "query_all_device_status_v2", "query_code": 1},
  "state": {"match": {"type": 3, "subType": 0},
            "on": {"member": "command", "byte": 0},
            "brightness": {"member": "command", "byte": 1},
            "color": {"member": "command", "byte": 2}}
}]})";

Node strip() {
    auto parsed = parse_profiles("strip.json", kStrip);
    // Throwing ends the test with the parser's message instead of reading a node that is not
    // there.
    if (!parsed) throw std::runtime_error(parsed.error);
    return parsed.value->nodes.at(0);
}

// The data of each command message, with each message checked as the gateway checks it.
std::vector<std::string> sent_data(const LightRequest &request) {
    std::vector<std::string> out;
    for (const OutgoingCommand &c : request.commands) {
        const std::string &m = c.message;
        // The query lists its devices itself and goes to the site; the other commands go to the
        // node's own topic.
        EXPECT_EQ(c.to_node, m.find("query_all") == std::string::npos) << m;
        const auto parsed = veltra::gateway::parse_command(m, {.key_known = true});
        EXPECT_EQ(parsed.error, "") << m;
        // The command's name stands in until a data argument replaces it with its hex, so a query,
        // which has none, shows up in the list by name.
        std::string data(parsed.command.entry->name);
        for (std::size_t i = 0; i < parsed.command.args.values.size(); ++i) {
            // Values and parameters run in parallel, so one index serves both.
            const auto &param = parsed.command.entry->params()[i];
            if (veltra::gateway::member_name(param) == "data")
                data = veltra::tool::to_hex(parsed.command.args.values[i].bytes);
            if (veltra::gateway::member_name(param) == "addr") {
                EXPECT_EQ(parsed.command.args.values[i].number, 309U) << m;
            }
        }
        out.push_back(data);
    }
    return out;
}

// Compares the full list of messages in order, so an extra, missing or misplaced command fails as
// surely as a wrong byte.
TEST(LightRequests, BecomeTheProfilesBytes) {
    const Node node = strip();
    ReportedState off, on;
    off.on = false;
    on.on = true;
    // The last known state decides whether "on" is sent first: brightness 255 gives 01 and then
    // 0264 (100) for a light that is off, while 128 gives just 0232 (128 * 100 / 255, about 50)
    // for one that is on. At 370 mireds the value is 2700, 0x0a8c, sent as 8c0a; 100 mireds is
    // held to 153, so 6500, 0x1964, goes out as 6419. An effect has no command in the profile, and
    // plain "on" is sent instead.
    const struct {
        const char *name;
        std::string payload;
        // Refers to off or on above, which outlive the table.
        const ReportedState &last;
        std::vector<std::string> data; // query_all_device_status_v2 closes every list
    } cases[] = {
        {"off", R"({"state":"OFF"})", on, {"00"}},
        {"on", R"({"state":"ON"})", on, {"01"}},
        {"brightness_of_a_light_that_is_off",
         R"({"state":"ON","brightness":255})",
         off,
         {"01", "0264"}},
        {"brightness_of_a_light_that_is_on", R"({"state":"ON","brightness":128})", on, {"0232"}},
        {"colour_with_a_transition",
         R"({"state":"ON","color":{"r":255,"g":16,"b":0},"transition":2})",
         on,
         {"04ff100002"}},
        {"warmest_white", R"({"state":"ON","color_temp":370})", on, {"038c0a"}},
        {"coldest_white_beyond_the_range", R"({"state":"ON","color_temp":100})", on, {"036419"}},
        {"members_the_profile_has_no_command_for",
         R"({"state":"ON","effect":"rainbow"})",
         on,
         {"01"}},
    };
    for (const auto &c : cases) {
        const LightRequest request = light_request(node, c.payload, c.last);
        ASSERT_EQ(request.error, "") << c.name;
        std::vector<std::string> expected = c.data;
        // The query comes last, after the commands it follows up.
        expected.push_back("query_all_device_status_v2");
        EXPECT_EQ(sent_data(request), expected) << c.name;
    }
}

// A refusal is whole: a payload with a valid state and one bad member yields an error and no
// commands, so the light is not switched on by half a request.
TEST(LightRequests, RefuseWhatHomeAssistantWouldNeverSend) {
    const Node node = strip();
    // The values lie just outside what is accepted: 256 is one past the top of brightness, and
    // "on" differs from "ON" only in case.
    const struct {
        const char *payload;
        const char *error;
    } cases[] = {
        {"on", "expected a JSON object"},
        {R"({"brightness":10})", "state must be \"ON\" or \"OFF\""},
        {R"({"state":"on"})", "state must be \"ON\" or \"OFF\""},
        {R"({"state":"ON","brightness":256})", "brightness must be a number from 0 to 255"},
        {R"({"state":"ON","color":{"r":1,"g":2}})", "color needs r, g and b"},
        {R"({"state":"ON","transition":-1})", "transition must be a number"},
    };
    for (const auto &c : cases) {
        const LightRequest request = light_request(node, c.payload, {});
        EXPECT_TRUE(request.commands.empty()) << c.payload;
        EXPECT_EQ(request.error.rfind(c.error, 0), 0U) << c.payload << ": " << request.error;
    }
}

// In 0132ff1000 the bytes read as on, 0x32 = 50 of 100 (127.5, rounded to 128), and red 255, green
// 16, blue 0. The one-byte report holds no brightness or colour, so both are left out of the state
// and the mode is color_temp. The last two differ from the profile's match in type or subType.
TEST(ReportedStates, ReadTheProfilesMembersInHomeAssistantsUnits) {
    const Node node = strip();
    const struct {
        const char *name;
        const char *report;
        const char *state; // empty: the report is not read
    } cases[] = {
        {"state_report", R"({"type":3,"subType":0,"addr":309,"command":"0132ff1000"})",
         R"({"state":"ON","color_mode":"rgb","brightness":128,"color":{"r":255,"g":16,"b":0}})"},
        {"off_and_short", R"({"type":3,"subType":0,"addr":309,"command":"00"})",
         R"({"state":"OFF","color_mode":"color_temp"})"},
        {"a_command_heard_on_the_air", R"({"type":5,"subType":2,"addr":309,"command":"01"})", ""},
        {"another_opcode", R"({"type":3,"subType":11,"addr":309,"command":"01"})", ""},
    };
    for (const auto &c : cases) {
        veltra::home_assistant::JsonTree report(HXJSON_Parse(c.report));
        ReportedState state;
        // Each case starts from a fresh state, so after a report that is not taken json() has
        // nothing to show and gives an empty string.
        EXPECT_EQ(state.take(node, report.get()), c.state[0] != '\0') << c.name;
        EXPECT_EQ(state.json(node), c.state) << c.name;
    }
}

// Sends each brightness to the device's scale and reads it back from a report built of the same
// byte.
TEST(ReportedStates, BrightnessSurvivesTheRoundTripThroughTheDevicesScale) {
    const Node node = strip();
    for (int b = 0; b <= 255; ++b) {
        // The last state is unknown here, so "on" is sent first and the brightness command is at
        // index 1 below.
        const LightRequest r =
            light_request(node, R"({"state":"ON","brightness":)" + std::to_string(b) + "}", {});
        const std::string data = sent_data(r).at(1);
        // Dropping the first two hex digits removes the command's 02 and leaves the level, which
        // goes after 01 for on. For 128 the data 0232 becomes the report 0132.
        const std::string report =
            R"({"type":3,"subType":0,"command":"01)" + data.substr(2) + R"("})";
        veltra::home_assistant::JsonTree tree(HXJSON_Parse(report.c_str()));
        ReportedState state;
        ASSERT_TRUE(state.take(node, tree.get()));
        // One device step is 2.55 of Home Assistant's, so a value can't come back exact: 127
        // becomes 50 and returns as 128. Rounding twice keeps the difference within 2.
        EXPECT_LE(std::abs(*state.brightness - b), 2) << b;
    }
}

// What a layer publishes, in order.
struct Sink : veltra::gateway::Publisher {
    std::vector<std::pair<std::string, std::string>> published;
    void publish(const std::string &topic, const std::string &payload, bool,
                 veltra::gateway::Delivery) override {
        // The retain flag and the delivery are dropped, so the tests compare topics and payloads
        // alone.
        published.emplace_back(topic, payload);
    }
};

// Drives the layer directly through take(), with no broker, so what it publishes in answer is in
// the sink when the call returns.
TEST(Layer, InTheHubItTakesOnlyItsOwnTopicsFromAllThatTheHubHears) {
    // A prefix that overlaps the hub's own topics is the hardest case.
    HomeAssistantOptions options;
    options.topics.site = "home";
    // Discovery topics now start with veltra/ as the hub's own do, so the prefix alone no longer
    // tells them apart.
    options.topics.prefix = "veltra";
    options.profiles = *parse_profiles("strip.json", kStrip).value;
    Sink sink;
    HomeAssistant layer(options, sink);
    // Near misses: a gateway's other topics, another site's status, the layer's own kind of
    // output, and config topics with another site's name or one level too many.
    const std::pair<const char *, const char *> unrelated[] = {
        {"veltra/home/gw/attic/report", R"({"data":"f0ff","report":null})"},
        {"veltra/home/gw/attic/device/00:AA:01:00:00:42", R"({"data":"f0ff"})"},
        {"veltra/home/gw/attic/sent", R"({"id":"1"})"},
        {"veltra/other/gw/far/status", "online"},
        {"veltra/home/node/309/send", R"({"command":"device_control"})"},
        {"veltra/home/sent", R"({"command":"device_control"})"},
        {"veltra/light/veltra_other/1_light/config", R"({"unique_id":"x"})"},
        {"veltra/light/veltra_home/extra/1_light/config", R"({"unique_id":"x"})"},
        {"veltra/home/health", R"({"gateways_online":1})"},
    };
    // They are passed as retained, as the config cleared at the end is, so that flag can't be what
    // makes the layer ignore them.
    for (const auto &[topic, payload] : unrelated)
        layer.take(topic, payload, true);
    // The message after << is evaluated only on failure, when the list has a first entry.
    EXPECT_TRUE(sink.published.empty()) << sink.published.front().first;

    // A gateway of this site coming online makes the layer publish again, now naming that gateway
    // for availability.
    layer.take("veltra/home/gw/attic/status", "online", true);
    ASSERT_FALSE(sink.published.empty());
    for (const auto &[topic, payload] : sink.published) {
        if (payload.find("availability") == std::string::npos) continue;
        EXPECT_NE(payload.find(R"("availability":[{"topic":"veltra/home/gw/attic/status"}])"),
                  std::string::npos)
            << topic << " " << payload;
    }
    // A config of this site that the profiles do not name is cleared.
    sink.published.clear();
    // The light at 309 is the one profiled node, so a switch 7 is left over. An empty payload is
    // how MQTT removes a retained message, and comparing the whole list shows that nothing else
    // was published.
    layer.take("veltra/switch/veltra_home/7_switch/config", R"({"unique_id":"x"})", true);
    EXPECT_EQ(sink.published, (std::vector<std::pair<std::string, std::string>>{
                                  {"veltra/switch/veltra_home/7_switch/config", ""}}));
}

} // namespace
