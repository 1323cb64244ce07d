#pragma once
// A gzip member's header (RFC 1952), read in pieces as its bytes come, its
// CRC checked when it has one and reserved flags refused. ISA-L 2.30 reads
// the extra field, name and comment of a header it parses through a record
// it leaves unset (valgrind: uninitialised reads in isal_read_gzip_header)
// and refused a whole BGZF file as corrupt at one member now and then: the
// header is read here, and ISA-L given the deflate data and the trailer;
// a member decoded on every core is read after its header here too.

#include <cstddef>
#include <cstdint>

namespace plovex {

class GzipHeader {
public:
    enum class Read { more, whole, bad };

    void reset() noexcept {
        part_ = Part::fixed;
        have_ = 0;
        crc_ = 0;
    }
    bool whole() const noexcept { return part_ == Part::whole; }

    // Reads what of the header `in` holds: `taken` of its bytes.
    Read read(const unsigned char* in, std::size_t size, std::size_t& taken) noexcept;

private:
    // In the order they come, each there when its flag is set.
    enum class Part { fixed, extra_length, extra, name, comment, header_crc, whole };
    static constexpr std::size_t fixed_size = 10;
    static constexpr unsigned char deflate_method = 8;
    static constexpr unsigned char reserved_flags = 0xe0;

    void next(Part done) noexcept;
    bool collect(const unsigned char* in, std::size_t size, std::size_t& taken, std::size_t wanted) noexcept;

    Part part_ = Part::fixed;
    unsigned char bytes_[fixed_size]{};
    std::size_t have_ = 0;
    std::size_t skip_ = 0;
    unsigned char flags_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace plovex
