// A JSON object written member by member into text: the gateway's outgoing
// messages, whose strings (a sender's id among them) must come out escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::gateway {

class JsonText {
  public:
    JsonText &string(std::string_view name, std::string_view value);
    JsonText &number(std::string_view name, std::int64_t value);
    // value is JSON text already (a library report, null).
    JsonText &raw(std::string_view name, std::string_view value);
    // The finished object.
    std::string done();

  private:
    void name(std::string_view name);
    void quoted(std::string_view text);

    std::string text_ = "{";
};

} // namespace veltra::gateway
