#include "json/report_printer.hpp"

#include <array>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltra::json {
namespace {

// An integral double below this has at most 15 digits: %1.15g writes it as a
// plain integer and reads it back exactly, so integer formatting matches.
constexpr double kIntegerTextBelow = 1e15;

constexpr char kHexDigits[] = "0123456789abcdef";

// The escape a byte takes inside a string: 0 none, 'u' for \u00xx, else the
// letter after the backslash. Bytes from 0x7f up pass as they are.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// The first pass only counts what the second writes.
class Measure {
  public:
    void put(char) { ++size_; }
    void put(const char *, std::size_t n) { size_ += n; }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_ = 0;
};

class Write {
  public:
    explicit Write(char *to) : at_(to) {}
    void put(char c) { *at_++ = c; }
    void put(const char *text, std::size_t n) {
        std::memcpy(at_, text, n);
        at_ += n;
    }
    char *end() const { return at_; }

  private:
    char *at_;
};

// Room for the longest %1.17g text, "-2.2250738585072014e-308".
using NumberText = char[32];

std::size_t integer_text(std::int64_t value, NumberText &text) {
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char *end = text + sizeof text;
    char *at = end;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
    const auto n = static_cast<std::size_t>(end - at);
    std::memmove(text, at, n);
    return n;
}

// Equal within a relative DBL_EPSILON: what cJSON accepts as read back.
bool reads_back(double read, double value) {
    const double larger = std::fabs(read) > std::fabs(value) ? std::fabs(read) : std::fabs(value);
    return std::fabs(read - value) <= larger * DBL_EPSILON;
}

// Fifteen significant digits unless they do not give the number back, then
// seventeen; with the locale's decimal point turned into JSON's.
std::size_t general_text(double value, NumberText &text) {
    int n = std::snprintf(text, sizeof text, "%1.15g", value);
    if (!reads_back(std::strtod(text, nullptr), value))
        n = std::snprintf(text, sizeof text, "%1.17g", value);
    const char point = *std::localeconv()->decimal_point;
    if (point != '.' && point != '\0') {
        for (int i = 0; i < n; ++i)
            if (text[i] == point) text[i] = '.';
    }
    return static_cast<std::size_t>(n);
}

template <class Sink> void number(double value, Sink &out) {
    if (!std::isfinite(value)) {
        out.put("null", 4);
        return;
    }
    NumberText text;
    // -0 is integral but %1.15g writes its sign.
    const bool integral = std::fabs(value) < kIntegerTextBelow && value == std::trunc(value) &&
                          !(value == 0 && std::signbit(value));
    const std::size_t n =
        integral ? integer_text(static_cast<std::int64_t>(value), text) : general_text(value, text);
    out.put(text, n);
}

template <class Sink> void string(const char *value, Sink &out) {
    out.put('"');
    if (value != nullptr) {
        const char *plain = value;
        const char *at = value;
        for (; *at != '\0'; ++at) {
            const auto byte = static_cast<unsigned char>(*at);
            const char escape = kEscapes[byte];
            if (escape == 0) continue;
            out.put(plain, static_cast<std::size_t>(at - plain));
            if (escape == 'u') {
                const char text[6] = {
                    '\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
                out.put(text, sizeof text);
            } else {
                const char text[2] = {'\\', escape};
                out.put(text, sizeof text);
            }
            plain = at + 1;
        }
        out.put(plain, static_cast<std::size_t>(at - plain));
    }
    out.put('"');
}

template <class Sink> bool value(const cJSON *item, Sink &out);

template <class Sink> bool members(const cJSON *item, bool named, Sink &out) {
    out.put(named ? '{' : '[');
    for (const cJSON *member = item->child; member != nullptr; member = member->next) {
        if (member != item->child) out.put(',');
        if (named) {
            string(member->string, out);
            out.put(':');
        }
        if (!value(member, out)) return false;
    }
    out.put(named ? '}' : ']');
    return true;
}

template <class Sink> bool value(const cJSON *item, Sink &out) {
    switch (item->type & 0xFF) {
    case cJSON_NULL:
        out.put("null", 4);
        return true;
    case cJSON_False:
        out.put("false", 5);
        return true;
    case cJSON_True:
        out.put("true", 4);
        return true;
    case cJSON_Number:
        number(item->valuedouble, out);
        return true;
    case cJSON_String:
        string(item->valuestring, out);
        return true;
    case cJSON_Raw:
        if (item->valuestring == nullptr) return false;
        out.put(item->valuestring, std::strlen(item->valuestring));
        return true;
    case cJSON_Array:
        return members(item, false, out);
    case cJSON_Object:
        return members(item, true, out);
    default:
        return false;
    }
}

} // namespace

char *print_unformatted(const cJSON *item) {
    if (item == nullptr) return nullptr;
    Measure measure;
    if (!value(item, measure)) return nullptr;
    auto *text = static_cast<char *>(cJSON_malloc(measure.size() + 1));
    if (text == nullptr) return nullptr;
    Write write{text};
    value(item, write);
    *write.end() = '\0';
    return text;
}

} // namespace veltra::json
