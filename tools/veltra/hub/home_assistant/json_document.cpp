/*
 * Parses JSON text and then walks text and tree side by side to record the offset at which each
 * node starts. Line numbers come from those offsets and a table of line starts. The walk does no
 * checking of its own and relies on the parser having accepted the whole text.
 */
#include "json_document.hpp"

#include <algorithm>

namespace veltra::home_assistant {

namespace {

bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

} // namespace

tool::Parsed<JsonDocument> JsonDocument::parse(std::string text) {
    JsonDocument doc;
    doc.text_ = std::move(text);
    doc.line_starts_.push_back(0);
    for (std::size_t i = 0; i < doc.text_.size(); ++i) {
        if (doc.text_[i] == '\n') doc.line_starts_.push_back(i + 1);
    }
    const char *begin = doc.text_.c_str();
    const char *end = nullptr;
    doc.tree_.reset(HXJSON_ParseWithOpts(begin, &end, 1));
    // The parser reads a C string and would stop at an embedded NUL, leaving the rest unread, so
    // such text is refused even when a tree came back; the error then names the NUL's line.
    if (doc.tree_ == nullptr || doc.text_.find('\0') != std::string::npos) {
        const char *at =
            doc.tree_ == nullptr ? (end != nullptr ? end : HXJSON_GetErrorPtr()) : nullptr;
        const std::size_t offset = at != nullptr && at >= begin && at <= begin + doc.text_.size()
                                       ? static_cast<std::size_t>(at - begin)
                                       : std::min(doc.text_.find('\0'), doc.text_.size());
        return {{}, "line " + std::to_string(doc.line_at(offset)) + ": not JSON"};
    }
    // Offsets are numbers and the keys are heap nodes owned by tree_, so both stay valid when doc
    // is moved out.
    std::size_t at = 0;
    doc.index(doc.tree_.get(), at);
    return {std::move(doc), {}};
}

// A node from another document gives 0, which is no real line.
int JsonDocument::line_of(const HXJSON *node) const {
    const auto found = offsets_.find(node);
    return found == offsets_.end() ? 0 : line_at(found->second);
}

int JsonDocument::line_at(std::size_t offset) const {
    const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    return static_cast<int>(after - line_starts_.begin());
}

// The parser took the whole text, so the text is JSON and its values come
// in the order of the tree's nodes: one walk over both finds where each
// node starts.
void JsonDocument::index(const HXJSON *node, std::size_t &at) {
    const std::string &t = text_;
    const auto skip_space = [&] {
        while (at < t.size() && is_space(t[at]))
            ++at;
    };
    const auto skip_string = [&] {
        ++at;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        while (at < t.size() && t[at] != '"')
            at += t[at] == '\\' ? 2U : 1U;
        ++at;
    };
    skip_space();
    // For an object member this is where its value starts, not its name.
    offsets_[node] = at;
    const int type = json_type(node);
    if (type == HXJSON_Object || type == HXJSON_Array) {
        ++at;
        for (const HXJSON *child = node->child; child != nullptr; child = child->next) {
            skip_space();
            if (at < t.size() && t[at] == ',') ++at;
            if (type == HXJSON_Object) {
                skip_space();
                skip_string();
                skip_space();
                ++at; // the colon
            }
            index(child, at);
        }
        skip_space();
        ++at;
    } else if (type == HXJSON_String) {
        skip_string();
    } else {
        while (at < t.size() && !is_space(t[at]) && t[at] != ',' && t[at] != ']' && t[at] != '}')
            ++at;
    }
}

} // namespace veltra::home_assistant
