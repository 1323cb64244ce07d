// One run of the converter, in the steps of a careful file tool: open the
// input, open the output, convert, close both, report. Each open file is
// owned by the step's object that holds it; the report is made once, at
// the end, from what the steps gave.
//
// How a failure travels, the same way everywhere:
// - a system call's failure is its errno, taken at once and carried as an
//   int (0: none), up to the message that gives its reason;
// - a stream keeps its first failure (failed(), error(), read_error()), so
//   that the hot loops test one flag and the driver asks once, at the end;
// - a pass ends in an Outcome, a run in a RunEnd, which main makes the
//   process status;
// - no memory is a buffer that is not there (has_buffer()), asked for
//   before anything is changed; where the C++ library allocates (the
//   argument vector's strings, an archive entry's name, the compressed
//   members' slots), std::bad_alloc is caught there and said as ENOMEM;
// - a worker thread that cannot be joined is waited for until it ends, and
//   its error number is reported after the run's own end, which it makes a
//   failure unless an interrupt ended the run.

#include "driver.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "text/clf_line.hpp"
#include "input/file_bytes.hpp"
#include "input/input_formats.hpp"
#include "input/input_stream.hpp"
#include "platform/interrupt.hpp"
#include "output/output_sink.hpp"
#include "passes/parallel_pass.hpp"
#include "passes/sequential_pass.hpp"
#include "platform/os.hpp"
#include "platform/standard_files.hpp"
#include "platform/system_calls.hpp"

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
    RunEnd refused_as_input() const {
        print(messages, {"Unable to open ", output_name, " for output: it is the input file.\n"});
        return RunEnd::failed;
    }
};

// An open file and what it is.
struct OpenFile {
    FileDescriptor descriptor;
    FileStatus status;
    // A standard descriptor's file, which others may share: written from
    // where it stood when the run began, never truncated or taken space
    // ahead of.
    bool shared = false;
    off_t start = 0;
    // Where an output was opened, and whether this run made it: the
    // clean-up removes that very file.
    OutputPlace place;

    void remove_created() const noexcept { remove_created_file(place, fd(), status); }

    int fd() const noexcept { return descriptor.get(); }
    bool is_regular() const noexcept { return status.is_regular(); }
};

// 0, or the errno of why the file cannot be used; EINTR when a stop signal
// came first or while the open waited (a FIFO with nobody at its other
// end): the run then stops before it reads or changes anything.
template <typename Open> int open_file(OpenFile& file, Open open) {
    if (interrupt_signal() == 0) file.descriptor = FileDescriptor(open());
    if (interrupt_signal() != 0) return EINTR;
    if (!file.descriptor.is_open()) return errno;
    return file_status(file.fd(), file.status);
}

// A standard descriptor as it stands, on a descriptor of the run's own that
// shares its position and its flags (appending); the same as open_file()
// otherwise.
int take_standard_descriptor(int standard_fd, OpenFile& file) {
    if (interrupt_signal() != 0) return EINTR;
    file.descriptor = FileDescriptor(duplicate_descriptor(standard_fd));
    if (!file.descriptor.is_open()) return errno;
    if (const int error = file_status(file.fd(), file.status)) return error;
    file.shared = true;
    if (!file.is_regular()) return 0;
    // Appended to, the file is written from its end.
    file.start = write_start(file.fd(), file.status);
    return file.start < 0 ? errno : 0;
}

int open_input(const char* name, OpenFile& input) {
    constexpr int standard_input = 0;
    const int error = names_standard_input(name)
                          ? take_standard_descriptor(standard_input, input)
                          : open_file(input, [name] { return open_to_read(name); });
    if (error != 0) return error;
    return input.status.kind == FileKind::directory ? EISDIR : 0;
}

// A name that reaches a standard descriptor's file is written through that
// descriptor. Not truncated on opening: a second name for the input must be
// refused before anything of it is lost. A file this run creates is known,
// so that a run that stops before converting can remove it.
int open_output(const OutputTarget& target, OpenFile& output) {
    if (target.standard_fd >= 0) return take_standard_descriptor(target.standard_fd, output);
    return open_file(output, [&] { return open_to_write(target.name, output.place); });
}

// Two runs writing one file would tear each other's lines: a regular
// output, named or reached through a standard descriptor, is locked before
// it is emptied or written.
bool locked_by_another_run(const OpenFile& output) noexcept {
    return output.is_regular() && plovex::locked_by_another_run(output.fd(), output.shared);
}

// Only a file with content is truncated: ext4 flushes a file that was
// truncated to zero when it is closed, which would cost a new file dearly.
int empty_output(const OpenFile& output_file, OutputSink& output) {
    if (!output_file.is_regular() || output_file.shared) return 0;
    if (output_file.status.size > 0 && truncate_file(output_file.fd(), 0) != 0) return errno;
    output.take_space_ahead();
    return 0;
}

// The parallel pass for a large regular input, where it can start; the
// sequential pass for every other input.
ParallelEnd pass(InputStream& input, const OpenFile& input_file, OutputSink& output, Progress& progress,
                 Parallelism parallelism, const LineSettings& settings) {
    if (input_file.is_regular() &&
        worth_the_threads(parallelism, static_cast<std::uint64_t>(input_file.status.size))) {
        if (const std::optional<ParallelEnd> end = convert_records_in_parallel(input, output, progress, parallelism, settings)) {
            return *end;
        }
    }
    return {convert_records(input, output, progress, settings), 0};
}

// The records converted; a text that ended at a Ctrl-Z ends the run well
// only once the compressed data that holds it is checked too.
ParallelEnd convert(InputStream& input, const OpenFile& input_file, OutputSink& output, Progress& progress,
                    Parallelism parallelism, const LineSettings& settings) {
    ParallelEnd end = pass(input, input_file, output, progress, parallelism, settings);
    if (end.outcome != Outcome::converted) return end;
    switch (input.verify_rest()) {
    case FillResult::filled: break;
    case FillResult::failed: end.outcome = Outcome::read_failed; break;
    case FillResult::interrupted: end.outcome = Outcome::interrupted; break;
    }
    return end;
}

// How closing the two files went: 0, or the errno of the first failure.
struct Closed {
    int input_error;
    int output_error;
    bool output_failed;
};

// The input first, then the output: flushed, cut to its whole lines and
// closed. The first failure of the output is its reason: if the cut fails
// after a failed write, the run's message is the same.
Closed close_both(OpenFile& input_file, OpenFile& output_file, OutputSink& output) {
    Closed closed{0, 0, false};
    if (!input_file.descriptor.close()) closed.input_error = errno;
    const bool flushed = output.finish();
    closed.output_error = output.error();
    const bool cut = !output_file.is_regular() || output.cut_to_whole_lines(output_file.shared, output_file.start);
    if (!cut && closed.output_error == 0) closed.output_error = errno;
    const bool output_closed = output_file.descriptor.close();
    if (!output_closed && closed.output_error == 0) closed.output_error = errno;
    closed.output_failed = !flushed || !cut || !output_closed;
    return closed;
}

// An interrupt first, then the output's failure, then the input's: the
// message of the one that ends the run, or the summary.
RunEnd report_end(const Run& run, Outcome outcome, const Closed& closed, const InputStream& input,
                  const OutputSink& output, Progress& progress) {
    if (outcome == Outcome::interrupted || output.abandoned()) {
        return run.interrupted(progress.row(), output.abandoned() ? OutputEnd::given_up : OutputEnd::whole_lines);
    }
    if (outcome == Outcome::write_failed || closed.output_failed) {
        progress.end_open_row();
        report_failure(run.messages, run.reasons, {"Unable to write ", run.output_name, ".\n"}, run.output_name,
                       closed.output_error);
        return RunEnd::failed;
    }
    if (outcome == Outcome::read_failed || closed.input_error != 0) {
        progress.end_open_row();
        const Failure failure = outcome == Outcome::read_failed ? input.failure() : Failure::of_errno(closed.input_error);
        report_failure(run.messages, run.reasons, {"Unable to read ", run.input_name, ".\n"}, run.input_name,
                       failure.reason());
        return RunEnd::failed;
    }
    print(run.messages, {"\n", Decimal(progress.records_written()), " logfile lines processed.\n"});
    return RunEnd::converted;
}

// The run's end, then a thread that could not be joined, which fails a run
// that was not interrupted.
RunEnd report(const Run& run, ParallelEnd converted, const Closed& closed, const InputStream& input,
              const OutputSink& output, Progress& progress) {
    const RunEnd end = report_end(run, converted.outcome, closed, input, output, progress);
    if (converted.join_error == 0) return end;
    report_reason(run.reasons, "pthread_join", converted.join_error);
    return end == RunEnd::interrupted ? end : RunEnd::failed;
}

// The marks held for a redirected console, shown while the input is silent.
void flush_console(void* messages) noexcept { (void)static_cast<ConsoleStream*>(messages)->flush(); }

// The input, open, its text chosen, and the stream the passes read.
struct Input {
    OpenFile file;
    std::optional<FileBytes> bytes;
    ChosenSource chosen;
    std::optional<InputStream> stream;
};

// The input opened and its text chosen by its first bytes, before the
// output is opened: an archive that cannot be read leaves it as it was. The
// stream's buffer is taken before anything is changed, so that a run short
// of memory leaves the old output as it was.
std::optional<RunEnd> open_input_text(const char* name, const Run& run, Input& input) {
    if (const int error = open_input(name, input.file)) return run.not_opened(run.input_name, "input", Failure::of_errno(error));
    input.chosen = choose_source(input.bytes.emplace(input.file.fd()));
    if (input.chosen.failure) return run.not_opened(run.input_name, "input", input.chosen.failure);
    if (!input.stream.emplace(*input.chosen.text).has_buffer()) {
        return run.not_opened(run.input_name, "input", Failure::of_errno(ENOMEM));
    }
    return std::nullopt;
}

// The output, open, and the sink the passes write.
struct Output {
    OpenFile file;
    std::optional<OutputSink> sink;
};

// The output opened, checked against the input and other runs, given its
// buffers and emptied. A run that stops here leaves no file that it
// created; one that cannot be removed stays empty, and the run's failure is
// reported anyway.
std::optional<RunEnd> open_output_file(const OutputTarget& target, const Run& run, const OpenFile& input_file,
                                       Parallelism parallelism, Output& output) {
    if (const int error = open_output(target, output.file)) return run.not_opened(run.output_name, "output", Failure::of_errno(error));
    const auto stopped = [&](RunEnd end) {
        output.file.remove_created();
        return end;
    };
    if (output.file.is_regular() && same_file(input_file.status, output.file.status)) return run.refused_as_input();
    if (locked_by_another_run(output.file)) return run.not_opened(run.output_name, "output", Failure::because({"another run is writing it"}, EBUSY));
    OutputSink& sink = output.sink.emplace(output.file.fd());
    if (!sink.has_buffer() || !sink.take_format_of(target.name, parallelism.workers != 0)) {
        return stopped(run.not_opened(run.output_name, "output", Failure::of_errno(ENOMEM)));
    }
    if (const int error = empty_output(output.file, sink)) {
        return stopped(run.not_opened(run.output_name, "output", Failure::of_errno(error)));
    }
    return std::nullopt;
}

}  // namespace

RunEnd run_conversion(const char* input_name, const OutputTarget& output_target, Console console, Parallelism parallelism,
                      const LineSettings& settings) {
    const ShownName shown_input(input_name);
    const ShownName shown_output(output_target.name);
    const Run run{shown_input, shown_output, console.messages, console.reasons};

    Input input;
    if (const std::optional<RunEnd> failed = open_input_text(input_name, run, input)) return *failed;
    Output output;
    if (const std::optional<RunEnd> failed = open_output_file(output_target, run, input.file, parallelism, output)) {
        return *failed;
    }
    input.bytes->watch_size(input.file.is_regular(), input.file.start, input.file.status.size);
    if (!input.file.is_regular()) input.bytes->before_waiting(flush_console, &run.messages);

    Progress progress(run.messages);
    const ParallelEnd converted = convert(*input.stream, input.file, *output.sink, progress, parallelism, settings);
    const Closed closed = close_both(input.file, output.file, *output.sink);
    return report(run, converted, closed, *input.stream, *output.sink, progress);
}

}  // namespace plovex
