// One run of the converter, in the steps of a careful file tool: open the
// input, open the output, convert, close both, report. Each open file is
// owned by the step's object that holds it (Input, Output); the report is
// made once, at the end, from what the steps gave.
//
// How a failure travels, the same way everywhere:
// - a failure is a Failure, taken where it happens (the errno of the call
//   that failed, or the reason in the words the data, a library or the run
//   gave) and carried as a value up to the message that says it;
// - a stream keeps its first failure (failed(), error()), so that the hot
//   loops test one flag and the driver asks once, at the end;
// - a pass ends in an Outcome, a run in a RunEnd, which main makes the
//   process status;
// - no memory is a buffer that is not there (has_buffer()), asked for
//   before anything is changed; where the C++ library allocates (the
//   argument vector's strings, an archive entry's name, the compressed
//   members' slots), std::bad_alloc is caught there and said as ENOMEM;
// - a worker thread that cannot be joined is waited for until it ends, and
//   its failure is reported after the run's own end, which it makes a
//   failure unless an interrupt ended the run.

#include "driver.hpp"

#include <cstdint>
#include <optional>

#include "input/input.hpp"
#include "input/log_check.hpp"
#include "output/output.hpp"
#include "passes/parallel_pass.hpp"
#include "passes/sequential_pass.hpp"

namespace plovex {
namespace {

// The run's names as the console shows them, and where its console text
// goes.
struct Run {
    std::string_view input_name;
    std::string_view output_name;
    ConsoleStream& messages;  // the marks, the progress lines, the summary, the failure messages
    ConsoleStream& reasons;   // the reasons, and the report of an interrupt

    RunEnd interrupted(MarksRow row, OutputEnd output_end) const {
        report_interrupt(messages, reasons, row, output_end);
        return RunEnd::interrupted;
    }
    // Interrupted: a stop signal came before or while the file was opened.
    RunEnd not_opened(std::string_view name, const char* purpose, const Failure& failure) const {
        if (failure.interrupted()) return interrupted(MarksRow::closed, OutputEnd::whole_lines);
        report_failure(messages, reasons, {"Unable to open ", name, " for ", purpose, ".\n"}, name, failure.reason());
        return RunEnd::failed;
    }
    // Said on standard error too, as every other refusal is, so that a run
    // whose console goes elsewhere still tells why it failed.
    RunEnd refused_as_input() const {
        report_failure(messages, reasons, {"Unable to open ", output_name, " for output: it is the input file.\n"},
                       output_name, "it is the input file; nothing was emptied");
        return RunEnd::failed;
    }
};

// The parallel pass is for a regular input of much text (a large file, or
// a small compressed one that tells it holds much), where it can start; the
// sequential pass for every other input.
bool worth_the_workers(const Input& input, Parallelism parallelism) noexcept {
    return input.file().is_regular() && worth_the_threads(parallelism, input.text_size_told());
}

// A text that ended at a Ctrl-Z ends the run well only once the compressed
// data that holds it is checked too.
Outcome verified(Input& input) {
    switch (input.stream().verify_rest()) {
    case FillResult::filled: return Outcome::converted;
    case FillResult::failed: return Outcome::read_failed;
    case FillResult::interrupted: return Outcome::interrupted;
    }
    return Outcome::read_failed;
}

// The records converted, and the text's end checked.
ParallelEnd convert(Input& input, OutputSink& output, Progress& progress, Parallelism parallelism,
                    const LineSettings& settings) {
    std::optional<ParallelEnd> parallel;
    if (worth_the_workers(input, parallelism)) {
        parallel = convert_records_in_parallel(input.stream(), output, progress, parallelism, settings);
    }
    ParallelEnd end =
        parallel ? *parallel : ParallelEnd{convert_records(input.stream(), output, progress, settings), {}};
    if (end.outcome == Outcome::converted) end.outcome = verified(input);
    return end;
}

// A file's piece ends once its lines are written.
bool end_piece(void* output, std::uint64_t time) noexcept { return !static_cast<Output*>(output)->end_piece(time); }

// Each file of the archive from the one being read converted alone into
// a piece of its own.
ParallelEnd convert_each_file(Input& input, Output& output, Progress& progress, const LineSettings& settings) {
    for (;;) {
        const Outcome outcome = convert_records(input.stream(), output.sink(), progress, settings);
        if (outcome != Outcome::converted) return {outcome, {}};
        if (output.end_piece(input.times().first_time())) return {Outcome::write_failed, {}};
        if (!input.stream().next_file()) return {outcome, {}};
    }
}

// Each file of the archive converted into a piece of its own: for much
// text, on the workers in one pass through them, which leaves files of a
// few lines to be converted each alone; else each alone.
ParallelEnd convert_into_pieces(Input& input, Output& output, Progress& progress, Parallelism parallelism,
                                const LineSettings& settings) {
    if (!worth_the_workers(input, parallelism)) return convert_each_file(input, output, progress, settings);
    const FileEnds file_ends{input.times(), end_piece, &output};
    const std::optional<ParallelEnd> end =
        convert_records_in_parallel(input.stream(), output.sink(), progress, parallelism, settings, &file_ends);
    if (!end) return convert_each_file(input, output, progress, settings);
    if (end->outcome != Outcome::converted || !input.stream().next_file()) return *end;
    return {convert_each_file(input, output, progress, settings).outcome, end->join_failure};
}

// --time-order: each file of the archive converted into a piece of its
// own, then the pieces joined into the output, oldest first; after damage,
// the pieces read before it, the damaged file's whole records the last. A
// failure to write or join a piece is the output's, which closing it says.
ParallelEnd convert_in_time_order(Input& input, Output& output, Progress& progress, Parallelism parallelism,
                                  const LineSettings& settings) {
    ParallelEnd end = convert_into_pieces(input, output, progress, parallelism, settings);
    // Damage keeps the records before it, as without the option.
    if (end.outcome == Outcome::read_failed && output.end_piece(input.times().first_time())) {
        end.outcome = Outcome::write_failed;
    }
    if (end.outcome == Outcome::converted) end.outcome = verified(input);
    if (end.outcome == Outcome::interrupted || end.outcome == Outcome::write_failed) return end;
    if (const Failure failure = output.join()) {
        end.outcome = failure.interrupted() ? Outcome::interrupted : Outcome::write_failed;
    }
    return end;
}

// How closing the two files went, the input first.
struct Closed {
    Failure input;
    Failure output;
};

// An interrupt first, then the output's failure, then the input's: the
// message of the one that ends the run, or the summary.
RunEnd report_end(const Run& run, Outcome outcome, const Closed& closed, Input& input, Output& output,
                  Progress& progress) {
    const bool abandoned = output.sink().abandoned();
    if (outcome == Outcome::interrupted || abandoned) {
        return run.interrupted(progress.row(), abandoned ? OutputEnd::given_up : OutputEnd::whole_lines);
    }
    if (outcome == Outcome::write_failed || closed.output) {
        progress.end_open_row();
        report_failure(run.messages, run.reasons, {"Unable to write ", run.output_name, ".\n"}, run.output_name,
                       closed.output.reason());
        return RunEnd::failed;
    }
    if (outcome == Outcome::read_failed || closed.input) {
        progress.end_open_row();
        const Failure failure = outcome == Outcome::read_failed ? input.stream().failure() : closed.input;
        report_failure(run.messages, run.reasons, {"Unable to read ", run.input_name, ".\n"}, run.input_name,
                       failure.reason());
        return RunEnd::failed;
    }
    // The line end closes the marks' last row.
    print(run.messages, {progress.marks() == Marks::shown ? "\n" : "", Decimal(progress.records_written()),
                         " logfile lines processed.\n"});
    return RunEnd::converted;
}

// The run's end, then a thread that could not be joined, which fails a run
// that was not interrupted.
RunEnd report(const Run& run, const ParallelEnd& converted, const Closed& closed, Input& input, Output& output,
              Progress& progress) {
    const RunEnd end = report_end(run, converted.outcome, closed, input, output, progress);
    if (!converted.join_failure) return end;
    report_reason(run.reasons, "pthread_join", converted.join_failure.reason());
    return end == RunEnd::interrupted ? end : RunEnd::failed;
}

// What the run found in the files it read, on standard error: each file
// in which no line is an access log's, and the first file of an archive
// that starts before the one before it ended.
void report_files(const Run& run, const FileTimes& times) {
    const std::string_view not_log = "no line has the ten fields of an access log";
    for (std::string_view names = times.not_logs(); !names.empty();) {
        const std::size_t end = names.find('\0');
        const std::string_view name = names.substr(0, end);
        names.remove_prefix(end + 1);
        if (name.empty()) {
            report_reason(run.reasons, run.input_name, not_log);
            continue;
        }
        const ShownName shown(name);
        print_with_lf(run.reasons, {"plovex: ", run.input_name, ": ", shown, ": ", not_log, "\n"});
    }
    if (!times.went_back()) return;
    const ShownName earlier(times.earlier());
    const ShownName ended_later(times.ended_later());
    print_with_lf(run.reasons, {"plovex: ", run.input_name, ": ", earlier, " starts before the end of ", ended_later,
                                "; webalizer and AWStats need time order: --time-order\n"});
}

// The marks held for a redirected console, shown while the input is silent.
void flush_console(void* messages) noexcept { (void)static_cast<ConsoleStream*>(messages)->flush(); }

}  // namespace

RunEnd run_conversion(const char* input_name, const OutputTarget& output_target, Console console,
                      Parallelism parallelism, const LineSettings& settings, Marks marks, FileOrder order) {
    const ShownName shown_input(input_name, names_backslash());
    const ShownName shown_output(output_target.name, names_backslash());
    const Run run{shown_input, shown_output, console.messages, console.reasons};

    Input input;
    if (const Failure failure = input.open(input_name, order == FileOrder::by_time)) {
        return run.not_opened(run.input_name, "input", failure);
    }
    const bool in_pieces = order == FileOrder::by_time && input.is_archive() && !input.files_in_time_order();
    Output output;
    if (const Failure failure = output.open(output_target)) return run.not_opened(run.output_name, "output", failure);
    if (output.is_the_file_of(input.file())) return run.refused_as_input();
    if (const Failure failure = refuse_an_access_log(output_target.name, output.file())) {
        return run.not_opened(run.output_name, "output", failure);
    }
    if (const Failure failure = output.start(parallelism.workers != 0, in_pieces)) {
        return run.not_opened(run.output_name, "output", failure);
    }
    input.watch(flush_console, &run.messages);

    Progress progress(run.messages, marks);
    const ParallelEnd converted = in_pieces ? convert_in_time_order(input, output, progress, parallelism, settings)
                                            : convert(input, output.sink(), progress, parallelism, settings);
    const Failure input_closed = input.close();
    const Closed closed{input_closed, output.close()};
    const RunEnd end = report(run, converted, closed, input, output, progress);
    // Not after a failed write: how far the reading had gone is chance.
    if (end != RunEnd::interrupted && converted.outcome != Outcome::write_failed && !closed.output) {
        report_files(run, input.times());
    }
    return end;
}

}  // namespace plovex
