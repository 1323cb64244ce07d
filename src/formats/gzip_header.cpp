/*
 * Walks through a gzip header as a state machine that can stop after any byte and go on at the
 * next call. read() handles the current part, collect() gathers fixed-length fields across calls,
 * and next() picks the following part from the flags. The bytes passed over go into a running CRC,
 * to be compared with the header's own.
 */
#include "formats/gzip_header.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <libdeflate.h>

#include "formats/byte_order.hpp"

namespace plovex {

GzipHeader::Read GzipHeader::read(const unsigned char* in, std::size_t size, std::size_t& taken) noexcept {
    taken = 0;
    while (part_ != Part::whole) {
        if (taken == size) return Read::more;
        const std::size_t from = taken;
        switch (part_) {
        case Part::fixed:
            // A part cut short still leaves the switch, so its bytes enter the CRC before the loop
            // returns `more`.
            if (!collect(in, size, taken, fixed_size)) break;
            if (bytes_[0] != 0x1f || bytes_[1] != 0x8b || bytes_[2] != deflate_method ||
                (bytes_[3] & reserved_flags) != 0) {
                return Read::bad;
            }
            flags_ = bytes_[3];
            next(Part::fixed);
            break;
        case Part::extra_length:
            if (!collect(in, size, taken, 2)) break;
            skip_ = little_endian(bytes_, 2);
            next(Part::extra_length);
            break;
        case Part::extra: {
            const std::size_t count = std::min(skip_, size - taken);
            skip_ -= count;
            taken += count;
            if (skip_ == 0) next(Part::extra);
            break;
        }
        case Part::name:
        case Part::comment: {
            const void* const end = std::memchr(in + taken, 0, size - taken);
            // Takes the closing zero byte too; without one, all the input belongs to this part,
            // which goes on at the next call.
            taken = end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - in) + 1 : size;
            if (end != nullptr) next(part_);
            break;
        }
        case Part::header_crc:
            // Both ways out skip the CRC update below, as the stored CRC covers only the bytes
            // before it.
            if (!collect(in, size, taken, 2)) return Read::more;
            if (little_endian(bytes_, 2) != (crc_ & 0xffff)) return Read::bad;
            next(Part::header_crc);
            continue;
        case Part::whole: break;
        }
        crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, in + from, taken - from));
    }
    return Read::whole;
}


// The first part after `done` that the flags say is there.
void GzipHeader::next(Part done) noexcept {
    have_ = 0;
    if (done == Part::extra_length && skip_ > 0) {
        part_ = Part::extra;
        return;
    }
    struct Flagged {
        Part part;
        unsigned char flag;
    };
    constexpr Flagged flagged[] = {
        {Part::extra_length, 0x04}, {Part::name, 0x08}, {Part::comment, 0x10}, {Part::header_crc, 0x02}};
    // Relies on the order of Part: with flags 0x12 the comment follows the fixed part, then the
    // header CRC, then `whole`.
    std::size_t first = 0;
    while (first < std::size(flagged) && flagged[first].part <= done) ++first;
    for (; first < std::size(flagged); ++first) {
        if ((flags_ & flagged[first].flag) != 0) {
            part_ = flagged[first].part;
            return;
        }
    }
    part_ = Part::whole;
}
bool GzipHeader::collect(const unsigned char* in, std::size_t size, std::size_t& taken, std::size_t wanted) noexcept {
    // With 10 bytes wanted and 4 at hand, have_ becomes 4 and the next call copies at most 6.
    const std::size_t count = std::min(wanted - have_, size - taken);
    std::memcpy(bytes_ + have_, in + taken, count);
    have_ += count;
    taken += count;
    return have_ == wanted;
}

}  // namespace plovex
