#include "decoder/report_builder.hpp"

#include "codec/hex_text.hpp"
#include "json/report_printer.hpp"

#include <veltra/veltra.h>

#include <utility>

namespace veltra::decoder {

void append(cJSON *array, Tree item) {
    if (array == nullptr || !item) return;
    if (cJSON_AddItemToArray(array, item.get())) item.release();
}

void Members::add(const char *key, Tree item) {
    if (!item) return;
    // The name is copied, which can fail too; then the item goes with it.
    if (cJSON_AddItemToObject(object_, key, item.get())) item.release();
}

void Members::number(const char *key, std::int64_t value) {
    add(key, Tree{cJSON_CreateNumber(static_cast<double>(value))});
}

void Members::text(const char *key, const char *value) {
    add(key, Tree{cJSON_CreateString(value)});
}

void Members::hex(const char *key, std::span<const std::uint8_t> bytes) {
    char text[64];
    codec::bytes2hexStr(bytes.data(), static_cast<int>(bytes.size()), text,
                        static_cast<int>(sizeof text));
    Members::text(key, text);
}

void Members::clear() {
    cJSON_Delete(object_->child);
    object_->child = nullptr;
}

char *print_report(Tree report) {
    return json::print_unformatted(report.get());
}

} // namespace veltra::decoder

// Reports are printed through the hooks, so the hooks release them.
extern "C" VELTRA_API void veltra_free(void *report) {
    cJSON_free(report);
}
