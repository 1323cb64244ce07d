#include "output/output.hpp"

#include <cerrno>

namespace plovex {

Failure Output::open(const OutputTarget& target) {
    name_ = target.name;
    if (target.standard_fd >= 0) return take_standard_descriptor(target.standard_fd, file_);
    return open_file(file_, [&] { return open_to_write(target.name, file_.place); });
}

bool Output::is_the_file_of(const OpenFile& input) const noexcept {
    return file_.is_regular() && same_file(input.status, file_.status);
}

// Two runs writing one file would tear each other's lines: a regular
// output, named or reached through a standard descriptor, is locked before
// it is emptied or written; the file another run writes is left as it is.
Failure Output::start(bool in_parallel) {
    if (file_.is_regular() && locked_by_another_run(file_.fd(), file_.shared)) {
        return Failure::because({"another run is writing it"}, EBUSY);
    }
    const Failure failure = ready(in_parallel);
    if (failure) file_.remove_created();
    return failure;
}

// Only a file with content is truncated: ext4 flushes a file that was
// truncated to zero when it is closed, which would cost a new file dearly.
Failure Output::ready(bool in_parallel) {
    OutputSink& sink = sink_.emplace(file_.fd());
    if (!sink.has_buffer() || !sink.take_format_of(name_, in_parallel)) return Failure::of_errno(ENOMEM);
    if (!file_.is_regular() || file_.shared) return {};
    if (file_.status.size > 0 && truncate_file(file_.fd(), 0) != 0) return Failure::of_errno(errno);
    sink.take_space_ahead();
    return {};
}

Failure Output::close() {
    const bool flushed = sink_->finish();
    int error = sink_->error();
    const bool cut = !file_.is_regular() || sink_->cut_to_whole_lines(file_.shared, file_.start);
    if (!cut && error == 0) error = errno;
    const bool closed = file_.descriptor.close();
    if (!closed && error == 0) error = errno;
    if (flushed && cut && closed) return {};
    return Failure::of_errno(error != 0 ? error : EIO);
}

}  // namespace plovex
