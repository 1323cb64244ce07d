#pragma once
// The one pass over the input, on the calling thread.

#include "console/console.hpp"
#include "input/input_stream.hpp"
#include "output/output_sink.hpp"
#include "passes/pass.hpp"

namespace plovex {

// Every record read becomes one line of the output, and the progress marks
// follow the records written.
Outcome convert_records(InputStream& input, OutputSink& output, Progress& progress, const LineSettings& settings);

}  // namespace plovex
