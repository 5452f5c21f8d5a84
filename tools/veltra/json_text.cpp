/*
 * Builds JSON by appending to one string. append_json_string takes its input one code point at a
 * time, and both member names and string values go through it, while raw appends its value
 * untouched and leaves its validity to the caller. done moves the text out, so it comes last and
 * once per object.
 */
#include "json_text.hpp"

#include "utf8.hpp"

namespace veltra::tool {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Writes only the low two hex digits, so code must be below 0x100; the caller passes at most 0x9F.
// For 0x1B the digits are 1 and b.
void escape(std::string &out, std::uint32_t code) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\u00";
    out += kDigits[code >> 4 & 0xF];
    out += kDigits[code & 0xF];
}

} // namespace

void append_json_string(std::string &out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const CodePoint c = next_code_point(text);
        // Length 0 marks an invalid sequence. Dropping a single byte keeps the loop moving and
        // lets a valid character right behind it survive.
        if (c.length == 0) {
            out += kReplacement;
            text.remove_prefix(1);
            continue;
        }
        if (c.code == '"' || c.code == '\\') {
            out += '\\';
            out += static_cast<char>(c.code);
        } else if (c.code == '\n') {
            out += "\\n";
        } else if (c.code == '\t') {
            out += "\\t";
        } else if (c.code < 0x20 || c.code == 0x7F || (c.code >= 0x80 && c.code <= 0x9F)) {
            // Valid JSON raw, but invisible and apt to upset a terminal.
            escape(out, c.code);
        } else {
            out.append(text.substr(0, c.length));
        }
        text.remove_prefix(c.length);
    }
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

JsonText &JsonText::string(std::string_view name_text, std::string_view value) {
    name(name_text);
    append_json_string(text_, value);
    return *this;
}

JsonText &JsonText::number(std::string_view name_text, std::int64_t value) {
    name(name_text);
    text_ += std::to_string(value);
    return *this;
}

JsonText &JsonText::boolean(std::string_view name_text, bool value) {
    name(name_text);
    text_ += value ? "true" : "false";
    return *this;
}

JsonText &JsonText::raw(std::string_view name_text, std::string_view value) {
    name(name_text);
    text_ += value;
    return *this;
}

std::string JsonText::done() {
    text_ += '}';
    return std::move(text_);
}

void JsonText::name(std::string_view name_text) {
    // Until the first member the text is just the opening brace, so a size above 1 means a comma
    // is due.
    if (text_.size() > 1) text_ += ',';
    append_json_string(text_, name_text);
    text_ += ':';
}

} // namespace veltra::tool
