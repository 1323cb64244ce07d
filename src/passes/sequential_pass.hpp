#pragma once
// The one pass over the input, on the calling thread.

#include "streams/console.hpp"
#include "streams/input_stream.hpp"
#include "streams/output_stream.hpp"
#include "passes/pass.hpp"

namespace plovex {

// Every record read becomes one line of the output, and the progress marks
// follow the records written.
Outcome convert_records(InputStream& input, OutputStream& output, Progress& progress, const LineSettings& settings);

}  // namespace plovex
