// Decode intake: manufacturer data or raw advertising data, from arguments
// or one input per line, through veltra_upload_parse to JSON lines: one line
// per input, with the reasons for what gave no report on standard error.
#pragma once

#include "hex.hpp"
#include "input.hpp"
#include "line_reader.hpp"
#include "manufacturer_data.hpp"

#include <veltra/veltra.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltra::tool {

// Decodes the inputs given as arguments (already known to be hex). Returns
// the exit status: 1 when any input gave no report.
int decode_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options,
                  std::FILE *results);

// Decodes one input per line of in (see for_each_input_line in line_reader.hpp); with
// options.all a bad line prints null as an input without a report does.
int decode_lines(Source &in, const DecodeOptions &options, std::FILE *results);

} // namespace veltra::tool
