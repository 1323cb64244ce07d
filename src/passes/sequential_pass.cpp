#include "passes/sequential_pass.hpp"

#include "text/clf_line.hpp"
#include "platform/interrupt.hpp"
#include "passes/record_run.hpp"

namespace plovex {

// The records read are converted as far as they end inside what was read;
// then the output is flushed, or more is read. An interrupt is looked for
// before each.
Outcome convert_records(InputStream& input, OutputSink& output, Progress& progress, const LineSettings& settings) {
    const std::size_t line_room = clf_line_room(settings);
    for (;;) {
        if (interrupt_signal() != 0) return Outcome::interrupted;
        char* const out = output.reserve(line_room);
        if (output.failed()) return Outcome::write_failed;
        const ConvertedRun run = convert_run(input.pending(), input.at_end(), out, output.room_end(), settings);
        input.skip(run.consumed);
        output.commit(run.out);
        progress.add(run.records);
        if (output.room_end() - run.out < static_cast<std::ptrdiff_t>(line_room)) continue;
        if (input.at_end()) return Outcome::converted;
        switch (input.fill()) {
        case FillResult::filled: break;
        case FillResult::failed: return Outcome::read_failed;
        case FillResult::interrupted: return Outcome::interrupted;
        }
    }
}

}  // namespace plovex
