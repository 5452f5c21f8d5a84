// Building a report: a JSON object whose members are added in table order.
// Allocation is allowed to fail anywhere: a member whose node cannot be made
// is left out and the rest of the report stands; no node is ever lost.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <span>

namespace veltra::decoder {

struct TreeDeleter {
    void operator()(cJSON *node) const { cJSON_Delete(node); }
};
// A tree, or a node not yet linked into one.
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

inline Tree new_object() {
    return Tree{cJSON_CreateObject()};
}
inline Tree new_array() {
    return Tree{cJSON_CreateArray()};
}

// Appends item to array; nothing when either is missing.
void append(cJSON *array, Tree item);

// The member list of one object node (which stays owned elsewhere).
class Members {
  public:
    explicit Members(cJSON *object) : object_(object) {}

    void number(const char *key, std::int64_t value);
    void text(const char *key, const char *value);
    // Two lower-case hex digits per byte; at most 31 bytes.
    void hex(const char *key, std::span<const std::uint8_t> bytes);
    // Adds item under key, or releases it when it cannot be added.
    void add(const char *key, Tree item);
    // Drops every member: the object prints as {}.
    void clear();

  private:
    cJSON *object_;
};

// The report's text, printed without whitespace, or NULL; the tree is released.
char *print_report(Tree report);

} // namespace veltra::decoder
