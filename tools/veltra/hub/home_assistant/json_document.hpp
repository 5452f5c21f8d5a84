// A JSON text parsed with the library's HXJSON layer, which says where a
// parse failed but not where a member was: the document keeps the text and
// finds the line of every node, so that a complaint about a profile can
// name its line.
#pragma once

#include "hex.hpp"

#include <veltra/hxjson.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltra::home_assistant {

struct DeleteJson {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<HXJSON, DeleteJson>;

class JsonDocument {
  public:
    // The document, or "line N: ..." where the text stops being JSON.
    static tool::Parsed<JsonDocument> parse(std::string text);

    const HXJSON *root() const { return tree_.get(); }
    // The line (from 1) where a node of this document starts.
    int line_of(const HXJSON *node) const;

  private:
    int line_at(std::size_t offset) const;
    void index(const HXJSON *node, std::size_t &at);

    std::string text_;
    JsonTree tree_;
    std::vector<std::size_t> line_starts_;
    std::unordered_map<const HXJSON *, std::size_t> offsets_;
};

// The JSON type of a node, without the reference bit.
inline int json_type(const HXJSON *node) {
    return node->type & 0xFF;
}

} // namespace veltra::home_assistant
