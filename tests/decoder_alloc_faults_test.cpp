// Reports under failing allocations: whichever allocation fails, a decoder
// gives no report or the report without the members it could not allocate,
// and leaves nothing allocated behind.
#include "support/capture_stdout.hpp"
#include "support/cases.hpp"
#include "support/hex.hpp"
#include "support/reports.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

using veltra::test::body;
using veltra::test::Bytes;
using veltra::test::capture_stdout;
using veltra::test::hex;

namespace {

// Hooks that fail the chosen allocation (or every one from it on) and keep
// track of every block they handed out.
struct Faults {
    // Counts each request made through the hook, refused ones included, so after a run without
    // faults it tells how many allocations the decoder needs.
    int calls = 0;
    int fail_at = 0; // 0: none fails
    bool keep_failing = false;
    // Blocks handed out and not yet freed; an empty set after a run means nothing was left behind.
    std::set<void *> live;
    // Frees of a block that is not in live: one freed twice, or one the hook did not hand out
    // since the last arm.
    int bad_frees = 0;
};
Faults faults;

// Fresh counts, with allocation k failing (and those after it too when asked).
void arm(int k, bool keep_failing = false) {
    // This also empties live, so a test has to check for leftover blocks before it arms the next
    // run.
    faults = Faults{};
    faults.fail_at = k;
    faults.keep_failing = keep_failing;
}

void *failing_malloc(std::size_t size) {
    ++faults.calls;
    // With fail_at 3, call 3 alone fails, or calls 3, 4, 5 and on when keep_failing is set. The
    // test for 0 must stay: without it keep_failing would refuse every call.
    const bool fails =
        faults.fail_at != 0 &&
        (faults.calls == faults.fail_at || (faults.keep_failing && faults.calls > faults.fail_at));
    if (fails) return nullptr;
    void *block = std::malloc(size);
    faults.live.insert(block);
    return block;
}

void tracked_free(void *block) {
    // Freeing null is a no-op in C, so it must not count as a bad free.
    if (block == nullptr) return;
    if (faults.live.erase(block) == 0) ++faults.bad_frees;
    std::free(block);
}

// Whether part is whole with some members or items left out, order kept.
bool is_part_of(const HXJSON *part, const HXJSON *whole) {
    // Recursive and greedy: each item of part takes the first match left in whole, and w then
    // moves past it, so order and repeats count. [1,3] is part of [1,2,3] because 2 is skipped;
    // [3,1] is not, since nothing is left after 3. An empty object or array is part of any other
    // of its type.
    if (part->type != whole->type) return false;
    switch (part->type) {
    case HXJSON_Object:
    case HXJSON_Array: {
        const HXJSON *w = whole->child;
        for (const HXJSON *p = part->child; p != nullptr; p = p->next, w = w->next) {
            // Array items have no name, so two nulls match. The lambda captures by reference and
            // so follows w as the loop below advances it.
            const auto same_name = [&] {
                return (p->string == nullptr && w->string == nullptr) ||
                       (p->string != nullptr && w->string != nullptr &&
                        std::strcmp(p->string, w->string) == 0);
            };
            while (w != nullptr && !(same_name() && is_part_of(p, w)))
                w = w->next;
            if (w == nullptr) return false;
        }
        return true;
    }
    case HXJSON_String:
        return std::strcmp(part->valuestring, whole->valuestring) == 0;
    case HXJSON_Number:
        return part->valuedouble == whole->valuedouble;
    default:
        return true;
    }
}

bool is_part_of(const std::string &part, const std::string &whole) {
    // Parsing allocates through the installed hooks too, so the caller must clear fail_at first.
    // Text that does not parse counts as no part.
    HXJSON *p = HXJSON_Parse(part.c_str());
    HXJSON *w = HXJSON_Parse(whole.c_str());
    const bool result = p != nullptr && w != nullptr && is_part_of(p, w);
    HXJSON_Delete(p);
    HXJSON_Delete(w);
    return result;
}

// Runs a decoder with the current faults; its text, released.
std::optional<std::string> run(const std::function<char *()> &decoder) {
    char *text = nullptr;
    capture_stdout([&] { text = decoder(); }); // the discovery case logs
    if (text == nullptr) return std::nullopt;
    std::string copy{text};
    // The text came from the hooked malloc, so it goes back through the tracking free; otherwise
    // it would stay in live and look like a leak.
    tracked_free(text);
    return copy;
}

// The frame is captured by value because the returned function outlives the argument and runs once
// per fault. It splits the frame into a 4-byte header and the rest: 16 bytes give a length of 12.
std::function<char *()> protocol(Bytes frame) {
    return [frame] {
        return analyzeHarbexProtocol(frame.data(), frame.data() + 4,
                                     static_cast<int>(frame.size()) - 4, global_keys);
    };
}

std::function<char *()> intake(Bytes in) {
    return [in] { return veltra_upload_parse(in.data(), static_cast<int>(in.size())); };
}

// Behind f0 ff: a 16-byte body frame as a radio frame, a 22-byte one as device data.
Bytes received(Bytes frame) {
    // Header and payload are transformed in place by separate calls, the payload with the same
    // global_keys that protocol passes to its decoder.
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), 4);
    hx_ble_veltra_encrty(frame.data() + 4, frame.data() + 4, static_cast<int>(frame.size()) - 4,
                         global_keys);
    Bytes out = hex("f0 ff");
    std::uint8_t packet[24] = {};
    const int n = veltra_android_drv_pkt(frame.data(), static_cast<std::uint8_t>(frame.size()),
                                         packet, frame.size() == 16 ? 0 : 1);
    out.insert(out.end(), packet, packet + n);
    return out;
}

Bytes gateway_with_token() {
    Bytes in = hex("f0 ff 00 34 12 11 22 33 44 55 66 03 00 00112233445566778899aabbccddeeff");
    // The checksum covers offsets 3 to 28, the 26 bytes after its own slot, so it is filled in
    // once the others are set.
    in[2] = hx_sum_crc8(in.data() + 3, 26);
    return in;
}

struct FaultRow {
    const char *name;
    std::function<char *()> decoder;
};

// A failing row names itself.
void PrintTo(const FaultRow &row, std::ostream *os) {
    *os << row.name;
}

class AllocationFaults : public testing::TestWithParam<FaultRow> {
  protected:
    void SetUp() override {
        // Counters are reset before the hooks go in, so the first run of a test counts from zero
        // with no fault set.
        arm(0);
        HXJSON_Hooks hooks{failing_malloc, tracked_free};
        HXJSON_InitHooks(&hooks);
    }
    void TearDown() override { HXJSON_InitHooks(nullptr); }
};

TEST_P(AllocationFaults, EveryFailureLeavesAPartOfTheReportOrNone) {
    const auto full = run(GetParam().decoder);
    ASSERT_TRUE(full.has_value());
    // The clean run sets the range of the loops below: with 5 allocations, 10 faulty runs follow.
    // It must be read before arm resets the count.
    const int needed = faults.calls;
    ASSERT_GE(needed, 2) << "object and printing at least";
    EXPECT_TRUE(faults.live.empty());

    for (const bool keep_failing : {false, true}) {
        for (int k = 1; k <= needed; ++k) {
            arm(k, keep_failing);
            const auto text = run(GetParam().decoder);
            const std::string row = std::string(keep_failing ? "from " : "only ") + "allocation " +
                                    std::to_string(k) + ": " + text.value_or("null");
            // Reaching call k proves that the chosen fault really struck.
            EXPECT_GE(faults.calls, k) << row;
            EXPECT_TRUE(faults.live.empty()) << row << " leaves blocks behind";
            EXPECT_EQ(faults.bad_frees, 0) << row;
            // The checks below parse both texts through the same hooks and must not meet the fault
            // themselves.
            faults.fail_at = 0;
            if (!text) continue;
            // Every allocation is needed for something: the report loses it.
            EXPECT_NE(*text, *full) << row;
            EXPECT_TRUE(is_part_of(*text, *full)) << row;
            // Checked again because the comparison built and deleted two trees since the last
            // look.
            EXPECT_TRUE(faults.live.empty()) << row;
        }
    }
}

// The text is allocated once, last.
TEST_P(AllocationFaults, ObjectOrPrintingFailingGivesNull) {
    run(GetParam().decoder);
    const int needed = faults.calls;
    // Just one allocation fails here, so with k at 1 the later ones would succeed and the decoder
    // must still give null.
    for (const int k : {1, needed}) {
        arm(k);
        EXPECT_FALSE(run(GetParam().decoder).has_value()) << "allocation " << k;
        EXPECT_TRUE(faults.live.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, AllocationFaults,
    testing::Values(
        FaultRow{"light_timer", protocol(hex("41 00 00 6e 34 00 8a 01 64 bd 16 45 f6 e2 1a 00"))},
        FaultRow{"scene_timer", protocol(body(0x41, "34 00 9d 01 02 07 bd 16 45 f6 e2 1a"))},
        FaultRow{"version", protocol(hex("35 00 00 5a 04 10 02 01 02 05 03 00 00 00 04 00"))},
        FaultRow{"discovery", protocol(body(0x13, "11 22 33 44 55 66 34 12 de ad be ef 05 00"))},
        FaultRow{"discovery_short_payload", protocol(body(0x10, "11 22"))},
        FaultRow{"state", protocol(body(0x40, "05 00 30 aa bb cc 00 00 00 00 00 00"))},
        FaultRow{"device_control", protocol(body(0x52, "32 10 aa bb 00 00 00 00 00 00 00 00"))},
        FaultRow{"group_control", protocol(body(0x50, "53 34 12 07 aa bb 00 00 00 00 00 00"))},
        FaultRow{"scene_control", protocol(body(0x50, "3b 01 02 03 00 00 00 00 00 00 00 00"))},
        FaultRow{"empty_object", protocol(body(0x00, "00 00 00 00 00 00 00 00 00 00 00 00"))},
        FaultRow{"gateway",
                 [] {
                     const Bytes in = gateway_with_token();
                     return analyzeDataGateway(in.data(), 29);
                 }},
        FaultRow{"radio_frame",
                 intake(received(body(0x41, "34 00 8a 01 64 bd 16 45 f6 e2 1a 00")))},
        FaultRow{
            "device_data",
            intake(received(body(0x52, "32 10 aa bb 00 00 00 00 00 00 00 00 00 00 00 00 00 07")))}),
    veltra::test::CaseName{});

} // namespace
