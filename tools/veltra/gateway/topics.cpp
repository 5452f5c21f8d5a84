#include "topics.hpp"

namespace veltra::gateway {

namespace {

constexpr std::size_t kMaxIdLength = 64;

bool allowed(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_' || ch == '.';
}

} // namespace

Topics::Topics(const std::string &id)
    : send("veltra/" + id + "/send"), status("veltra/" + id + "/status"),
      sent("veltra/" + id + "/sent"), error("veltra/" + id + "/error"),
      report("veltra/" + id + "/report"), device("veltra/" + id + "/device/") {}

std::string id_problem(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdLength) {
        return "an id has 1 to " + std::to_string(kMaxIdLength) + " characters";
    }
    for (const char ch : id) {
        if (!allowed(ch)) return "an id holds only letters, digits, '-', '_' and '.'";
    }
    if (id == "all") return "the id all names every gateway's shared send topic";
    return {};
}

} // namespace veltra::gateway
