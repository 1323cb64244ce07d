#pragma once
// The one pass over the input, on the calling thread.

#include "console.hpp"
#include "input_stream.hpp"
#include "output_stream.hpp"
#include "pass.hpp"

namespace plovex {

// Every record read becomes one line of the output, and the progress marks
// follow the records written.
Outcome convert_records(InputStream& input, OutputStream& output, Progress& progress, const LineSettings& settings);

}  // namespace plovex
