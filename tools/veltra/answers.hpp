// Which reports answer a question: a query command asks the devices at its
// addresses, and the reports of the query's answer kinds (the catalogue's
// query_answers.hpp) from one of those addresses answer it. The tool's query,
// the gateway's await and provisioning's confirmation all match this way.
#pragma once

#include "command_table.hpp"

#include <query_answers.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::tool {

// The members of a library report that matching looks at.
struct ReportFacts {
    int type = -1;
    int sub_type = -1;
    std::optional<int> addr;
};

// The facts of a report text; nullopt for no report, the empty object or
// a text that is no object.
std::optional<ReportFacts> facts_of(std::string_view report);

struct Question {
    const catalogue::QueryAnswers *answers = nullptr;
    std::vector<std::uint16_t> addrs; // empty: any device may answer
};

// The question a command with its values asks, or nullopt when the command
// is no query.
std::optional<Question> question_of(const Args &args);

// Whether the report text answers the question.
bool answers(const Question &question, std::string_view report);

// Whether a line as scan prints it (its report under "report") answers.
bool answers_line(const Question &question, std::string_view line);

// The words that name the answer kinds in help and documentation:
// "state report (3/0, 3/11)".
std::string answer_kinds_text(const catalogue::QueryAnswers &answers);

} // namespace veltra::tool
