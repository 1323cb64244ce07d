// One run of the converter: open both files, convert every record, close
// both files, report.

#include "driver.hpp"

#include <charconv>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "clf_line.hpp"
#include "interrupt.hpp"
#include "parallel_conversion.hpp"
#include "record_run.hpp"

namespace plovex {

void print(OutputStream& console, std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) console.write_text(text);
}

namespace {

class Decimal {
public:
    explicit Decimal(std::uint64_t value) noexcept : end_(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr) {}
    operator std::string_view() const noexcept { return {digits_, static_cast<std::size_t>(end_ - digits_)}; }

private:
    char digits_[24]{};
    char* end_;
};

// A message after a row of marks starts on a line of its own.
void end_open_row(OutputStream& console, std::uint64_t records_written) {
    if (records_written % 5000 >= 100) console.write_text("\n");
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Console text written into the output would corrupt it; the null device
// discards both anyway, so the console stays where it is there.
bool is_standard_output(const struct stat& output_status) {
    struct stat standard_output {};
    if (::fstat(STDOUT_FILENO, &standard_output) != 0 || !same_file(standard_output, output_status)) return false;
    return !(S_ISCHR(output_status.st_mode) && output_status.st_rdev == makedev(1, 3));
}

// An open that waits (a FIFO with nobody at its other end) comes back when
// an interrupt asks the run to stop; one that came before is not waited out.
FileDescriptor open_file(const char* name, int flags) {
    if (interrupt_signal() != 0) return FileDescriptor();
    return FileDescriptor(::open(name, flags | O_CLOEXEC, 0666));
}

std::string_view signal_name(int signal_number) {
    switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "SIGINT";
    }
}

int report_interrupt(OutputStream& error, bool output_abandoned) {
    print(error, {"Interrupted by ", signal_name(interrupt_signal()),
                  output_abandoned ? "; the output may end inside a line.\n" : ".\n"});
    return exit_interrupted;
}

// A regular file is cut to the lines written: the space taken ahead of the
// writes and not written is given back, and the start of a line that a
// failed write left is cut off, so that the file holds whole lines only.
bool cut_to_whole_lines(const FileDescriptor& output_file, const OutputStream& output) {
    const std::size_t unfinished_line = output.unfinished_line();
    const off_t end = ::lseek(output_file.get(), 0, SEEK_CUR);
    return end >= static_cast<off_t>(unfinished_line) &&
           ::ftruncate(output_file.get(), end - static_cast<off_t>(unfinished_line)) == 0;
}

}  // namespace

void count_records(OutputStream& console, std::uint64_t& records_written, std::uint64_t converted) {
    const std::uint64_t total = records_written + converted;
    for (std::uint64_t mark = (records_written / 100 + 1) * 100; mark <= total; mark += 100) {
        console.write_text("*");
        if (mark % 5000 == 0) print(console, {" ", Decimal(mark), " lines processed\n"});
    }
    records_written = total;
}

// The records read are converted as far as they end inside what was read;
// then the output is flushed, or more is read.
Outcome convert_records(InputStream& input, OutputStream& output, OutputStream& console,
                        std::uint64_t& records_written) {
    for (;;) {
        if (interrupt_signal() != 0) return Outcome::interrupted;
        char* const out = output.reserve(max_clf_line_length);
        if (output.failed()) return Outcome::write_failed;
        const ConvertedRun run = convert_run(input.pending(), input.at_end(), out, output.room_end());
        input.skip(run.consumed);
        output.commit(run.out);
        count_records(console, records_written, run.records);
        if (output.room_end() - run.out < static_cast<std::ptrdiff_t>(max_clf_line_length)) continue;
        if (input.at_end()) return Outcome::converted;
        switch (input.fill()) {
        case FillResult::filled: break;
        case FillResult::failed: return Outcome::read_failed;
        case FillResult::interrupted: return Outcome::interrupted;
        }
    }
}

int run_conversion(const char* input_name, const char* output_name, Console console, Parallelism parallelism) {
    FileDescriptor input_file = open_file(input_name, O_RDONLY);
    if (interrupt_signal() != 0) return report_interrupt(console.error, false);
    struct stat input_status {};
    if (!input_file.is_open() || ::fstat(input_file.get(), &input_status) != 0 || S_ISDIR(input_status.st_mode)) {
        print(console.output, {"Unable to open ", input_name, " for input.\n"});
        return exit_failure;
    }

    // Not truncated on opening: a second name for the input must be refused
    // before anything of it is lost.
    FileDescriptor output_file = open_file(output_name, O_WRONLY | O_CREAT);
    if (interrupt_signal() != 0) return report_interrupt(console.error, false);
    struct stat output_status {};
    if (!output_file.is_open() || ::fstat(output_file.get(), &output_status) != 0) {
        print(console.output, {"Unable to open ", output_name, " for output.\n"});
        return exit_failure;
    }
    const bool regular_output = S_ISREG(output_status.st_mode);
    if (regular_output && same_file(input_status, output_status)) {
        print(console.output, {"Unable to open ", output_name, " for output: it is the input file.\n"});
        return exit_failure;
    }
    // Only a file with content is truncated: ext4 flushes a file that was
    // truncated to zero when it is closed, which would cost a new file dearly.
    if (regular_output && output_status.st_size > 0 && ::ftruncate(output_file.get(), 0) != 0) {
        print(console.output, {"Unable to open ", output_name, " for output.\n"});
        return exit_failure;
    }
    OutputStream& messages = is_standard_output(output_status) ? console.error : console.output;

    OutputStream output(output_file.get(), false);
    if (regular_output) output.take_space_ahead();
    std::uint64_t records_written = 0;
    Outcome outcome = Outcome::converted;
    if (parallelism.workers > 0 && S_ISREG(input_status.st_mode) &&
        static_cast<std::uint64_t>(input_status.st_size) >= chunks_worth_the_threads * parallelism.chunk_size) {
        outcome = convert_records_in_parallel(input_file.get(), output, messages, records_written, parallelism);
    } else {
        InputStream input(input_file.get());
        outcome = convert_records(input, output, messages, records_written);
    }

    const bool input_closed = input_file.close();
    const bool output_flushed = output.flush();
    // If the cut fails after a failed write, the run's message is the same.
    const bool output_cut = !regular_output || cut_to_whole_lines(output_file, output);
    const bool output_closed = output_file.close();

    if (outcome == Outcome::interrupted || output.abandoned()) {
        return report_interrupt(console.error, output.abandoned());
    }
    if (outcome == Outcome::write_failed || !output_flushed || !output_cut || !output_closed) {
        end_open_row(messages, records_written);
        print(messages, {"Unable to write ", output_name, ".\n"});
        return exit_failure;
    }
    if (outcome == Outcome::read_failed || !input_closed) {
        end_open_row(messages, records_written);
        print(messages, {"Unable to read ", input_name, ".\n"});
        return exit_failure;
    }
    print(messages, {"\n", Decimal(records_written), " logfile lines processed.\n"});
    return exit_success;
}

}  // namespace plovex
