// The answer kinds of the catalogue's query commands: which reports a device
// sends back when it is asked, by the report's "type" and "subType". A row
// per query command; the tool's query, the gateway's await and provisioning's
// confirmation match answers with these rows, and docs/commands.md shows them.
//
// What a device answers is the device maker's choice: these are the reports
// the library decodes for each question, not a promise that a device sends one.
#pragma once

#include "command_catalogue.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace veltra::catalogue {

// A report kind: its "type" and "subType" members.
struct ReportKind {
    int type;
    int sub_type;
    std::string_view name; // as docs/reports.md names it
};

inline constexpr ReportKind kStateReport{3, 0, "state report"};
inline constexpr ReportKind kStateReport11{3, 11, "state report"};
inline constexpr ReportKind kLightTimerReport{3, 10, "light timer report"};
inline constexpr ReportKind kSceneTimerReport{3, 13, "scene timer report"};

inline constexpr std::size_t kMaxAnswerKinds = 2;

struct QueryAnswers {
    std::string_view command; // the catalogue row
    std::string_view what;    // the tool's --what word
    std::array<ReportKind, kMaxAnswerKinds> kind_list{};
    std::size_t kind_count = 0;

    constexpr std::span<const ReportKind> kinds() const { return {kind_list.data(), kind_count}; }
};

namespace answers {

// By name, not by find()'s pointer: a sanitizer's build cannot compare that
// with null in a constant expression.
constexpr bool in_catalogue(std::string_view name) {
    for (const Command &command : kCommands) {
        if (command.name == name) return true;
    }
    return false;
}

constexpr QueryAnswers row(std::string_view command, std::string_view what, ReportKind a) {
    if (!in_catalogue(command)) throw "an answer row names no command of the catalogue";
    return {command, what, {a}, 1};
}
constexpr QueryAnswers row(std::string_view command, std::string_view what, ReportKind a,
                           ReportKind b) {
    if (!in_catalogue(command)) throw "an answer row names no command of the catalogue";
    return {command, what, {a, b}, 2};
}

inline constexpr QueryAnswers kAll[] = {
    row("query_all_device_status_v2", "status", kStateReport, kStateReport11),
    row("device_timer_query", "timers", kLightTimerReport),
    row("device_alexa_state_query_v2", "alexa", kStateReport, kStateReport11),
    row("radar_timer_query", "radar-timers", kLightTimerReport),
    row("radar_scene_timer_query", "radar-scene-timers", kSceneTimerReport),
};

} // namespace answers

inline constexpr std::span<const QueryAnswers> kQueryAnswers{answers::kAll};

// The answer kinds of a command, or null when it is no query.
constexpr const QueryAnswers *answers_of(std::string_view command) {
    for (const QueryAnswers &q : kQueryAnswers) {
        if (q.command == command) return &q;
    }
    return nullptr;
}

constexpr const QueryAnswers *answers_for_what(std::string_view what) {
    for (const QueryAnswers &q : kQueryAnswers) {
        if (q.what == what) return &q;
    }
    return nullptr;
}

} // namespace veltra::catalogue
