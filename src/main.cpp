// plovex [OPTION]... <infile> <outfile>: converts a legacy access log, one
// request of ten space-separated tokens per line, into Common Log Format.

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.hpp"
#include "console/console.hpp"
#include "driver.hpp"
#include "platform/interrupt.hpp"
#include "console/console_stream.hpp"
#include "passes/parallel_pass.hpp"
#include "platform/standard_files.hpp"
#include "platform/system_calls.hpp"

using namespace plovex;

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr int standard_output_fd = 1;
constexpr int standard_error_fd = 2;

Buffering console_buffering(int fd) { return is_terminal(fd) ? Buffering::line : Buffering::timed; }

constexpr std::string_view usage = "Usage: plovex [OPTION]... <infile> <outfile>\n";
// After every refusal's reason, as GNU's tools say it.
constexpr std::string_view try_help = "Try 'plovex --help' for more information.\n";
constexpr std::string_view help =
    "Usage: plovex [OPTION]... <infile> <outfile>\n"
    "  --strict      days padded, months named (08/Jan/1996), quotes escaped (\\\")\n"
    "  --zone=+HHMM  the zone written in every record (default +0600)\n"
    "  --lf          every line ends in LF alone (default CR LF)\n"
    "  --quiet       no marks and no progress lines: the closing count alone\n"
    "  --time-order  the files of an archive oldest first, by their first records\n"
    "  --help        this text\n"
    "  --version     plovex's version\n"
    "  --            the end of the options\n";

// The console of a run into `output`: no text of it may enter the
// output. `discarded`, over the null device, takes it when it may go
// nowhere else.
Console console_for(const OutputTarget& output, ConsoleStream& standard_output, ConsoleStream& standard_error,
                    std::optional<ConsoleStream>& discarded, FileDescriptor& null_device) {
    switch (output.route) {
    case ConsoleRoute::apart: return {standard_output, standard_error};
    case ConsoleRoute::all_to_error: return {standard_error, standard_error};
    case ConsoleRoute::all_to_output: return {standard_output, standard_output};
    case ConsoleRoute::nowhere: break;
    }
    null_device = FileDescriptor(open_null_device());
    discarded.emplace(null_device.get());
    return {*discarded, *discarded};
}

// Reports the interrupt, unless the run did, and ends the process by its
// signal at the default action, so that the loop or script that ran
// plovex stops too.
[[noreturn]] void end_interrupted(ConsoleStream& marks, ConsoleStream& error, RunEnd end) {
    if (end != RunEnd::interrupted) report_interrupt(marks, error, MarksRow::closed, OutputEnd::whole_lines);
    error.flush();
    end_by_signal(interrupt_signal());
}

}  // namespace

int main(int argc, char** argv) {
    share_malloc_arenas_under_a_limit();
    ConsoleStream standard_output(standard_output_fd, console_buffering(standard_output_fd));
    ConsoleStream standard_error(standard_error_fd, console_buffering(standard_error_fd));
    if (!standard_output.has_buffer() || !standard_error.has_buffer()) {
        report_no_memory();
        return exit_failure;
    }
    // Before anything is opened.
    if (const int error = guard_standard_descriptors()) {
        report_reason(standard_error, null_device_name, error);
        standard_error.flush();
        return exit_failure;
    }
    if (!install_interrupt_handlers()) {
        report_failure(standard_error, standard_error, {"Unable to catch interrupts.\n"}, "sigaction", errno);
        standard_error.flush();
        return exit_failure;
    }

    CommandLine command_line;
    try {
        std::vector<bool> matched;
        std::vector<std::string> arguments = program_arguments(argc, argv, matched);
        command_line = expand_response_files(std::move(arguments), std::move(matched));
    } catch (const std::bad_alloc&) {
        report_no_memory();
        return exit_failure;
    }
    // No run has started yet: a response file that waited (a FIFO) was
    // left for the interrupt.
    RunEnd end = RunEnd::failed;
    if (interrupt_signal() != 0) end_interrupted(standard_output, standard_error, end);

    Options options;
    try {
        options = parse_options(command_line.arguments, command_line.matched);
    } catch (const std::bad_alloc&) {
        report_no_memory();
        return exit_failure;
    }
    if (options.line.lf_only) {
        standard_output.end_lines_with_lf();
        standard_error.end_lines_with_lf();
    }
    const std::vector<std::string>& names = options.names;
    const bool run = !options.help && !options.version && options.refusal == nullptr && names.size() == 2 &&
                     command_line.refusal == nullptr;
    const OutputTarget output = run ? look_at_output(names[1].c_str()) : OutputTarget{"", -1, ConsoleRoute::apart};
    std::optional<ConsoleStream> discarded;
    FileDescriptor null_device;
    const Console console = run ? console_for(output, standard_output, standard_error, discarded, null_device)
                                : Console{standard_output, standard_error};
    int status = exit_usage;
    if (run) {
        end = run_conversion(names[0].c_str(), output, console, default_parallelism(), options.line,
                             options.quiet ? Marks::none : Marks::shown,
                             options.time_order ? FileOrder::by_time : FileOrder::as_stored);
        status = end == RunEnd::converted ? exit_success : exit_failure;
    } else if (options.help) {
        print_with_lf(standard_output, {help});
        status = exit_success;
    } else if (options.version) {
        print_with_lf(standard_output, {"plovex " PLOVEX_VERSION "\n"});
        status = exit_success;
    } else {
        print(standard_output, {usage});
        const bool refused_option = options.refusal != nullptr;
        if (refused_option || command_line.refusal != nullptr) {
            standard_output.flush();  // before the reason, where both reach one file or terminal
            report_reason(standard_error,
                          ShownName(refused_option ? options.refused : command_line.response_file, names_backslash()),
                          refused_option ? options.refusal : command_line.refusal);
            print_with_lf(standard_error, {try_help});
        }
    }

    const bool console_flushed = !discarded || discarded->flush();
    const bool output_flushed = standard_output.flush();
    if (!output_flushed && &console.reasons == &standard_error) {
        report_reason(standard_error, "standard output", standard_output.error());
    }
    const bool error_flushed = standard_error.flush();
    // A signal that came after the run's last look for one (while the last
    // lines were written or the summary printed) ends the process too.
    if (interrupt_signal() != 0) end_interrupted(console.messages, console.reasons, end);
    if (!(console_flushed && output_flushed && error_flushed) && status == exit_success) status = exit_failure;
    return status;
}
