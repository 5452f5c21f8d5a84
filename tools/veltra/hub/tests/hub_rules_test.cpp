// The hub's rules on their own, on a clock the test moves: which copies are
// one report, which gateways a command goes through, which hub leads, what
// a topic is about, which packets a gateway takes, and when a command has
// its one outcome.
#include "gateway/site_frame.hpp"
#include "hub/command_tracker.hpp"
#include "hub/frame_merge.hpp"
#include "hub/node_table.hpp"
#include "hub/provision_relay.hpp"
#include "hub/site_lease.hpp"
#include "hub/site_topics.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

namespace {

using namespace veltra::hub;
using std::chrono::seconds;

// Tests pass times as offsets from this point instead of reading a clock, so deadlines can be
// checked to the millisecond without sleeping.
const Clock::time_point t0 = Clock::time_point() + seconds(1000);

HeardFrame as_heard(const char *data) {
    return {false, data};
}

// Flattens each hearing to "id:rssi" and keeps the order, so that one comparison checks gateways,
// strengths and sorting together.
std::vector<std::string> names(const std::vector<Hearing> &gateways) {
    std::vector<std::string> ids;
    for (const Hearing &h : gateways)
        ids.push_back(h.gateway + ":" + std::to_string(h.rssi));
    return ids;
}

TEST(FrameMerge, CopiesWithinTheGatherTimeAreOneReportStrongestFirst) {
    // The arguments are the gather time, the silence after which the same bytes count as new, and
    // the number of frames held at once.
    FrameMerger merger(milliseconds(250), milliseconds(3000), 16);
    merger.offer(as_heard("f0ff01"), "a1", -70, t0);
    merger.offer(as_heard("f0ff01"), "a2", -50, t0 + milliseconds(20));
    merger.offer(as_heard("f0ff01"), "a1", -60, t0 + milliseconds(40)); // a1's stronger copy
    merger.offer(as_heard("f0ff02"), "a3", -40, t0 + milliseconds(100));
    EXPECT_TRUE(merger.due(t0 + milliseconds(249)).empty()) << "still gathering";
    // The gather time runs from the first copy and its end is inclusive: nothing at 249 ms, the
    // report at 250 ms. Later copies do not extend it.
    const auto due = merger.due(t0 + milliseconds(250));
    ASSERT_EQ(due.size(), 1U);
    EXPECT_EQ(due[0].frame, as_heard("f0ff01"));
    // a1 was heard at -70 and then at -60 and appears once with the better value, behind a2 at
    // -50.
    EXPECT_EQ(names(due[0].gateways), (std::vector<std::string>{"a2:-50", "a1:-60"}));
    // First heard at 100 ms, so due at 350 ms. A size of one also shows that the first frame is
    // not handed out again.
    ASSERT_EQ(merger.due(t0 + milliseconds(350)).size(), 1U) << "the second frame, once";
}

TEST(FrameMerge, AFrameKeptBeingHeardIsTheSameReportUntilItFallsSilentForTheWindow) {
    FrameMerger merger(milliseconds(250), milliseconds(3000), 16);
    merger.offer(as_heard("f0ff01"), "a1", -50, t0);
    ASSERT_EQ(merger.due(t0 + milliseconds(300)).size(), 1U);
    // Advertised again and again, every second: never a second report.
    for (int s = 1; s <= 10; ++s) {
        // Each hearing comes 1 s after the last, inside the 3 s window, although the whole run
        // lasts 10 s. The window therefore has to count from the latest hearing, not from the
        // first.
        merger.offer(as_heard("f0ff01"), "a2", -50, t0 + seconds(s));
        EXPECT_TRUE(merger.due(t0 + seconds(s) + milliseconds(300)).empty()) << s;
    }
    // Silent for longer than the window: the same bytes again are news.
    EXPECT_TRUE(merger.due(t0 + seconds(14)).empty());
    // Last heard at 10 s, so by now it has been silent for 4 s, longer than the 3 s window.
    merger.offer(as_heard("f0ff01"), "a1", -50, t0 + seconds(14));
    EXPECT_EQ(merger.due(t0 + seconds(15)).size(), 1U);
}

TEST(FrameMerge, FramesBeyondTheLimitAreDroppedAndCounted) {
    FrameMerger merger(milliseconds(250), milliseconds(3000), 2);
    // Four different frames at the same instant against a limit of two: two are counted as
    // dropped, and the other two still come due.
    for (const char *data : {"01", "02", "03", "04"})
        merger.offer(as_heard(data), "a1", -50, t0);
    EXPECT_EQ(merger.dropped(), 2U);
    EXPECT_EQ(merger.due(t0 + seconds(1)).size(), 2U);
}

std::vector<Hearing> heard(std::initializer_list<std::pair<const char *, int>> list) {
    std::vector<Hearing> gateways;
    for (const auto &[id, rssi] : list)
        gateways.push_back({id, rssi});
    return gateways;
}

TEST(NodeRoutes, TheOnlineGatewaysThatHeardItRecentlyWithinTheMarginOfTheStrongest) {
    struct Row {
        const char *name;
        std::vector<Hearing> heard;
        std::set<std::string> online;
        // How long after the hearing the route is asked for.
        seconds later;
        // Empty stands for no preference, meaning that the command goes through every gateway, not
        // that the node is out of reach.
        std::vector<std::string> route;
    };
    // b1 never hears the node in these rows, so it must not turn up in a route even though it is
    // online.
    const std::set<std::string> all{"a1", "a2", "a3", "b1"};
    // Offline gateways are left out before the margin is measured. With a1 at -50, a2 at -58 is 8
    // dB weaker and stays, while a3 at -75 is 25 dB weaker and goes. Without a1 the strongest is
    // a2, and a3 is still 17 dB below it, so a2 stands alone.
    const std::vector<Row> rows{
        {"strongest and those within 10 dB",
         heard({{"a1", -50}, {"a2", -58}, {"a3", -75}}),
         all,
         seconds(1),
         {"a1", "a2"}},
        {"the strongest gone: the next leads",
         heard({{"a1", -50}, {"a2", -58}, {"a3", -75}}),
         {"a2", "a3"},
         seconds(1),
         {"a2"}},
        {"heard too long ago: every gateway", heard({{"a1", -50}}), all, seconds(601), {}},
        {"its gateways all gone: every gateway", heard({{"a1", -50}}), {"b1"}, seconds(1), {}},
        {"no RSSI measured: all of them",
         heard({{"a1", kNoRssi}, {"a2", kNoRssi}}),
         all,
         seconds(1),
         {"a1", "a2"}},
        {"a measured one beats the unmeasured",
         heard({{"a1", kNoRssi}, {"a2", -90}}),
         all,
         seconds(1),
         {"a2"}},
    };
    for (const Row &row : rows) {
        // A new table for each row, so that no hearing carries over from the row before.
        NodeTable nodes(RouteRule{});
        nodes.heard(308, "0", R"({"addr":308})", row.heard, "t", t0);
        EXPECT_EQ(nodes.route(308, row.online, t0 + row.later), row.route) << row.name;
    }
    EXPECT_TRUE(NodeTable(RouteRule{}).route(308, all, t0).empty()) << "a node never heard";
}

TEST(NodeState, ChangesOnlyWhenAKindsReportChangesAndSurvivesARestart) {
    NodeTable nodes(RouteRule{});
    const auto gateways = heard({{"a1", -50}, {"a2", kNoRssi}});
    // heard() returns whether the stored report of that kind changed; the first report of a kind
    // counts as a change.
    EXPECT_TRUE(nodes.heard(308, "0", R"({"subType":0,"command":"01"})", gateways, "t1", t0));
    // Only the time differs from the call before, and a new time alone is no change.
    EXPECT_FALSE(nodes.heard(308, "0", R"({"subType":0,"command":"01"})", gateways, "t2", t0));
    EXPECT_TRUE(
        nodes.heard(308, "4", R"({"subType":4,"version":"1.2.3.4.5"})", gateways, "t3", t0));
    const std::string state = nodes.state_json(308);
    // Reports are kept side by side under their kind, "0" and "4", while time and gateways come
    // from the latest hearing. A strength that was not measured is written as null, not as a
    // number.
    EXPECT_EQ(state, R"({"addr":308,"time":"t3","gateways":[{"id":"a1","rssi":-50},)"
                     R"({"id":"a2","rssi":null}],"reports":{"0":{"subType":0,"command":"01"},)"
                     R"("4":{"subType":4,"version":"1.2.3.4.5"}}})");

    // A hub started afresh takes the retained state: the same report is no
    // change, and the command goes where it went.
    NodeTable again(RouteRule{});
    again.restore(308, state, t0 + seconds(5));
    EXPECT_FALSE(
        again.heard(308, "0", R"({"subType":0,"command":"01"})", gateways, "t4", t0 + seconds(6)));
    // a2 is left out because its strength is unmeasured and a1 has a measured one.
    EXPECT_EQ(again.route(308, {"a1", "a2"}, t0 + seconds(6)), std::vector<std::string>{"a1"});
    // Heard live first, a late retained copy changes nothing.
    NodeTable live(RouteRule{});
    live.heard(308, "0", R"({"subType":0,"command":"02"})", gateways, "t5", t0);
    // The retained state holds command "01" for the same kind, so finding "02" afterwards shows
    // that the live report was kept.
    live.restore(308, state, t0);
    EXPECT_NE(live.state_json(308).find(R"("command":"02")"), std::string::npos);
}

// The members a lease judges a rival by: since_ms is when that hub started, with the smaller value
// taking precedence, and instance settles equal times.
std::string claim(const char *hub, const char *instance, std::uint64_t since) {
    return std::string(R"({"hub":")") + hub + R"(","instance":")" + instance + R"(","since_ms":)" +
           std::to_string(since) + "}";
}

TEST(SiteLease, TheFirstStartedLeadsTheOthersStandByAndTakeOverWhenItFallsSilent) {
    const LeaseTiming timing{};
    // This lease belongs to h2, started at 2000. Below, h1 started earlier at 1000 and h3 later at
    // 3000.
    SiteLease lease("h2", "bbbb", 2000, t0, timing);
    EXPECT_FALSE(lease.claim_due(t0).empty());
    EXPECT_TRUE(lease.claim_due(t0 + milliseconds(500)).empty()) << "one claim a period";
    // With no rival heard yet it still listens first instead of leading at once, which gives a hub
    // that already leads time to be noticed.
    EXPECT_EQ(lease.role(t0 + milliseconds(500)), SiteLease::Role::listening);
    lease.heard(claim("h1", "aaaa", 1000), t0 + milliseconds(900));
    EXPECT_EQ(lease.role(t0 + milliseconds(1600)), SiteLease::Role::standing_by);
    EXPECT_EQ(lease.leader(t0 + milliseconds(1600)), "h1");
    // A later hub does not unseat it.
    lease.heard(claim("h3", "cccc", 3000), t0 + milliseconds(1700));
    EXPECT_EQ(lease.role(t0 + milliseconds(1800)), SiteLease::Role::standing_by);
    // h1 silent for three periods: h2 leads; h3 keeps claiming and stands by.
    lease.heard(claim("h3", "cccc", 3000), t0 + milliseconds(3800));
    // h1 was last heard at 900 ms, 3100 ms ago. h3 was heard only 200 ms ago, but it started after
    // h2 and so does not hold it back.
    EXPECT_EQ(lease.role(t0 + milliseconds(4000)), SiteLease::Role::leading);
    EXPECT_EQ(lease.leader(t0 + milliseconds(4000)), "h2");
    // Its own claim, echoed by the broker, and garbage are no rival.
    lease.heard(claim("h2", "bbbb", 1), t0 + milliseconds(4100));
    lease.heard("not json", t0 + milliseconds(4100));
    // Well-formed JSON, but a negative start time is refused; taken as a number, it would come
    // before h2's 2000 and unseat it.
    lease.heard(R"({"hub":"h0","instance":"0000","since_ms":-5})", t0 + milliseconds(4100));
    EXPECT_EQ(lease.role(t0 + milliseconds(4200)), SiteLease::Role::leading);
    // Started in the same millisecond: the instance decides, the same way on both.
    SiteLease tie("h2", "bbbb", 1000, t0, timing);
    // Both started at 1000, and "aaaa" sorts before "bbbb", so h2 gives way.
    tie.heard(claim("h1", "aaaa", 1000), t0);
    EXPECT_EQ(tie.role(t0 + seconds(2)), SiteLease::Role::standing_by);
}

TEST(SiteTopics, ATopicSaysWhatItIsAbout) {
    using Kind = SiteTopics::Kind;
    const SiteTopics topics("s1", "h1");
    struct Row {
        const char *topic;
        Kind kind;
        const char *gateway;
        // -1 when the topic names no node or names one badly; 0 is an address of its own and must
        // not be used for "none".
        int addr;
    };
    // Addresses run up to 4095 and have one spelling, plain decimal without leading zeros. A bad
    // one such as 4096, 0308 or 0x134 keeps its kind and gets addr -1, so it can be told from a
    // topic that is not the hub's concern. Kind::none may still carry a gateway, as
    // gw/a1/provision/request shows.
    const Row rows[] = {
        {"veltra/s1/send", Kind::site_send, "", -1},
        {"veltra/s1/node/308/send", Kind::node_send, "", 308},
        {"veltra/s1/node/4095/state", Kind::node_state, "", 4095},
        {"veltra/s1/node/4096/send", Kind::node_send, "", -1},
        {"veltra/s1/node/0308/send", Kind::node_send, "", -1},
        {"veltra/s1/node/0x134/send", Kind::node_send, "", -1},
        {"veltra/s1/node/0/send", Kind::node_send, "", 0},
        {"veltra/s1/gw/a1/report", Kind::gateway_report, "a1", -1},
        {"veltra/s1/gw/a1/status", Kind::gateway_status, "a1", -1},
        {"veltra/s1/gw/a1/sent", Kind::gateway_sent, "a1", -1},
        {"veltra/s1/gw/a1/error", Kind::gateway_error, "a1", -1},
        {"veltra/s1/gw/all/send", Kind::none, "", -1},
        {"veltra/s1/hub/claim", Kind::claim, "", -1},
        {"veltra/s1/provision/request", Kind::provision_request, "", -1},
        {"veltra/s1/provision/configure", Kind::provision_configure, "", -1},
        {"veltra/s1/provision/devices", Kind::none, "", -1},
        {"veltra/s1/gw/a1/provision/devices", Kind::gateway_provision_devices, "a1", -1},
        {"veltra/s1/gw/a1/provision/result", Kind::gateway_provision_result, "a1", -1},
        {"veltra/s1/gw/a1/provision/request", Kind::none, "a1", -1},
        {"veltra/s2/send", Kind::none, "", -1},
        {"veltra/s1", Kind::none, "", -1},
    };
    for (const Row &row : rows) {
        const SiteTopics::About about = topics.about(row.topic);
        EXPECT_EQ(about.kind, row.kind) << row.topic;
        EXPECT_EQ(about.gateway, row.gateway) << row.topic;
        EXPECT_EQ(about.addr, row.addr) << row.topic;
    }
}

// A device control frame from the library, unscrambled, and its sequence number.
veltra::tool::Bytes plain_frame(std::size_t len) {
    // veltra_device_control takes no key as an argument, so the library has to be given it
    // beforehand.
    veltra_variable_init(veltra::test::kTestKey.data(), 0);
    const std::uint8_t data[] = {0x01};
    std::uint8_t frame[VELTRA_MAX_BODY_FRAME] = {};
    // len only picks the form: 22 passes 1 as the last argument and any other value passes 0. The
    // size of the result is what the library returns.
    const int n = veltra_device_control(0x134, data, 1, frame, sizeof frame, len == 22 ? 1 : 0);
    return veltra::tool::Bytes(frame, frame + n);
}

TEST(SiteFrame, WhatTheHubHandsOutCarriesNoKeyAndEachGatewayMakesTheLibrarysFrameOfIt) {
    using namespace veltra::gateway;
    const veltra::tool::Key key = veltra::test::kTestKey;
    for (const std::size_t len : {std::size_t{16}, std::size_t{22}}) {
        const veltra::tool::Bytes plain = plain_frame(len);
        const veltra::tool::Bytes keyless = keyless_frame(plain);
        // Byte 2 is the key byte, and it has to be zero in what leaves the hub.
        EXPECT_EQ(keyless[2], 0) << len;
        EXPECT_EQ(keyless_frame_problem(keyless), "") << len;
        // Plain, it is the library's frame as it was, key byte and checksum
        // included; scrambled, it is that frame once descrambled.
        EXPECT_EQ(keyed_frame(keyless, key, true), plain) << len;
        // The last argument chooses between a plain frame (true) and a scrambled one (false). Not
        // const, because the decoder below works in place.
        veltra::tool::Bytes keyed = keyed_frame(keyless, key, false);
        // Without this check, a keyed_frame that ignored the flag could go unnoticed if decoding
        // left a plain frame alone.
        EXPECT_NE(keyed, plain);
        package_ble_decode_body(keyed.data(), static_cast<std::uint32_t>(keyed.size()),
                                veltra::test::kTestKey.data());
        EXPECT_EQ(keyed, plain) << len;
    }
}

TEST(SiteFrame, AGatewayRefusesFramesThatAreNotACommandsMadeWithoutTheKey) {
    using veltra::gateway::keyless_frame;
    using veltra::gateway::keyless_frame_problem;
    const veltra::tool::Bytes good = keyless_frame(plain_frame(16));
    // Returns a copy of the good frame with one byte replaced. With fix_checksum, byte 3 is
    // computed again over the 16 bytes, so that the frame is refused for the changed byte and not
    // merely for a stale checksum.
    const auto changed = [&good](std::size_t at, std::uint8_t value, bool fix_checksum) {
        veltra::tool::Bytes frame = good;
        frame[at] = value;
        if (fix_checksum) frame[3] = hx_ble_veltra_checksum(frame.data(), 16);
        return frame;
    };
    struct Row {
        const char *name;
        veltra::tool::Bytes frame;
    };
    veltra::tool::Bytes cut = good;
    cut.pop_back();
    // The first byte tells the kinds of frame apart, so the last three rows change byte 0 alone
    // and mend the checksum.
    const Row refused[] = {
        {"cut short", cut},
        {"empty", {}},
        {"a checksum that does not match", changed(5, 0x77, false)},
        {"a key byte left in", changed(2, 0x44, true)},
        {"a discovery frame", changed(0, 0x00, true)},
        {"a configuration frame", changed(0, 0x20, true)},
        {"a state report", changed(0, 0x41, true)},
    };
    // Any problem text passes, so a row proves its point only while nothing else is wrong with its
    // frame.
    for (const Row &row : refused)
        EXPECT_NE(keyless_frame_problem(row.frame), "") << row.name;
}

// A gateway's report line of a frame heard from node addr, of a report
// kind: what the hub's tracker matches answers in.
std::string heard_line(const char *frame, int addr, int sub_type) {
    // The line has two members called addr: the outer one is the advertiser's radio address, the
    // one inside report is the node. Answers are matched on the inner one, which is the one that
    // varies here.
    return std::string(R"({"time":"2026-12-21T17:00:00.000000Z","addr":"00:AA:01:02:03:04",)") +
           R"("addr_type":"public","rssi":-60,"frame":")" + frame + R"(","report":{"type":3,)" +
           R"("subType":)" + std::to_string(sub_type) + R"(,"addr":)" + std::to_string(addr) + "}}";
}

// A timer query of a node with "await", handed to a1 and a2.
HandedCommand timer_query(const char *id, std::uint32_t await_ms, std::uint16_t addr = 308) {
    HandedCommand c;
    c.id = id;
    c.has_id = true;
    c.command = "device_timer_query";
    c.addr = addr;
    c.duration_ms = 1000;
    c.gateways = {"a1", "a2"};
    // 0 means that the command was sent without "await" and takes no place among the waiting
    // queries.
    c.await_ms = await_ms;
    // What counts as an answer: the report kinds the catalogue gives for this command, and the
    // nodes asked.
    c.question = {veltra::catalogue::answers_of("device_timer_query"), {addr}};
    return c;
}

TEST(CommandTracker, AQueryOutcomeWaitsForItsFirstAnswerOrItsTimeoutOnceSent) {
    // The arguments are the prefix of packet ids, the limit on commands, the limit on queries
    // awaiting answers, and the grace given to gateways beyond a command's duration.
    CommandTracker tracker("h:", 16, 16, milliseconds(5000));
    // Gateways answer by the tracker's packet id, while the outcome carries the client's own id,
    // "answered".
    const std::string answered = tracker.hand_out(timer_query("answered", 4000), t0).packet_id;
    // Asks node 310, so that the answers from node 308 further down do not end this query too.
    const std::string silent = tracker.hand_out(timer_query("silent", 4000, 310), t0).packet_id;
    const std::string refused = tracker.hand_out(timer_query("refused", 4000), t0).packet_id;
    // Its gateways go away: no outcome of theirs comes.
    tracker.hand_out(timer_query("gone", 60000, 311), t0);
    for (const std::string &id : {answered, silent}) {
        tracker.answered(id, "a1", true, "");
        tracker.answered(id, "a2", true, "");
    }
    tracker.answered(refused, "a1", false, "the queue is full");
    tracker.answered(refused, "a2", false, "the queue is full");
    // Not on the air: no answer to wait for.
    std::vector<Outcome> done = tracker.finished(t0 + milliseconds(1100));
    // Only the refused query is finished, because both of its gateways have said no. The accepted
    // two wait for a report, and "gone" still waits for its gateways.
    ASSERT_EQ(done.size(), 1U);
    EXPECT_FALSE(done[0].sent);
    EXPECT_NE(done[0].json.find(R"("id":"refused")"), std::string::npos) << done[0].json;
    EXPECT_EQ(done[0].json.find("timeout"), std::string::npos) << done[0].json;

    // Not answers: another node, another kind, a line without a report.
    tracker.heard(heard_line("aa", 309, 10));
    tracker.heard(heard_line("bb", 308, 0));
    tracker.heard(R"({"frame":"cc","report":null})");
    EXPECT_TRUE(tracker.finished(t0 + milliseconds(1200)).empty());
    // The answer, heard by both gateways, is one; a second frame is another.
    tracker.heard(heard_line("dd", 308, 10));
    tracker.heard(heard_line("dd", 308, 10));
    // No call to finished() lies between the frames, so "ee" goes into the same outcome as "dd".
    tracker.heard(heard_line("ee", 308, 10));
    done = tracker.finished(t0 + milliseconds(1300));
    ASSERT_EQ(done.size(), 1U);
    EXPECT_TRUE(done[0].sent);
    EXPECT_NE(done[0].json.find(R"("id":"answered")"), std::string::npos) << done[0].json;
    EXPECT_NE(done[0].json.find(R"("answers":[{)"), std::string::npos) << done[0].json;
    EXPECT_NE(done[0].json.find(R"("frame":"dd")"), std::string::npos) << done[0].json;
    EXPECT_NE(done[0].json.find(R"("frame":"ee")"), std::string::npos) << done[0].json;
    // Searches again from one character past the first match; finding nothing proves that the copy
    // from the second gateway was merged.
    EXPECT_EQ(done[0].json.find(R"("frame":"dd")", done[0].json.find(R"("frame":"dd")") + 1),
              std::string::npos)
        << done[0].json;
    EXPECT_EQ(done[0].json.find("timeout"), std::string::npos) << done[0].json;

    // The silent one: its timeout counts from when it was handed out.
    EXPECT_TRUE(tracker.finished(t0 + milliseconds(3999)).empty());
    done = tracker.finished(t0 + milliseconds(4000));
    ASSERT_EQ(done.size(), 1U);
    EXPECT_TRUE(done[0].sent);
    EXPECT_NE(done[0].json.find(R"("id":"silent")"), std::string::npos) << done[0].json;
    EXPECT_NE(done[0].json.find(R"("timeout":true)"), std::string::npos) << done[0].json;
    EXPECT_EQ(done[0].json.find("answers"), std::string::npos) << done[0].json;

    // Never on the air as far as the hub knows: an error once the gateways'
    // time is over, not after the await.
    EXPECT_TRUE(tracker.finished(t0 + milliseconds(5999)).empty());
    done = tracker.finished(t0 + milliseconds(6000));
    ASSERT_EQ(done.size(), 1U);
    EXPECT_FALSE(done[0].sent);
    EXPECT_NE(done[0].json.find(R"("id":"gone")"), std::string::npos) << done[0].json;
    EXPECT_NE(done[0].json.find("no gateway of the site answered in time"), std::string::npos)
        << done[0].json;
    EXPECT_EQ(tracker.awaiting(), 0U);
}

TEST(CommandTracker, QueriesAwaitingAnswersAreBoundedAndEachGetsAnOutcomeWhenTheHubStops) {
    CommandTracker tracker("h:", 16, 2, milliseconds(5000));
    const std::string sent = tracker.hand_out(timer_query("sent", 60000), t0).packet_id;
    const std::string unsent = tracker.hand_out(timer_query("unsent", 60000), t0).packet_id;
    EXPECT_NE(sent, "");
    EXPECT_NE(unsent, "");
    // The limit of two is taken up by "sent" and "unsent". A refusal is told by the empty packet
    // id, with the reason beside it.
    const CommandTracker::HandOut third = tracker.hand_out(timer_query("third", 60000), t0);
    EXPECT_EQ(third.packet_id, "");
    EXPECT_EQ(third.refusal, "2 queries are waiting for their answers");
    // Commands without await still go out.
    EXPECT_NE(tracker.hand_out(timer_query("plain", 0), t0).packet_id, "");
    // One of the two gateways is enough for the query to count as sent; a2 never answers.
    tracker.answered(sent, "a1", true, "");

    std::vector<Outcome> done = tracker.stopped();
    // "sent", "unsent" and "plain". The third query was refused when handed out, so it is owed no
    // outcome here.
    ASSERT_EQ(done.size(), 3U);
    std::map<std::string, Outcome> by_id;
    // Relies on each outcome starting with {"id":" which is 7 characters long. For "sent" the
    // closing quote is at 11, and 11 - 7 = 4 characters are taken.
    for (const Outcome &o : done)
        by_id.emplace(o.json.substr(7, o.json.find('"', 7) - 7), o);
    ASSERT_EQ(by_id.count("sent"), 1U);
    EXPECT_TRUE(by_id.at("sent").sent);
    EXPECT_NE(by_id.at("sent").json.find(
                  R"("timeout":true,"reason":"the hub stopped before an answer came")"),
              std::string::npos)
        << by_id.at("sent").json;
    for (const char *id : {"unsent", "plain"}) {
        ASSERT_EQ(by_id.count(id), 1U) << id;
        EXPECT_FALSE(by_id.at(id).sent) << id;
        EXPECT_NE(by_id.at(id).json.find("the hub stopped before its gateways answered"),
                  std::string::npos)
            << by_id.at(id).json;
    }
    EXPECT_EQ(tracker.waiting(), 0U);
    // Stopping frees the places too: with a limit of two, another awaiting query is accepted
    // again.
    EXPECT_NE(tracker.hand_out(timer_query("after", 60000), t0).packet_id, "");
}

// What a gateway lists of a device asking to join.
std::string asking(const char *did, int rssi) {
    return std::string(R"({"time":"2026-12-21T17:00:00.000000Z","did":")") + did +
           R"(","protocol":2,"dev_type":258,"rssi":)" + std::to_string(rssi) +
           R"(,"advertiser":"00:AA:01:02:03:04"})";
}

// The id the hub handed a gateway, from what it published to it.
std::string handed_id(const Publication &p) {
    // The 6 skips the characters "id":" up to the value. The payload must hold an id, as there is
    // no check for a failed search.
    const std::size_t at = p.payload.find(R"("id":")") + 6;
    return p.payload.substr(at, p.payload.find('"', at) - at);
}

TEST(ProvisionRelay, AListenGoesToEveryGatewayAConfigureToTheOneThatHeardBest) {
    const SiteTopics topics("s1", "h1");
    ProvisionRelay relay(topics, "h:", milliseconds(5000));
    using Kind = ProvisionRelay::Kind;
    const std::set<std::string> online{"a1", "a2", "a3"};

    std::vector<Publication> out =
        relay.request(Kind::listen, R"({"id":"look","listen_ms":2000})", online, t0);
    // One request per online gateway, in the sorted order of the set, which is why a1 is at index
    // 0 and a3 at index 2.
    ASSERT_EQ(out.size(), 3U);
    EXPECT_EQ(out[0].topic, "veltra/s1/gw/a1/provision/request");
    EXPECT_EQ(out[2].topic, "veltra/s1/gw/a3/provision/request");
    EXPECT_NE(out[0].payload.find(R"("listen_ms":2000)"), std::string::npos) << out[0].payload;
    const std::string look = handed_id(out[0]);
    EXPECT_EQ(look.substr(0, 2), "h:");
    // One refuses, one accepts: the result is the acceptance, once.
    EXPECT_TRUE(relay
                    .result("a1", R"({"id":")" + look +
                                      R"(","request":"listen","time":"t",)"
                                      R"("reason":"busy"})")
                    .empty());
    // The refusal from a1 was held back because another gateway could still accept; this
    // acceptance settles the request.
    out = relay.result("a2", R"({"id":")" + look +
                                 R"(","request":"listen","time":"t",)"
                                 R"("listen_ms":2000})");
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].topic, "veltra/s1/provision/result");
    // The client's id replaces the one handed to the gateways, and the other members pass through
    // unchanged.
    EXPECT_EQ(out[0].payload, R"({"id":"look","request":"listen","time":"t","listen_ms":2000})");
    // The request is already settled, so a late answer is swallowed instead of becoming a second
    // result.
    EXPECT_TRUE(relay.result("a3", R"({"id":")" + look + R"(","listen_ms":2000})").empty());

    // Listed once, however many gateways hear it; the strongest is asked.
    EXPECT_EQ(relay.device("a1", asking("d1d2d3d4d50a", -70), t0).size(), 1U);
    // Not listed again, but the stronger reading is remembered: it is what sends the configure to
    // a2 below.
    EXPECT_TRUE(relay.device("a2", asking("d1d2d3d4d50a", -50), t0).empty());
    EXPECT_TRUE(relay.device("a3", asking("d1d2d3d4d50a", -60), t0).empty());
    out = relay.request(Kind::configure, R"({"did":"d1d2d3d4d50a","addr":321})", online, t0);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].topic, "veltra/s1/gw/a2/provision/configure");
    EXPECT_NE(out[0].payload.find(R"("addr":321)"), std::string::npos) << out[0].payload;
    // Another gateway's result for it is not the request's.
    const std::string hall = handed_id(out[0]);
    // The id is right but the sender is not. The message is ignored and the request stays open for
    // a2's answer.
    EXPECT_TRUE(relay.result("a1", R"({"id":")" + hall + R"(","confirmed":true})").empty());
    out = relay.result("a2", R"({"id":")" + hall +
                                 R"(","request":"configure","addr":321,"confirmed":true})");
    ASSERT_EQ(out.size(), 1U);
    // Without an id from the client, none in its result.
    EXPECT_EQ(out[0].payload, R"({"request":"configure","addr":321,"confirmed":true})");
    EXPECT_EQ(relay.waiting(), 0U);
    // A new listen lists the device again.
    relay.request(Kind::listen, R"({"id":"again"})", online, t0);
    // A single earlier hearing had already listed this device, so a size of one here shows that
    // the new listen cleared that.
    EXPECT_EQ(relay.device("a3", asking("d1d2d3d4d50a", -60), t0).size(), 1U);
}

TEST(ProvisionRelay, EachRequestGetsOneResultWhenGatewaysRefuseGoSilentOrTheHubStops) {
    const SiteTopics topics("s1", "h1");
    ProvisionRelay relay(topics, "h:", milliseconds(5000));
    using Kind = ProvisionRelay::Kind;
    const std::set<std::string> online{"a1", "a2"};
    struct Row {
        const char *name;
        Kind kind;
        const char *request;
        std::set<std::string> online;
        // A part of the reason that must appear in the refusal.
        const char *reason;
    };
    // Each of these is answered by the hub in the same call, without anything being handed to a
    // gateway.
    const Row refused_at_once[] = {
        {"no gateway", Kind::listen, R"({"id":"x"})", {}, "no gateway of the site is online"},
        {"never heard", Kind::configure, R"({"id":"x","did":"d1d2d3d4d5ff","addr":5})", online,
         "no gateway of the site heard d1d2d3d4d5ff asking to join: listen first"},
        {"gateway gone",
         Kind::configure,
         R"({"id":"x","did":"d1d2d3d4d50a","addr":5})",
         {"a2"},
         "the gateway that heard d1d2d3d4d50a best, a1, is offline"},
        {"bad member", Kind::listen, R"({"id":"x","listen_ms":0})", online, "listen_ms"},
        {"its key", Kind::configure, R"({"id":"x","did":"d1d2d3d4d50a","addr":5,"key":"11"})",
         online, "unknown member key"},
    };
    // Only a1 has heard this device, so with just a2 online the "gateway gone" row has nobody to
    // ask.
    relay.device("a1", asking("d1d2d3d4d50a", -50), t0);
    for (const Row &row : refused_at_once) {
        const std::vector<Publication> out = relay.request(row.kind, row.request, row.online, t0);
        ASSERT_EQ(out.size(), 1U) << row.name;
        EXPECT_EQ(out[0].topic, "veltra/s1/provision/result") << row.name;
        EXPECT_NE(out[0].payload.find(R"("id":"x",)"), std::string::npos) << row.name;
        EXPECT_NE(out[0].payload.find(row.reason), std::string::npos)
            << row.name << ": " << out[0].payload;
    }
    EXPECT_EQ(relay.waiting(), 0U);

    // Every gateway refuses: one refusal naming each reason.
    std::vector<Publication> out = relay.request(Kind::listen, R"({"id":"all"})", online, t0);
    // Both gateways were handed the same id, so the one read from the first message serves for a2
    // as well.
    const std::string all = handed_id(out[0]);
    EXPECT_TRUE(relay.result("a1", R"({"id":")" + all + R"(","reason":"one"})").empty());
    // The last gateway to answer closes the request; until then a1's refusal alone yields nothing.
    out = relay.result("a2", R"({"id":")" + all + R"(","reason":"two"})");
    ASSERT_EQ(out.size(), 1U);
    EXPECT_NE(out[0].payload.find("every gateway refused it (a1: one; a2: two)"), std::string::npos)
        << out[0].payload;

    // A configure waits for its survey, its frame, its confirmation and the
    // grace; then the hub answers for the silent gateway.
    relay.request(Kind::configure,
                  R"({"id":"slow","did":"d1d2d3d4d50a","addr":5,"survey_ms":0,"confirm_ms":1000})",
                  online, t0);
    // The survey takes 0 ms, the confirmation 1000 and the grace 5000, which leaves 1000 for the
    // frame: 7000 ms in all, and nothing is due one millisecond earlier.
    EXPECT_TRUE(relay.due(t0 + milliseconds(6999)).empty());
    out = relay.due(t0 + milliseconds(7000));
    ASSERT_EQ(out.size(), 1U);
    EXPECT_NE(out[0].payload.find(R"("id":"slow","request":"configure",)"), std::string::npos);
    EXPECT_NE(out[0].payload.find("the gateway a1 did not answer in time"), std::string::npos)
        << out[0].payload;

    relay.request(Kind::listen, R"({"id":"left"})", online, t0);
    out = relay.stopped();
    // Just the listen called "left": the requests before it have had their results and must not be
    // answered twice.
    ASSERT_EQ(out.size(), 1U);
    EXPECT_NE(out[0].payload.find("the hub stopped before its gateways answered"),
              std::string::npos)
        << out[0].payload;
    EXPECT_EQ(relay.waiting(), 0U);
}

} // namespace
