// What the library costs next to what it cannot avoid. Each goal compares a
// library call with a baseline measured in the same run:
//   a command                   <= 1.15 x its two log lines printed from ready hex text
//   veltra_upload_parse         <= 0.60 x the same report built, printed, released with cJSON
// and, on the same report trees, the split of a report's time: building the
// tree, printing it with the library's report printer, and with
// HXJSON_PrintUnformatted (cJSON's printer).
//   a radio-frame driver packet >= 10 x faster than the literal bit-serial whitening and CRC
// Standard output goes to /dev/null, so the log lines cost what they cost
// when a host sends them to a file; the results and the goals go to stderr.
#include "layouts.hpp"
#include "support/literal_radio_frame.hpp"
#include "json/report_printer.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using veltra::bench::Bytes;

const std::uint8_t kKey[4] = {0x3C, 0x5A, 0x96, 0xE1};
const std::uint8_t kData[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
const std::uint16_t kAddrs[3] = {0x0110, 0x0111, 0x0119};

// ---- Commands and baseline (a) -------------------------------------------------

struct CommandCase {
    const char *family;
    int payload_len; // whose log lines baseline (a) prints
    int (*call)(std::uint8_t *out);
};

const CommandCase kCommands[] = {
    {"provisioning", 12,
     [](std::uint8_t *out) { return veltra_device_modify_roomId(0x0512, 7, out, 22); }},
    {"control", 12,
     [](std::uint8_t *out) { return veltra_device_control(0x0123, kData, 3, out, 22, 0); }},
    {"timer", 18,
     [](std::uint8_t *out) { return veltra_device_timer_set(0x0305, kData, out, 22); }},
    {"scene", 12, [](std::uint8_t *out) { return veltra_scene_control(0x123456, out, 22, 0); }},
    {"group", 18,
     [](std::uint8_t *out) { return veltra_add_device_to_group_v2(7, kAddrs, 3, out, 22); }},
    {"second_generation", 18,
     [](std::uint8_t *out) { return veltra_device_control_v2(0x0107, kData, 3, out, 22); }},
    {"radar", 18,
     [](std::uint8_t *out) { return veltra_radar_dev_params_set(0x0207, kData, out, 22); }},
};

void command(benchmark::State &state, const CommandCase *c) {
    veltra_variable_init(kKey, 1);
    std::uint8_t out[22];
    for (auto _ : state) {
        benchmark::DoNotOptimize(c->call(out));
        benchmark::ClobberMemory();
    }
}

std::string hex_of(const std::uint8_t *bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// (a) The two log lines of a body frame, from hex text made beforehand.
void log_lines(benchmark::State &state) {
    const int payload_len = static_cast<int>(state.range(0));
    const std::string header = hex_of(kData, 4);
    const std::string payload = hex_of(kData, payload_len);
    for (auto _ : state) {
        std::printf("package header: %s \n", header.c_str());
        std::printf("package payload: %s \n", payload.c_str());
    }
}

// ---- Driver packets, helpers and baseline (c) ------------------------------------

Bytes frame_of(int (*call)(std::uint8_t *)) {
    veltra_variable_init(kKey, 1);
    std::uint8_t out[22];
    const int n = call(out);
    return Bytes(out, out + (n > 0 ? n : 0));
}

const Bytes &short_frame() {
    static const Bytes frame = frame_of(kCommands[1].call);
    return frame;
}

const Bytes &long_frame() {
    static const Bytes frame = frame_of(
        [](std::uint8_t *out) { return veltra_device_control(0x0123, kData, 3, out, 22, 1); });
    return frame;
}

using DriverPacket = int (*)(const std::uint8_t *, std::uint8_t, std::uint8_t *, std::uint8_t);

void driver_packet(benchmark::State &state, DriverPacket packet) {
    const std::uint8_t mode = static_cast<std::uint8_t>(state.range(0));
    const Bytes &body = mode == VELTRA_PKT_RADIO ? short_frame() : long_frame();
    std::uint8_t out[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            packet(body.data(), static_cast<std::uint8_t>(body.size()), out, mode));
        benchmark::ClobberMemory();
    }
}

// (c) One radio frame as the protocol states it, bit by bit: the buffer,
// bit-reversed sync bytes, the bit-serial CRC, the bit-serial whitening.
void bit_serial_radio_frame(benchmark::State &state) {
    const Bytes &body = short_frame();
    std::uint8_t out[24];
    for (auto _ : state) {
        veltra::harness::literal_radio_frame(body.data(), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void crc16_39(benchmark::State &state) {
    std::uint8_t buffer[39];
    for (int i = 0; i < 39; ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 13);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hx_check_crc16(nullptr, 0, buffer, sizeof buffer));
        benchmark::ClobberMemory();
    }
}

void whitening_39(benchmark::State &state) {
    std::uint8_t buffer[39] = {};
    for (auto _ : state) {
        int whitening[7];
        hx_whitening_init(37, whitening);
        hx_whitening_encode(buffer, sizeof buffer, whitening);
        benchmark::ClobberMemory();
    }
}

// ---- Decoding and baseline (b) ------------------------------------------------------

struct Layout {
    const char *name;
    Bytes input;
};

const std::vector<Layout> &layouts() {
    static const veltra::bench::Layouts made =
        veltra::bench::layouts_of(short_frame(), long_frame(), 0x66);
    static const std::vector<Layout> all = {
        {"v1", made.v1},
        {"radio_frame", made.radio_frame},
        {"device_data", made.device_data},
        {"whitened_device_data", made.whitened_device_data},
        {"gateway", made.gateway},
    };
    return all;
}

void upload_parse(benchmark::State &state, const Layout *layout) {
    veltra_variable_init(kKey, 1);
    const int len = static_cast<int>(layout->input.size());
    for (auto _ : state) {
        char *report = veltra_upload_parse(layout->input.data(), len);
        benchmark::DoNotOptimize(report);
        std::free(report);
    }
}

// The report's tree built again, member by member, with cJSON's own calls.
cJSON *rebuild(const cJSON *node) {
    if (cJSON_IsNumber(node)) return cJSON_CreateNumber(node->valuedouble);
    if (cJSON_IsString(node)) return cJSON_CreateString(node->valuestring);
    cJSON *copy = cJSON_IsArray(node) ? cJSON_CreateArray() : cJSON_CreateObject();
    for (const cJSON *item = node->child; item != nullptr; item = item->next) {
        if (cJSON_IsArray(node)) {
            cJSON_AddItemToArray(copy, rebuild(item));
        } else {
            cJSON_AddItemToObject(copy, item->string, rebuild(item));
        }
    }
    return copy;
}

// (b) The same report tree built, printed and released with cJSON directly.
void cjson_report(benchmark::State &state, const Layout *layout) {
    veltra_variable_init(kKey, 1);
    char *text = veltra_upload_parse(layout->input.data(), static_cast<int>(layout->input.size()));
    if (text == nullptr) {
        state.SkipWithError("the library gives no report for this layout");
        return;
    }
    cJSON *model = cJSON_Parse(text);
    std::free(text);
    for (auto _ : state) {
        cJSON *tree = rebuild(model);
        char *printed = cJSON_PrintUnformatted(tree);
        cJSON_Delete(tree);
        benchmark::DoNotOptimize(printed);
        std::free(printed);
    }
    cJSON_Delete(model);
}

// The report tree of a layout, as cJSON parses it from the library's text.
cJSON *model_of(benchmark::State &state, const Layout *layout) {
    veltra_variable_init(kKey, 1);
    char *text = veltra_upload_parse(layout->input.data(), static_cast<int>(layout->input.size()));
    if (text == nullptr) {
        state.SkipWithError("the library gives no report for this layout");
        return nullptr;
    }
    cJSON *model = cJSON_Parse(text);
    std::free(text);
    return model;
}

// The split: the tree alone, built and released.
void build_tree(benchmark::State &state, const Layout *layout) {
    cJSON *model = model_of(state, layout);
    if (model == nullptr) return;
    for (auto _ : state) {
        cJSON *tree = rebuild(model);
        benchmark::DoNotOptimize(tree);
        cJSON_Delete(tree);
    }
    cJSON_Delete(model);
}

using Printer = char *(*)(const cJSON *);

// The library's export of cJSON's printer, which reports went through before.
char *hxjson_printer(const cJSON *tree) {
    return HXJSON_PrintUnformatted(reinterpret_cast<const HXJSON *>(tree));
}

// The split: the same tree printed and the text released.
void print_tree(benchmark::State &state, const Layout *layout, Printer printer) {
    cJSON *model = model_of(state, layout);
    if (model == nullptr) return;
    for (auto _ : state) {
        char *text = printer(model);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    cJSON_Delete(model);
}

// ---- Registration, goals and the summary -----------------------------------------------

struct Goal {
    std::string measured;
    std::string baseline;
    double limit;
    bool faster; // baseline / measured >= limit; else measured / baseline <= limit
};

std::vector<Goal> register_all() {
    std::vector<Goal> goals;
    benchmark::RegisterBenchmark("baseline_a/log_lines", log_lines)->Arg(12)->Arg(18);
    for (const CommandCase &c : kCommands) {
        const std::string name = std::string("command/") + c.family;
        benchmark::RegisterBenchmark(name.c_str(), command, &c);
        goals.push_back(
            {name, "baseline_a/log_lines/" + std::to_string(c.payload_len), 1.15, false});
    }

    benchmark::RegisterBenchmark("baseline_c/bit_serial_radio_frame", bit_serial_radio_frame);
    benchmark::RegisterBenchmark("linux_drv_pkt", driver_packet, veltra_linux_drv_pkt)
        ->ArgName("mode")
        ->Arg(0)
        ->Arg(1);
    benchmark::RegisterBenchmark("android_drv_pkt", driver_packet, veltra_android_drv_pkt)
        ->ArgName("mode")
        ->Arg(0)
        ->Arg(1);
    for (const char *packet : {"linux_drv_pkt/mode:0", "android_drv_pkt/mode:0"})
        goals.push_back({packet, "baseline_c/bit_serial_radio_frame", 10.0, true});
    benchmark::RegisterBenchmark("hx_check_crc16/39", crc16_39);
    benchmark::RegisterBenchmark("hx_whitening_encode/39", whitening_39);

    for (const Layout &layout : layouts()) {
        const std::string parse = std::string("upload_parse/") + layout.name;
        const std::string base = std::string("baseline_b/cjson_report/") + layout.name;
        benchmark::RegisterBenchmark(parse.c_str(), upload_parse, &layout);
        benchmark::RegisterBenchmark(base.c_str(), cjson_report, &layout);
        goals.push_back({parse, base, 0.60, false});
        benchmark::RegisterBenchmark((std::string("split/build_tree/") + layout.name).c_str(),
                                     build_tree, &layout);
        benchmark::RegisterBenchmark((std::string("split/print_report/") + layout.name).c_str(),
                                     print_tree, &layout, veltra::json::print_unformatted);
        benchmark::RegisterBenchmark((std::string("split/print_hxjson/") + layout.name).c_str(),
                                     print_tree, &layout, hxjson_printer);
    }
    return goals;
}

// One row per layout: the whole report, the bare cJSON build-and-print, and
// the tree's building and its printing by either printer, side by side.
void print_split(const std::map<std::string, double> &medians) {
    const auto at = [&](const std::string &name) {
        const auto found = medians.find(name);
        return found == medians.end() ? 0.0 : found->second;
    };
    std::fprintf(
        stderr, "\nsplit of a report (CPU time, ns):\n  %-22s %12s %12s %10s %12s %12s %8s\n",
        "layout", "upload_parse", "cjson_b+p", "build", "print_ours", "print_hxjson", "ours/hx");
    for (const Layout &layout : layouts()) {
        const std::string name = layout.name;
        const double ours = at("split/print_report/" + name);
        const double theirs = at("split/print_hxjson/" + name);
        std::fprintf(stderr, "  %-22s %12.1f %12.1f %10.1f %12.1f %12.1f %8.2f\n", name.c_str(),
                     at("upload_parse/" + name), at("baseline_b/cjson_report/" + name),
                     at("split/build_tree/" + name), ours, theirs,
                     theirs > 0 ? ours / theirs : 0.0);
    }
}

// Keeps the median of every benchmark while the console reporter prints.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && !run.error_occurred) {
                medians[run.run_name.str()] =
                    run.GetAdjustedCPUTime() *
                    benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians; // nanoseconds
};

} // namespace

int main(int argc, char **argv) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
    const std::vector<Goal> goals = register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    MedianReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool all_met = true;
    std::fprintf(stderr, "\nmedians and goals (CPU time, ns):\n");
    for (const Goal &goal : goals) {
        const auto m = reporter.medians.find(goal.measured);
        const auto b = reporter.medians.find(goal.baseline);
        if (m == reporter.medians.end() || b == reporter.medians.end()) continue;
        const double ratio = goal.faster ? b->second / m->second : m->second / b->second;
        const bool met = goal.faster ? ratio >= goal.limit : ratio <= goal.limit;
        all_met = all_met && met;
        std::fprintf(stderr, "  %-34s %9.1f  vs %-40s %9.1f  %s %6.2f (goal %s %.2f)  %s\n",
                     goal.measured.c_str(), m->second, goal.baseline.c_str(), b->second,
                     goal.faster ? "faster x" : "ratio   ", ratio,
                     goal.faster ? ">=" : "<=", goal.limit, met ? "met" : "MISSED");
    }
    print_split(reporter.medians);
    return all_met ? 0 : 1;
}
