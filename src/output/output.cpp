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
Failure Output::start(bool in_parallel, bool in_pieces) {
    if (file_.is_regular() && locked_by_another_run(file_.fd(), file_.shared)) {
        return Failure::because({"another run is writing it"}, EBUSY);
    }
    // Beside a file named, where the file system can share the pieces'
    // blocks with it; else with the temporary files.
    if (in_pieces) scratch_ = FileDescriptor(open_scratch_file(file_.is_regular() && !file_.shared ? name_ : nullptr));
    const Failure failure = in_pieces && !scratch_.is_open() ? Failure::of_errno(errno)
                                                             : ready(in_parallel, in_pieces ? scratch_.get() : file_.fd());
    if (failure) file_.remove_created();
    return failure;
}

// Only a file with content is truncated: ext4 flushes a file that was
// truncated to zero when it is closed, which would cost a new file dearly.
Failure Output::ready(bool in_parallel, int sink_fd) {
    OutputSink& sink = sink_.emplace(sink_fd);
    if (!sink.has_buffer() || !sink.take_format_of(name_, in_parallel)) return Failure::of_errno(ENOMEM);
    if (scratch_.is_open()) sink.keep_member_ends();
    if (!file_.is_regular() || file_.shared) return {};
    if (file_.status.size > 0 && truncate_file(file_.fd(), 0) != 0) return Failure::of_errno(errno);
    if (space_ahead_helps(file_.fd())) sink.take_space_ahead();
    return {};
}

// Compressed, a piece is the members its lines were given in (a flush ends
// one), placed in the file once they are all written, so that the workers
// go on compressing; plain, its lines are written when flushed.
Failure Output::end_piece(std::uint64_t time) {
    OutputSink& sink = *sink_;
    if (!sink.flush()) return Failure::of_errno(sink.error());
    const std::uint64_t end = sink.compressed() ? sink.members_given() : sink.position();
    if (end > piece_start_ && !pieces_.add(time, piece_start_, end - piece_start_)) {
        pieces_failure_ = Failure::of_errno(ENOMEM);
        return pieces_failure_;
    }
    piece_start_ = end;
    return {};
}

// The file's space is taken before the pieces are joined, as the sink takes
// it ahead of its writes: the copies cost the file system less. What is not
// joined is given back when the file is cut to its pieces.
Failure Output::join() {
    OutputSink& sink = *sink_;
    if (!sink.drain()) {
        pieces_failure_ = Failure::of_errno(sink.error());
        return pieces_failure_;
    }
    if (sink.compressed()) pieces_.place_by_members(sink.member_ends());
    if (file_.is_regular() && !file_.shared) {
        (void)system_calls.take_space(file_.fd(), file_.start, static_cast<off_t>(pieces_.length()));
    }
    pieces_failure_ = pieces_.join(scratch_.get(), file_.fd(), joined_, written_);
    return pieces_failure_;
}

Failure Output::close() {
    if (scratch_.is_open()) return close_pieces();
    const bool flushed = sink_->finish();
    int error = sink_->error();
    const bool cut = !file_.is_regular() || sink_->cut_to_whole_lines(file_.shared, file_.start);
    if (!cut && error == 0) error = errno;
    const bool closed = file_.descriptor.close();
    if (!closed && error == 0) error = errno;
    if (flushed && cut && closed) return {};
    return Failure::of_errno(error != 0 ? error : EIO);
}

// The pieces' sink and scratch file are dropped: what counts is in the
// file. A piece cut short is cut off (in a shared file, only while the file
// ends where it does); a compressed file given no piece gets an empty member.
Failure Output::close_pieces() {
    int error = pieces_failure_ ? pieces_failure_.error_number() : sink_->error();
    // A scratch file that does not close loses nothing.
    (void)scratch_.close();
    bool cut = true;
    if (file_.is_regular() && (written_ > joined_ || !file_.shared)) {
        FileStatus now;
        const auto end = static_cast<std::int64_t>(file_.start + written_);
        cut = (file_.shared && (file_status(file_.fd(), now) != 0 || now.size != end)) ||
              truncate_file(file_.fd(), static_cast<off_t>(file_.start + joined_)) == 0;
        if (!cut && error == 0) error = errno;
    }
    const std::string_view empty = sink_->empty_member();
    if (joined_ == 0 && !empty.empty()) {
        const ssize_t put = file_.is_regular() ? write_at(file_.fd(), empty.data(), empty.size(), file_.start)
                                               : system_calls.write(file_.fd(), empty.data(), empty.size());
        if (put != static_cast<ssize_t>(empty.size()) && error == 0) error = put < 0 ? errno : EIO;
    }
    const bool closed = file_.descriptor.close();
    if (!closed && error == 0) error = errno;
    if (error == 0) return {};
    return Failure::of_errno(error);
}

}  // namespace plovex
