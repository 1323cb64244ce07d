#include "formats/deflate_blocks.hpp"

#include <bit>
#include <cstring>
#include <iterator>

namespace plovex {
namespace {

constexpr unsigned most_code_bits = 15;
constexpr unsigned litlen_root = 10;
constexpr unsigned distance_root = 8;
constexpr unsigned precode_root = 7;
constexpr unsigned precode_symbols = 19;
constexpr unsigned most_litlen_symbols = 288;
constexpr unsigned most_distance_symbols = 32;
constexpr unsigned end_of_block = 256;

// What the bits at a table's entry mean. op: a literal, the block's end, a
// link to a subtable (with its bits), bits no code has, or else a base of
// a length or a distance with `op` extra bits.
struct Code {
    std::uint16_t value;  // the byte, the base, the symbol or the subtable's place
    std::uint8_t bits;    // taken from the input, from the entry's own table on
    std::uint8_t op;
};
constexpr std::uint8_t op_literal = 0x80;
constexpr std::uint8_t op_end = 0x40;
constexpr std::uint8_t op_link = 0x20;
constexpr std::uint8_t op_invalid = 0x10;
constexpr Code invalid_code{0, 1, op_invalid};

// A root table, then subtables of the codes longer than the root, each as
// wide as the longest code: at most one a code, and 2^(15 - root) each.
constexpr std::size_t table_size(unsigned root, unsigned symbols) noexcept {
    return (std::size_t{1} << root) + std::size_t{symbols} * (std::size_t{1} << (most_code_bits - root));
}

struct Tables {
    Code litlen[table_size(litlen_root, most_litlen_symbols)];
    Code distance[table_size(distance_root, most_distance_symbols)];
};

constexpr std::uint16_t length_base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distance_base[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                           33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distance_extra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t precode_order[precode_symbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class CodeKind { precode, litlen, distance };

Code meaning(CodeKind kind, unsigned symbol) noexcept {
    switch (kind) {
    case CodeKind::precode: return {static_cast<std::uint16_t>(symbol), 0, 0};
    case CodeKind::litlen:
        if (symbol < end_of_block) return {static_cast<std::uint16_t>(symbol), 0, op_literal};
        if (symbol == end_of_block) return {0, 0, op_end};
        if (symbol - 257 < std::size(length_base)) return {length_base[symbol - 257], 0, length_extra[symbol - 257]};
        return invalid_code;
    case CodeKind::distance:
        if (symbol < std::size(distance_base)) return {distance_base[symbol], 0, distance_extra[symbol]};
        return invalid_code;
    }
    return invalid_code;
}

// Whether code lengths make a code zlib takes: not over-subscribed, and
// complete but for a code of one symbol of one bit (or of none), which
// zlib allows for literals and lengths and for distances. `longest` is
// the longest length.
bool code_allowed(const std::uint8_t* lengths, unsigned count, CodeKind kind, unsigned counts[], unsigned& longest) noexcept {
    for (unsigned length = 0; length <= most_code_bits; ++length) counts[length] = 0;
    for (unsigned symbol = 0; symbol < count; ++symbol) ++counts[lengths[symbol]];
    counts[0] = 0;
    longest = most_code_bits;
    while (longest > 0 && counts[longest] == 0) --longest;
    if (longest == 0) return kind != CodeKind::precode;
    int left = 1;
    for (unsigned length = 1; length <= most_code_bits; ++length) {
        left = 2 * left - static_cast<int>(counts[length]);
        if (left < 0) return false;
    }
    return left == 0 || (kind != CodeKind::precode && longest == 1);
}

std::uint32_t reversed(std::uint32_t code, unsigned bits) noexcept {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < bits; ++i) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}

// The table of a canonical code: false when zlib would refuse the code.
bool build_table(const std::uint8_t* lengths, unsigned count, CodeKind kind, Code* table, unsigned root) noexcept {
    unsigned counts[most_code_bits + 1];
    unsigned longest = 0;
    if (!code_allowed(lengths, count, kind, counts, longest)) return false;
    const std::size_t root_size = std::size_t{1} << root;
    for (std::size_t i = 0; i < root_size; ++i) table[i] = invalid_code;
    const unsigned sub_bits = longest > root ? longest - root : 0;
    std::uint32_t next_code[most_code_bits + 1];
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= most_code_bits; ++length) {
        code = (code + counts[length - 1]) << 1;
        next_code[length] = code;
    }
    std::size_t next_subtable = root_size;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) continue;
        const std::uint32_t bits = reversed(next_code[length]++, length);
        Code entry = meaning(kind, symbol);
        if (length <= root) {
            entry.bits = static_cast<std::uint8_t>(length);
            for (std::size_t i = bits; i < root_size; i += std::size_t{1} << length) table[i] = entry;
            continue;
        }
        Code& link = table[bits & (root_size - 1)];
        if (link.op != (op_link | sub_bits)) {
            link = {static_cast<std::uint16_t>(next_subtable), static_cast<std::uint8_t>(root),
                    static_cast<std::uint8_t>(op_link | sub_bits)};
            for (std::size_t i = 0; i < (std::size_t{1} << sub_bits); ++i) table[next_subtable + i] = invalid_code;
            next_subtable += std::size_t{1} << sub_bits;
        }
        entry.bits = static_cast<std::uint8_t>(length - root);
        for (std::size_t i = bits >> root; i < (std::size_t{1} << sub_bits); i += std::size_t{1} << (length - root)) {
            table[link.value + i] = entry;
        }
    }
    return true;
}

struct FixedTables : Tables {
    FixedTables() noexcept {
        std::uint8_t lengths[most_litlen_symbols];
        for (unsigned symbol = 0; symbol < most_litlen_symbols; ++symbol) {
            lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
        }
        (void)build_table(lengths, most_litlen_symbols, CodeKind::litlen, litlen, litlen_root);
        for (unsigned symbol = 0; symbol < most_distance_symbols; ++symbol) lengths[symbol] = 5;
        (void)build_table(lengths, most_distance_symbols, CodeKind::distance, distance, distance_root);
    }
};

const Tables& fixed_tables() noexcept {
    static const FixedTables tables;
    return tables;
}

std::uint64_t load_little_endian(const unsigned char* bytes) noexcept {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

// Bits from any bit of the data, 56 at least after each refill. Past the
// data's end it loads the padding; the position tells when bits of it
// were taken.
class BitReader {
public:
    BitReader(DeflateBits data, std::uint64_t from) noexcept
            : start_(data.bytes), end_(data.bytes + data.size), total_bits_(std::uint64_t{data.size} * 8) {
        if (from > total_bits_) {
            next_ = end_ + 1;  // refill() fails
            return;
        }
        next_ = start_ + from / 8;
        if (refill()) drop(static_cast<unsigned>(from % 8));
    }

    std::uint64_t position() const noexcept {
        return static_cast<std::uint64_t>(next_ - start_) * 8 - count_;
    }
    bool past_end() const noexcept { return position() > total_bits_; }

    // False once a bit past the data was taken (or is about to be loaded
    // past the padding).
    bool refill() noexcept {
        if (next_ > end_) [[unlikely]] {
            if (next_ > end_ + 8 || past_end()) return false;
        }
        buffer_ |= load_little_endian(next_) << count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
        return true;
    }
    unsigned peek(unsigned bits) const noexcept { return static_cast<unsigned>(buffer_ & ((std::uint64_t{1} << bits) - 1)); }
    void drop(unsigned bits) noexcept {
        buffer_ >>= bits;
        count_ -= bits;
    }
    unsigned take(unsigned bits) noexcept {
        const unsigned value = peek(bits);
        drop(bits);
        return value;
    }
    // To the next byte's start.
    void align() noexcept { drop(count_ % 8); }
    // The reading goes on at byte `offset` of the data.
    void restart_at(std::size_t offset) noexcept {
        next_ = start_ + offset;
        buffer_ = 0;
        count_ = 0;
    }

private:
    const unsigned char* start_;
    const unsigned char* end_;
    std::uint64_t total_bits_;
    const unsigned char* next_ = nullptr;
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

// A dynamic block's code lengths, after its first three bits: false when
// they break the format. `lengths` holds the literal and length code's,
// then the distance code's.
bool read_code_lengths(BitReader& in, std::uint8_t* lengths, unsigned& litlen_count, unsigned& distance_count) noexcept {
    if (!in.refill()) return false;
    litlen_count = in.take(5) + 257;
    distance_count = in.take(5) + 1;
    const unsigned precode_count = in.take(4) + 4;
    if (litlen_count > 286 || distance_count > 30) return false;
    std::uint8_t precode_lengths[precode_symbols] = {};
    for (unsigned i = 0; i < precode_count; ++i) {
        if (i == 10 && !in.refill()) return false;
        precode_lengths[precode_order[i]] = static_cast<std::uint8_t>(in.take(3));
    }
    Code precode[std::size_t{1} << precode_root];
    if (!build_table(precode_lengths, precode_symbols, CodeKind::precode, precode, precode_root)) return false;
    const unsigned total = litlen_count + distance_count;
    for (unsigned i = 0; i < total;) {
        if (!in.refill()) return false;
        const Code entry = precode[in.peek(precode_root)];
        if (entry.op == op_invalid) return false;
        in.drop(entry.bits);
        const unsigned symbol = entry.value;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        unsigned count = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            repeated = lengths[i - 1];
            count = 3 + in.take(2);
        } else if (symbol == 17) {
            count = 3 + in.take(3);
        } else {
            count = 11 + in.take(7);
        }
        if (i + count > total) return false;
        std::memset(lengths + i, repeated, count);
        i += count;
    }
    return lengths[end_of_block] != 0;
}

template <std::size_t step, class Symbol>
void copy_match(Symbol* to, const Symbol* source, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; i += step) std::memcpy(to + i, source + i, step * sizeof(Symbol));
}

template <class Symbol>
Inflated inflate(DeflateBits data, std::uint64_t from, std::uint64_t stop, Symbol* out, std::size_t room,
                 std::size_t reach) noexcept {
    Inflated done;
    done.end_bit = from;
    BitReader in(data, from);
    Tables dynamic;
    std::size_t produced = 0;
    const auto ended = [&](Inflated::End end) noexcept {
        done.end = end == Inflated::End::corrupt && in.past_end() ? Inflated::End::input_short : end;
        return done;
    };
    for (;;) {
        if (!in.refill()) return ended(Inflated::End::input_short);
        const bool last = in.take(1) != 0;
        const unsigned type = in.take(2);
        if (type == 0) {
            in.align();
            if (!in.refill()) return ended(Inflated::End::input_short);
            const unsigned length = in.take(16);
            if (length != (~in.take(16) & 0xffffU)) return ended(Inflated::End::corrupt);
            const std::uint64_t at = in.position() / 8;
            if (at + length > data.size) return ended(Inflated::End::input_short);
            if (produced + length > room) return ended(Inflated::End::room_short);
            for (unsigned i = 0; i < length; ++i) out[produced + i] = data.bytes[at + i];
            produced += length;
            in.restart_at(static_cast<std::size_t>(at + length));
        } else {
            const Code* litlen = fixed_tables().litlen;
            const Code* distance = fixed_tables().distance;
            if (type == 2) {
                std::uint8_t lengths[286 + 30];
                unsigned litlen_count = 0;
                unsigned distance_count = 0;
                if (!read_code_lengths(in, lengths, litlen_count, distance_count) ||
                    !build_table(lengths, litlen_count, CodeKind::litlen, dynamic.litlen, litlen_root) ||
                    !build_table(lengths + litlen_count, distance_count, CodeKind::distance, dynamic.distance,
                                 distance_root)) {
                    return ended(Inflated::End::corrupt);
                }
                litlen = dynamic.litlen;
                distance = dynamic.distance;
            } else if (type != 1) {
                return ended(Inflated::End::corrupt);
            }
            // One refill gives the bits of a whole symbol: 15 + 5 for a
            // length, 15 + 13 for its distance.
            for (;;) {
                if (!in.refill()) return ended(Inflated::End::input_short);
                Code entry = litlen[in.peek(litlen_root)];
                if ((entry.op & op_link) != 0) {
                    in.drop(litlen_root);
                    entry = litlen[entry.value + in.peek(entry.op & 0x0f)];
                }
                in.drop(entry.bits);
                if ((entry.op & op_literal) != 0) {
                    if (produced >= room) return ended(Inflated::End::room_short);
                    out[produced++] = static_cast<Symbol>(entry.value);
                    continue;
                }
                if (entry.op >= op_invalid) {
                    if ((entry.op & op_end) != 0) break;
                    return ended(Inflated::End::corrupt);
                }
                const std::size_t length = entry.value + in.take(entry.op);
                Code far = distance[in.peek(distance_root)];
                if ((far.op & op_link) != 0) {
                    in.drop(distance_root);
                    far = distance[far.value + in.peek(far.op & 0x0f)];
                }
                in.drop(far.bits);
                if (far.op >= op_invalid) return ended(Inflated::End::corrupt);
                const std::size_t back = far.value + in.take(far.op);
                if (back > produced + reach) return ended(Inflated::End::corrupt);
                if (produced + length > room) return ended(Inflated::End::room_short);
                Symbol* to = out + produced;
                const Symbol* source = to - back;
                // As many at a time as the distance lets one copy take,
                // past the length into the slack (32 at a time: a fifth
                // faster than 8).
                if (back >= 32) {
                    copy_match<32>(to, source, length);
                } else if (back >= 16) {
                    copy_match<16>(to, source, length);
                } else if (back >= 8) {
                    copy_match<8>(to, source, length);
                } else {
                    for (std::size_t i = 0; i < length; ++i) to[i] = source[i];
                }
                produced += length;
            }
        }
        if (in.past_end()) return ended(Inflated::End::input_short);
        done.end_bit = in.position();
        done.produced = produced;
        if (last) return ended(Inflated::End::last_block);
        if (done.end_bit >= stop) return ended(Inflated::End::stopped);
    }
}

// A dynamic block's header at `bit`, its code lengths read and checked
// but no table built.
bool dynamic_header_at(DeflateBits data, std::uint64_t bit) noexcept {
    BitReader in(data, bit + 3);
    std::uint8_t lengths[286 + 30];
    unsigned litlen_count = 0;
    unsigned distance_count = 0;
    if (!read_code_lengths(in, lengths, litlen_count, distance_count) || in.past_end()) return false;
    unsigned counts[most_code_bits + 1];
    unsigned longest = 0;
    return code_allowed(lengths, litlen_count, CodeKind::litlen, counts, longest) &&
           code_allowed(lengths + litlen_count, distance_count, CodeKind::distance, counts, longest);
}

// What a dynamic header's first 13 bits may be (the last block or not,
// the type, the counts of literal and length and of distance codes), and
// the space in the precode that four of its 3-bit lengths take.
struct HeaderTables {
    HeaderTables() noexcept {
        for (unsigned head = 0; head < std::size(may_be_dynamic); ++head) {
            may_be_dynamic[head] = ((head >> 1) & 3) == 2 && ((head >> 3) & 31) <= 29 && ((head >> 8) & 31) <= 29;
        }
        for (unsigned lengths = 0; lengths < std::size(precode_space); ++lengths) {
            unsigned space = 0;
            for (unsigned i = 0; i < 4; ++i) {
                const unsigned length = (lengths >> (3 * i)) & 7;
                if (length != 0) space += 128U >> length;
            }
            precode_space[lengths] = static_cast<std::uint16_t>(space);
        }
    }
    bool may_be_dynamic[1U << 13];
    std::uint16_t precode_space[1U << 12];
};

const HeaderTables& header_tables() noexcept {
    static const HeaderTables tables;
    return tables;
}

// The precode's `count` lengths, the 57 bits after a dynamic header's first
// 17, make a complete code: most random bits overflow it early.
bool precode_complete(std::uint64_t bits, unsigned count, const HeaderTables& tables) noexcept {
    unsigned space = 0;
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) {
        space += tables.precode_space[(bits >> (3 * i)) & 0xfff];
        if (space > 128) return false;
    }
    for (; i < count; ++i) {
        const unsigned length = (bits >> (3 * i)) & 7;
        if (length != 0) space += 128U >> length;
    }
    return space == 128;
}

// A stored block's length and its complement at byte `at`.
bool lengths_agree(DeflateBits data, std::uint64_t at) noexcept {
    if (at + 4 > data.size) return false;
    const unsigned length = data.bytes[at] | (data.bytes[at + 1] << 8);
    const unsigned complement = data.bytes[at + 2] | (data.bytes[at + 3] << 8);
    return length == (~complement & 0xffffU);
}

}  // namespace

Inflated inflate_marked(DeflateBits data, std::uint64_t from, std::uint64_t stop, std::uint16_t* out, std::size_t room,
                        std::size_t reach) noexcept {
    return inflate(data, from, stop, out, room, reach);
}

Inflated inflate_bytes(DeflateBits data, std::uint64_t from, std::uint64_t stop, unsigned char* out, std::size_t room,
                       std::size_t reach) noexcept {
    return inflate(data, from, stop, out, room, reach);
}

std::uint64_t next_block_start(DeflateBits data, std::uint64_t from, std::uint64_t to) noexcept {
    const std::uint64_t total_bits = std::uint64_t{data.size} * 8;
    if (to > total_bits) to = total_bits;
    const HeaderTables& tables = header_tables();
    bool stored_after = lengths_agree(data, from / 8 + 1);
    for (std::uint64_t byte = from / 8; byte * 8 < to; ++byte) {
        const std::uint64_t word = load_little_endian(data.bytes + byte);
        // The bits of the byte where a block that is not the last starts,
        // by its type's two bits: a dynamic one (10) at any, a stored one
        // (00) only where lengths that agree follow.
        std::uint64_t starts = ~word & (~word >> 1) & (word >> 2);
        // A stored block's lengths start at the byte after its 3 bits: the
        // next byte's or the one after (the next byte's next one).
        const bool stored_next = stored_after;
        stored_after = lengths_agree(data, byte + 2);
        if (stored_next || stored_after) starts |= ~word & (~word >> 1) & (~word >> 2);
        starts &= 0xff;
        if (byte == from / 8) starts &= ~std::uint64_t{0} << (from % 8);
        for (; starts != 0; starts &= starts - 1) {
            const auto shift = static_cast<unsigned>(std::countr_zero(starts));
            const std::uint64_t bit = byte * 8 + shift;
            if (bit >= to) return to;
            const unsigned head = static_cast<unsigned>(word >> shift) & 0x1fff;
            if (((head >> 1) & 3) == 0) {
                // The bits that pad a stored block's header to a byte are
                // zeros: every encoder writes them so.
                const unsigned padding = (shift <= 5 ? 8 : 16) - (shift + 3);
                if ((word >> (shift + 3) & ((std::uint64_t{1} << padding) - 1)) == 0 &&
                    (shift <= 5 ? stored_next : stored_after)) {
                    return bit;
                }
                continue;
            }
            if (!tables.may_be_dynamic[head]) continue;
            const unsigned precode_count = static_cast<unsigned>((word >> (shift + 13)) & 15) + 4;
            const std::uint64_t precode_bits = load_little_endian(data.bytes + (bit + 17) / 8) >> ((bit + 17) % 8);
            if (precode_complete(precode_bits, precode_count, tables) && dynamic_header_at(data, bit)) return bit;
        }
    }
    return to;
}

bool same_stored_block(DeflateBits data, std::uint64_t a, std::uint64_t b) noexcept {
    const auto stored_header = [&](std::uint64_t bit) noexcept {
        return bit + 3 <= std::uint64_t{data.size} * 8 &&
               ((load_little_endian(data.bytes + bit / 8) >> (bit % 8)) & 7) == 0;
    };
    return (a + 10) / 8 == (b + 10) / 8 && stored_header(a) && stored_header(b);
}

}  // namespace plovex
