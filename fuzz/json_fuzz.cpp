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
    for (int i = 0; i < size && i < 16; ++i)
        walk(HXJSON_GetArrayItem(node, i), depth + 1);
    if (node->child != nullptr && node->child->string != nullptr) {
        HXJSON_GetObjectItem(node, node->child->string);
    }
}

// Edits a copy of the tree the way a host builds its own: members added,
// referenced, replaced, detached and deleted, arrays made from its values.
void edit(const HXJSON *tree) {
    HXJSON *copy = HXJSON_Duplicate(tree, 1);
    if (copy == nullptr) return;
    const HXJSON *first = copy->child;
    if ((copy->type & 0xFF) == HXJSON_Object && first != nullptr && first->string != nullptr) {
        const std::string name = first->string;
        HXJSON_AddItemToObject(copy, "added", HXJSON_CreateNumber(first->valuedouble));
        HXJSON_AddItemReferenceToObject(copy, "ref", HXJSON_GetObjectItem(copy, "added"));
        HXJSON_ReplaceItemInObject(copy, name.c_str(), HXJSON_CreateString(name.c_str()));
        HXJSON_Delete(HXJSON_DetachItemFromObject(copy, "ref"));
        HXJSON_DeleteItemFromObject(copy, name.c_str());
    } else if ((copy->type & 0xFF) == HXJSON_Array) {
        const int numbers[2] = {first != nullptr ? first->valueint : 0, 1};
        HXJSON_AddItemToArray(copy, HXJSON_CreateIntArray(numbers, 2));
        // The reference goes before the item it names is replaced.
        HXJSON_AddItemReferenceToArray(copy, HXJSON_GetArrayItem(copy, 0));
        HXJSON_DeleteItemFromArray(copy, HXJSON_GetArraySize(copy) - 1);
        HXJSON_ReplaceItemInArray(copy, 0, HXJSON_CreateBool(numbers[0]));
        HXJSON_Delete(HXJSON_DetachItemFromArray(copy, 0));
    }
    std::free(HXJSON_PrintUnformatted(copy));
    HXJSON_Delete(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    if (HXJSON *tree = HXJSON_Parse(text.c_str())) {
        walk(tree, 0);
        std::free(HXJSON_PrintUnformatted(tree));
        std::free(HXJSON_Print(tree));
        edit(tree);
        HXJSON_Delete(tree);
    } else {
        HXJSON_GetErrorPtr();
    }

    const char *end = nullptr;
    HXJSON_Delete(HXJSON_ParseWithOpts(text.c_str(), &end, 1));

    std::string minified = text;
    HXJSON_Minify(minified.data());
    return 0;
}
