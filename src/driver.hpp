#pragma once
// One run of the converter, and how it ended.

#include "console/console.hpp"
#include "passes/pass.hpp"
#include "platform/standard_files.hpp"

namespace plovex {

// How a run ended; main makes it the process status.
enum class RunEnd {
    converted,   // every record read was written, both files closed
    failed,      // a file could not be opened, read, written or closed; the message is printed
    interrupted  // a stop signal ended it; the report is printed, and the process ends by the signal
};

// The order of an archive's files in the output: as stored, or oldest
// first by their first records' times (--time-order).
enum class FileOrder { as_stored, by_time };

// Converts the file named input_name into the output that `output` looked
// at, printing the marks and the progress lines (as `marks` asks), and the
// closing count, or the message of the failure that ended the run. A large
// regular input is converted on the workers that `parallelism` gives; any
// other, sequentially. The files of an archive come out in `order`.
RunEnd run_conversion(const char* input_name, const OutputTarget& output, Console console, Parallelism parallelism,
                      const LineSettings& settings = {}, Marks marks = Marks::shown,
                      FileOrder order = FileOrder::as_stored);

}  // namespace plovex
