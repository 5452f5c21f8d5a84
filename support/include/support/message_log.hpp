// What the tool prints and the gateway publishes, written down for the
// message schema check as the report log is for the report schema.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace veltra::test {

// Appends "kind<TAB>text" to the file VELTRA_MESSAGE_LOG names, when it
// names one; kind is a definition of docs/messages.schema.json.
inline void log_message(std::string_view kind, std::string_view text) {
    const char *path = std::getenv("VELTRA_MESSAGE_LOG");
    if (path == nullptr || *path == '\0' || text.find('\n') != std::string_view::npos) return;
    if (std::FILE *log = std::fopen(path, "a")) {
        std::fprintf(log, "%.*s\t%.*s\n", static_cast<int>(kind.size()), kind.data(),
                     static_cast<int>(text.size()), text.data());
        std::fclose(log);
    }
}

// The kind of a gateway message by its topic's last level, "" for others.
inline std::string_view message_kind_of_topic(std::string_view topic) {
    const std::string_view last = topic.substr(topic.rfind('/') + 1);
    if (last == "report") return "heard";
    if (last == "sent" || last == "error" || last == "status") return last;
    if (topic.ends_with("/provision/devices")) return "provision_device";
    if (topic.ends_with("/provision/result")) return "provision_result";
    return {};
}

} // namespace veltra::test
