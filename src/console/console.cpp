/*
 * Prints the converter's messages and its progress marks through ConsoleStream objects. The
 * failure reports that take an error number turn it into text and pass it to the overload taking a
 * string, so the wording of a reason line is set in one place. Running out of memory is reported
 * apart from the streams, by direct writes to descriptor 2.
 */
#include "console/console.hpp"

#include <cerrno>
#include <cstring>

#include "platform/error_text.hpp"
#include "platform/interrupt.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

void print(ConsoleStream& console, std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) console.write_text(text);
}

void print_with_lf(ConsoleStream& console, std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) console.write_text_with_lf(text);
}

void report_failure(ConsoleStream& messages, ConsoleStream& error, std::initializer_list<std::string_view> message,
                    std::string_view name, int error_number) {
    report_failure(messages, error, message, name, error_text(error_number));
}

void report_failure(ConsoleStream& messages, ConsoleStream& error, std::initializer_list<std::string_view> message,
                    std::string_view name, std::string_view reason) {
    print(messages, message);
    messages.flush();  // before the reason, where both reach one file or terminal
    report_reason(error, name, reason);
}

void report_reason(ConsoleStream& error, std::string_view name, int error_number) {
    report_reason(error, name, error_text(error_number));
}

void report_reason(ConsoleStream& error, std::string_view name, std::string_view reason) {
    print_with_lf(error, {"plovex: ", name, ": ", reason, "\n"});
}

// The marks are flushed first so that they come out ahead of the message. The extra line end is
// needed only where an open row of marks and the message share one terminal; elsewhere it would
// put a blank line before the message.
void report_interrupt(ConsoleStream& marks, ConsoleStream& error, MarksRow row, OutputEnd output_end) {
    marks.flush();
    if (row == MarksRow::open && same_terminal(marks.fd(), error.fd())) error.write_text("\n");
    print_with_lf(error, {"Interrupted by ", signal_name(interrupt_signal()),
                          output_end == OutputEnd::given_up ? "; the output may end inside a line.\n" : ".\n"});
}

void report_no_memory() noexcept {
    constexpr int standard_error_fd = 2;
    char text[128];
    const std::string_view reason = error_text(ENOMEM);
    // The reason is cut to 100 bytes, so the line takes at most 8 + 100 + 1 = 109 of the 128.
    const std::size_t length = put_text(text, sizeof text, {"plovex: ", reason.substr(0, 100), "\n"});
    for (std::size_t done = 0; done < length;) {
        const ssize_t count = retry_interrupted(
            GiveUp::never, [&] { return system_calls.write(standard_error_fd, text + done, length - done); });
        if (count <= 0) return;  // nowhere left to say it
        done += static_cast<std::size_t>(count);
    }
}

void Progress::add(std::uint64_t records) {
    const std::uint64_t total = records_written_ + records;
    if (marks_ == Marks::none) {
        records_written_ = total;
        return;
    }
    // Starts at the first multiple of records_per_mark above the old count, so no mark is repeated
    // between calls: if it were 100, going from 250 to 400 would print marks for 300 and 400, and
    // the next call would start at 500.
    for (std::uint64_t mark = (records_written_ / records_per_mark + 1) * records_per_mark; mark <= total;
         mark += records_per_mark) {
        console_.write_text("*");
        if (mark % records_per_row == 0) print(console_, {" ", Decimal(mark), " lines processed\n"});
    }
    records_written_ = total;
}

void Progress::end_open_row() {
    if (row() == MarksRow::open) console_.write_text("\n");
}

}  // namespace plovex
