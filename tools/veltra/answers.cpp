/*
 * Decides whether a device report answers a query by comparing report kind and source address.
 * question_of turns a parsed command into a Question, facts_of reduces a report to its type,
 * subType and addr, and answers compares the two. answers_line unwraps a scan line first and then
 * takes the same path. A text that cannot be parsed, or lacks type or subType, answers nothing.
 */
#include "answers.hpp"

#include <veltra/hxjson.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace veltra::tool {

namespace {

struct DeleteTree {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};

// Gives nullopt both for a missing member and for one that is not a number, so a quoted "3" does
// not count as 3.
std::optional<int> number_member(const HXJSON *object, const char *name) {
    const HXJSON *item = HXJSON_GetObjectItem(object, name);
    if (item == nullptr || (item->type & HXJSON_Number) == 0) return std::nullopt;
    return item->valueint;
}

} // namespace

std::optional<ReportFacts> facts_of(std::string_view report) {
    // The parser takes a C string, and a string_view need not end in a zero byte, so the text is
    // copied first.
    const std::string text(report);
    const std::unique_ptr<HXJSON, DeleteTree> tree{HXJSON_Parse(text.c_str())};
    if (tree == nullptr || (tree->type & HXJSON_Object) == 0) return std::nullopt;
    const std::optional<int> type = number_member(tree.get(), "type");
    const std::optional<int> sub_type = number_member(tree.get(), "subType");
    if (!type || !sub_type) return std::nullopt;
    // type and subType are required, but addr may stay empty: such a report can still answer a
    // question that names no address.
    return ReportFacts{*type, *sub_type, number_member(tree.get(), "addr")};
}

std::optional<Question> question_of(const Args &args) {
    const catalogue::QueryAnswers *kinds = catalogue::answers_of(args.command->name);
    if (kinds == nullptr) return std::nullopt;
    Question question{kinds, {}};
    const std::span<const Param> params = args.command->params();
    // Values are matched to parameters by position; the second bound covers a command given fewer
    // values than it has parameters.
    for (std::size_t i = 0; i < params.size() && i < args.values.size(); ++i) {
        const Value &value = args.values[i];
        if (params[i].kind == catalogue::Kind::Address) {
            question.addrs.push_back(static_cast<std::uint16_t>(value.number));
        } else if (params[i].kind == catalogue::Kind::Addrs) {
            question.addrs.insert(question.addrs.end(), value.addrs.begin(), value.addrs.end());
        }
    }
    // Only 12 address bits travel, and a report names the 12 it came from.
    for (std::uint16_t &addr : question.addrs)
        addr &= catalogue::kAddressMax;
    return question;
}

bool answers(const Question &question, std::string_view report) {
    if (question.answers == nullptr) return false;
    const std::optional<ReportFacts> facts = facts_of(report);
    if (!facts) return false;
    const std::span<const catalogue::ReportKind> kinds = question.answers->kinds();
    // Both numbers must match within one kind: with 3/0 and 4/11 listed, a 3/11 report does not
    // fit.
    const bool kind_fits = std::any_of(kinds.begin(), kinds.end(), [&](const auto &kind) {
        return kind.type == facts->type && kind.sub_type == facts->sub_type;
    });
    if (!kind_fits) return false;
    if (question.addrs.empty()) return true;
    // Once addresses are named, a report without addr is no answer, since it cannot be tied to a
    // device asked.
    return facts->addr &&
           std::find(question.addrs.begin(), question.addrs.end(),
                     static_cast<std::uint16_t>(*facts->addr)) != question.addrs.end();
}

bool answers_line(const Question &question, std::string_view line) {
    const std::string text(line);
    const std::unique_ptr<HXJSON, DeleteTree> tree{HXJSON_Parse(text.c_str())};
    if (tree == nullptr) return false;
    const HXJSON *report = HXJSON_GetObjectItem(tree.get(), "report");
    if (report == nullptr || (report->type & HXJSON_Object) == 0) return false;
    // The inner object is printed back to text so that answers can judge it by the same rules as a
    // bare report. The printed text is released with std::free, not with the tree.
    const std::unique_ptr<char, decltype(&std::free)> printed{HXJSON_PrintUnformatted(report),
                                                              &std::free};
    return printed != nullptr && answers(question, printed.get());
}

std::string answer_kinds_text(const catalogue::QueryAnswers &answers) {
    std::string text;
    std::string_view last_name;
    for (const catalogue::ReportKind &kind : answers.kinds()) {
        const std::string code = std::to_string(kind.type) + "/" + std::to_string(kind.sub_type);
        if (kind.name == last_name) {
            // Neighbouring kinds of one name share a pair of brackets: the code goes in before the
            // closing one, so "state report (3/0)" becomes "state report (3/0, 3/11)". Kinds of
            // the same name that are not adjacent get separate entries.
            text.insert(text.size() - 1, ", " + code);
            continue;
        }
        text += std::string(text.empty() ? "" : ", ") + std::string(kind.name) + " (" + code + ")";
        last_name = kind.name;
    }
    return text;
}

} // namespace veltra::tool
