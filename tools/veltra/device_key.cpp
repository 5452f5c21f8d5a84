#include "device_key.hpp"

#include <veltra/hxjson.h>

#include <cstdlib>
#include <memory>

namespace veltra::tool {

std::string without_device_key(std::string_view line) {
    // Only a discovery request's report holds a "key".
    if (line.find("\"key\":") == std::string_view::npos) return std::string(line);
    const std::string text(line);
    struct DeleteTree {
        void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
    };
    const std::unique_ptr<HXJSON, DeleteTree> tree{HXJSON_Parse(text.c_str())};
    HXJSON *report = tree != nullptr ? HXJSON_GetObjectItem(tree.get(), "report") : nullptr;
    const HXJSON *type = report != nullptr ? HXJSON_GetObjectItem(report, "type") : nullptr;
    if (type == nullptr || (type->type & HXJSON_Number) == 0 || type->valueint != 1) return text;
    HXJSON_DeleteItemFromObject(report, "key");
    // The request's bytes, sent unscrambled, hold the key as well.
    HXJSON_DeleteItemFromObject(tree.get(), "data");
    const std::unique_ptr<char, decltype(&std::free)> printed{HXJSON_PrintUnformatted(tree.get()),
                                                              &std::free};
    // Without memory for the copy, nothing rather than the key.
    return printed != nullptr ? std::string(printed.get()) : std::string();
}

} // namespace veltra::tool
