// JSON text the tool writes: a string quoted, or an object written member by
// member. Whatever bytes come in (a sender's id, a name from the air), what
// comes out is valid UTF-8 JSON: quotes, backslashes and control characters
// are escaped, and bytes that are no valid UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::tool {

// text as a JSON string, quotes included.
std::string json_string(std::string_view text);

// Appends json_string(text) to out.
void append_json_string(std::string &out, std::string_view text);

class JsonText {
  public:
    JsonText &string(std::string_view name, std::string_view value);
    JsonText &number(std::string_view name, std::int64_t value);
    JsonText &boolean(std::string_view name, bool value);
    // value is JSON text already (a library report, null).
    JsonText &raw(std::string_view name, std::string_view value);
    // The finished object.
    std::string done();

  private:
    void name(std::string_view name);

    std::string text_ = "{";
};

} // namespace veltra::tool
