// The report printer: the text cJSON_PrintUnformatted gives for a tree, byte
// for byte, without its cost. Integral numbers below 10^15 but -0 are
// written as integers (the text %1.15g gives for them); every other number
// takes cJSON's %1.15g / %1.17g route. The text is measured first and allocated
// once with cJSON_malloc, so whatever releases cJSON's texts (cJSON_free,
// the host's hooks) releases it.
#pragma once

#include <cjson/cJSON.h>

namespace veltra::json {

// The unformatted text of item (its siblings are not printed), or NULL when
// item is NULL, a node has no printable type, a raw node has no text, or
// the allocation fails.
char *print_unformatted(const cJSON *item);

} // namespace veltra::json
