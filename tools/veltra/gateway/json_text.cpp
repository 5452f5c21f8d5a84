/*
 * Writes a JSON object into one growing string: each member call appends a name and its value and
 * returns the object for chaining, and done() closes the brace and moves the text out, which ends
 * the object's use.
 */
#include "json_text.hpp"

#include <cstdio>

namespace veltra::gateway {

JsonText &JsonText::string(std::string_view name_text, std::string_view value) {
    name(name_text);
    quoted(value);
    return *this;
}

JsonText &JsonText::number(std::string_view name_text, std::int64_t value) {
    name(name_text);
    text_ += std::to_string(value);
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
    // text_ starts as "{", so a size of 1 means no member yet and no comma.
    if (text_.size() > 1) text_ += ',';
    quoted(name_text);
    text_ += ':';
}

void JsonText::quoted(std::string_view text) {
    text_ += '"';
    for (const char ch : text) {
        // Unsigned, or bytes from 0x80 up would be negative where char is signed and be escaped as
        // control characters.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            text_ += '\\';
            text_ += ch;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            text_ += escape;
        } else {
            text_ += ch;
        }
    }
    text_ += '"';
}

} // namespace veltra::gateway
