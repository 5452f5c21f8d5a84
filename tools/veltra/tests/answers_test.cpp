// Which reports answer which query: the catalogue's answer rows and the one
// matcher that the tool's query, provisioning and the gateway's await share.
#include "answers.hpp"
#include "command_args.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace veltra::tool {
namespace {

// The word "query" in a command's name decides whether it must have a row, so a new query command
// without one fails here, and so does a row for a command not named that way.
TEST(AnswerRows, EveryQueryCommandHasItsAnswerKindsOnceUnderAWordOfItsOwn) {
    std::set<std::string_view> words;
    for (const Command &command : command_table()) {
        const bool asks = std::string_view(command.name).find("query") != std::string_view::npos;
        const catalogue::QueryAnswers *row = catalogue::answers_of(command.name);
        EXPECT_EQ(row != nullptr, asks) << command.name;
        if (row == nullptr) continue;
        EXPECT_FALSE(row->kinds().empty()) << command.name;
        EXPECT_TRUE(words.insert(row->what).second) << row->what << " names two queries";
        // Compares addresses: looking up by word has to lead back to the very same row.
        EXPECT_EQ(catalogue::answers_for_what(row->what), row);
    }
    // The loop reaches rows through commands only. A row whose command is not in the table is
    // never inserted, which leaves words smaller than the catalogue.
    EXPECT_EQ(words.size(), catalogue::kQueryAnswers.size()) << "a row for no command";
}

// The command must exist, as the lookup is dereferenced unchecked. A command that asks nothing
// records a failure and yields an empty question instead of throwing.
Question asked(std::string_view command, const std::vector<Named> &values) {
    const std::optional<Question> q = question_of(args_of(*find_command(command), values));
    EXPECT_TRUE(q.has_value()) << command;
    return q.value_or(Question{});
}

TEST(Answers, OnlyReportsOfTheKindsAskedFromTheAddressesAskedAnswer) {
    // Reports give addresses in decimal: 308 is the 0x134 that the questions below ask for.
    const std::string state_308 = R"({"type":3,"subType":0,"addr":308,"command":"0164"})";
    const std::string state_11 = R"({"type":3,"subType":11,"addr":308,"command":"01"})";
    const std::string state_309 = R"({"type":3,"subType":0,"addr":309,"command":"0164"})";
    const std::string timers_308 =
        R"({"type":3,"subType":10,"addr":308,"onoff":1,"out_bri":100,"timers":[]})";
    // Same address as the states, so only its type can rule it out.
    const std::string command_308 = R"({"type":5,"subType":2,"addr":308,"command":"01"})";
    const Question status = asked("query_all_device_status_v2", {{"addrs", addrs_value({0x134})}});
    // 12 bits travel: the device 0x134 answers a question put to 0x1134.
    const Question status_high =
        asked("query_all_device_status_v2", {{"addrs", addrs_value({0x1134})}});
    const Question everyone = asked("query_all_device_status_v2", {});
    const Question timers = asked(
        "device_timer_query", {{"addr", number_value(0x134)}, {"query_info", bytes_value({0, 0})}});
    // Holds references, so the questions and reports above must outlive the table.
    struct Row {
        const char *name;
        const Question &question;
        const std::string &report;
        bool answers;
    };
    const Row rows[] = {
        {"state answers status", status, state_308, true},
        {"state 11 answers status", status, state_11, true},
        {"another address does not", status, state_309, false},
        {"a timer report does not answer status", status, timers_308, false},
        {"a command heard on the air is no answer", status, command_308, false},
        {"high address bits dropped", status_high, state_308, true},
        {"every device answers the all-devices form", everyone, state_309, true},
        {"timers answer a timer query", timers, timers_308, true},
        {"state does not answer a timer query", timers, state_308, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(answers(row.question, row.report), row.answers) << row.name;
    // Put to everyone, so an address cannot be the reason for refusing these. In the last one the
    // type is a string, not a number.
    for (const char *no_report : {"{}", "null", "", "[1]", R"({"type":"3","subType":0})"})
        EXPECT_FALSE(answers(everyone, no_report)) << no_report;
    // A command that is no query makes no question at all.
    EXPECT_FALSE(question_of(args_of(*find_command("device_control"), {})).has_value());
}

} // namespace
} // namespace veltra::tool
