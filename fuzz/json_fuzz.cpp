// Arbitrary text through the exported JSON layer: parsing, printing both
// ways, copying, walking and minifying must not crash or leak.
#include <veltra/hxjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Visits every node the way a host walks a report.
void walk(const HXJSON *node, int depth) {
    if (node == nullptr || depth > 64) return;
    const int size = HXJSON_GetArraySize(node);
    for (int i = 0; i < size && i < 16; ++i) walk(HXJSON_GetArrayItem(node, i), depth + 1);
    if (node->child != nullptr && node->child->string != nullptr) {
        HXJSON_GetObjectItem(node, node->child->string);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    if (HXJSON *tree = HXJSON_Parse(text.c_str())) {
        walk(tree, 0);
        std::free(HXJSON_PrintUnformatted(tree));
        std::free(HXJSON_Print(tree));
        HXJSON *copy = HXJSON_Duplicate(tree, 1);
        HXJSON_Delete(HXJSON_DetachItemFromArray(copy, 0));
        HXJSON_Delete(copy);
        HXJSON_Delete(tree);
    }

    const char *end = nullptr;
    HXJSON_Delete(HXJSON_ParseWithOpts(text.c_str(), &end, 1));

    std::string minified = text;
    HXJSON_Minify(minified.data());
    return 0;
}
