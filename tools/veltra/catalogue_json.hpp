// The catalogue as one JSON object, for the documentation, the Python
// binding and the gateway: `veltra list --format json` and catalogue.json.
#pragma once

#include <cstdio>

namespace veltra::tool {

void write_catalogue_json(std::FILE *out);

} // namespace veltra::tool
