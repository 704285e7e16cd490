#include "xz/lzma2_decoder.h"

#ifdef QUARN_IMAGE
#include "runtime/string.h"
#else
#include <cstring>
#endif

// Where unaligned 8-byte loads and stores are cheap, matches are copied
// eight bytes at a time; elsewhere (ARMv4) byte by byte. Host tests also
// build the decoder with both choices set to 0, as the image has them.
#ifndef XZ_WIDE_COPY
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
    defined(__ARM_FEATURE_UNALIGNED)
#define XZ_WIDE_COPY 1
#else
#define XZ_WIDE_COPY 0
#endif
#endif

// On x86 a mispredicted branch costs far more than the few instructions of
// computing both outcomes of a bit, and the bits in trees are close to
// random: there they are decoded without branching on them, and each tree
// level's two counters are loaded before the bit that picks one is known.
// On ARM (the image) both paths stay short branches, fewer instructions.
#ifndef XZ_SELECT_BITS
#if defined(__x86_64__) || defined(__i386__)
#define XZ_SELECT_BITS 1
#else
#define XZ_SELECT_BITS 0
#endif
#endif

#define XZ_INLINE [[gnu::always_inline]] inline

namespace xz {

namespace {

namespace p = lzma_prob;

constexpr uint32_t prob_bits = 11;
constexpr uint32_t prob_one = 1u << prob_bits;
constexpr uint32_t prob_init = prob_one / 2;
constexpr uint32_t move_bits = 5;
constexpr uint32_t range_top = 1u << 24;
constexpr uint32_t literal_states = 7;  // states below this one follow a literal
constexpr uint32_t end_marker = 0xFFFFFFFF;

// The range decoder of one LZMA chunk. Every byte it takes lies inside the
// chunk: reading past the chunk's end yields zeros and marks the chunk bad,
// which the caller reports once the chunk's output is complete.
//
// Each bit costs a handful of instructions, and the boot spends most of its
// time here: the probability is updated on each of the two paths rather
// than merged, so that the compiler keeps both paths short and the 16-bit
// counter needs no masking.
struct range_decoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* in;
    const uint8_t* in_end;
    bool overrun;

    XZ_INLINE void normalize() {
        if (range < range_top) {
            range <<= 8;
            uint32_t next = 0;
            if (in != in_end) [[likely]]
                next = *in++;
            else
                overrun = true;
            code = (code << 8) | next;
        }
    }

    XZ_INLINE bool bit(uint16_t* prob) {
        const uint32_t p = *prob;
        const uint32_t bound = (range >> prob_bits) * p;
        bool b;
        if (code < bound) {
            range = bound;
            *prob = static_cast<uint16_t>(p + ((prob_one - p) >> move_bits));
            b = false;
        } else {
            range -= bound;
            code -= bound;
            *prob = static_cast<uint16_t>(p - (p >> move_bits));
            b = true;
        }
        normalize();
        return b;
    }

#if XZ_SELECT_BITS
    // One bit of the counter p that lies at prob, without branching on the
    // bit: both outcomes are computed and one selected. For a 0 the counter
    // gains (prob_one - p) >> move_bits, which is what the arithmetic shift
    // of p - (prob_one - 31) takes away, rounded towards minus infinity.
    XZ_INLINE uint32_t decide(uint16_t* prob, uint32_t p) {
        const uint32_t bound = (range >> prob_bits) * p;
        const uint32_t b = code >= bound;
        range = b ? range - bound : bound;
        code = b ? code - bound : code;
        const int32_t toward = static_cast<int32_t>(p) - (b ? 0 : int32_t{prob_one - 31});
        *prob = static_cast<uint16_t>(p - static_cast<uint32_t>(toward >> move_bits));
        normalize();
        return b;
    }
#endif

    // One step down a tree: the node doubles and takes the bit.
    XZ_INLINE void step(uint16_t* probs, uint32_t& node) {
        uint16_t* const prob = probs + node;
        const uint32_t p = *prob;
        const uint32_t bound = (range >> prob_bits) * p;
        if (code < bound) {
            range = bound;
            *prob = static_cast<uint16_t>(p + ((prob_one - p) >> move_bits));
            node <<= 1;
        } else {
            range -= bound;
            code -= bound;
            *prob = static_cast<uint16_t>(p - (p >> move_bits));
            node = (node << 1) + 1;
        }
        normalize();
    }

#if XZ_SELECT_BITS
    // A whole tree of `bits` levels, each level's two counters loaded
    // before the bit that chooses between them is known, so that the load
    // is off the chain of dependent steps. Returns the node as tree() does
    // and, in reverse, the bits least significant first (the reverse trees).
    XZ_INLINE uint32_t tree_ahead(uint16_t* probs, uint32_t bits, uint32_t& reverse) {
        uint32_t node = 1;
        uint32_t p = probs[1];
        reverse = 0;
#pragma GCC unroll 8
        for (uint32_t i = 0; i < bits; ++i) {
            uint32_t p0 = 0, p1 = 0;
            if (i + 1 < bits) {
                p0 = probs[2 * node];
                p1 = probs[2 * node + 1];
            }
            const uint32_t b = decide(probs + node, p);
            node = (node << 1) + b;
            reverse |= b << i;
            p = b ? p1 : p0;
        }
        return node;
    }

    XZ_INLINE uint32_t tree_ahead(uint16_t* probs, uint32_t bits) {
        uint32_t reverse;
        return tree_ahead(probs, bits, reverse);
    }

    // A literal after a match (see decode_chunk) in eight steps: offset is
    // 0x100 while every bit so far equals the match byte's, 0 from the
    // first that differs. Each level's two counters are loaded ahead as in
    // tree_ahead.
    XZ_INLINE uint32_t matched_ahead(uint16_t* lit, uint32_t match_byte) {
        uint32_t symbol = 1;
        uint32_t offset = 0x100;
        match_byte <<= 1;
        uint32_t match_bit = match_byte & offset;
        uint32_t p = lit[offset + match_bit + symbol];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            // The next level's offset after a 0 and after a 1.
            const uint32_t offset0 = offset & ~match_bit;
            const uint32_t offset1 = offset & match_bit;
            const uint32_t next_byte = match_byte << 1;
            uint32_t p0 = 0, p1 = 0;
            if (i < 7) {
                p0 = lit[offset0 + (next_byte & offset0) + 2 * symbol];
                p1 = lit[offset1 + (next_byte & offset1) + 2 * symbol + 1];
            }
            const uint32_t b = decide(lit + offset + match_bit + symbol, p);
            symbol = (symbol << 1) + b;
            offset = b ? offset1 : offset0;
            match_byte = next_byte;
            match_bit = match_byte & offset;
            p = b ? p1 : p0;
        }
        return symbol;
    }
#endif

    // A tree of `bits` levels, most significant bit first; returns the
    // symbol with the leading 1 still set.
    XZ_INLINE uint32_t tree(uint16_t* probs, uint32_t bits) {
        uint32_t symbol = 1;
        for (uint32_t i = 0; i < bits; ++i) step(probs, symbol);
        return symbol;
    }

    // A tree read least significant bit first.
    XZ_INLINE uint32_t reverse_tree(uint16_t* probs, uint32_t bits) {
        uint32_t node = 1;
        uint32_t symbol = 0;
        for (uint32_t i = 0; i < bits; ++i) {
            const uint32_t before = node;
            step(probs, node);
            symbol |= (node - 2 * before) << i;
        }
        return symbol;
    }

    // Bits of probability one half.
    XZ_INLINE uint32_t direct(uint32_t bits) {
        uint32_t value = 0;
        do {
            range >>= 1;
            if (code >= range) {
                code -= range;
                value = (value << 1) + 1;
            } else {
                value <<= 1;
            }
            normalize();
        } while (--bits != 0);
        return value;
    }
};

// The three steps of a low or middle length, in a row.
XZ_INLINE uint32_t short_length(range_decoder& rc, uint16_t* tree) {
#if XZ_SELECT_BITS
    return rc.tree_ahead(tree, 3) - 8;
#else
    uint32_t node = 1;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) rc.step(tree, node);
    return node - 8;
#endif
}

XZ_INLINE uint32_t decode_length(range_decoder& rc, uint16_t* coder, uint32_t pos_state) {
    if (!rc.bit(coder + p::len_choice))
        return short_length(rc, coder + p::len_low + pos_state * 8) + 2;
    if (!rc.bit(coder + p::len_choice2))
        return short_length(rc, coder + p::len_mid + pos_state * 8) + 10;
#if XZ_SELECT_BITS
    return rc.tree_ahead(coder + p::len_high, 8) - 256 + 18;
#else
    return rc.tree(coder + p::len_high, 8) - 256 + 18;
#endif
}

XZ_INLINE uint32_t decode_distance(range_decoder& rc, uint16_t* probs, uint32_t length) {
    const uint32_t len_state = length < 5 ? length - 2 : 3;
    // Every match reads a slot: its six steps are laid out in a row.
    uint16_t* const slots = probs + p::dist_slot + len_state * 64;
    uint32_t slot = 1;
#if XZ_SELECT_BITS
    slot = rc.tree_ahead(slots, 6);
#else
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) rc.step(slots, slot);
#endif
    slot -= 64;
    if (slot < 4) return slot;
    const uint32_t direct_bits = (slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << direct_bits;
    if (slot < 14) {
#if XZ_SELECT_BITS
        uint32_t reverse;
        rc.tree_ahead(probs + p::dist_special + distance - slot - 1, direct_bits, reverse);
        return distance + reverse;
#else
        return distance + rc.reverse_tree(probs + p::dist_special + distance - slot - 1,
                                          direct_bits);
#endif
    }
    distance += rc.direct(direct_bits - 4) << 4;
    // The four align bits, least significant first, in a row.
    uint16_t* const align = probs + p::align;
#if XZ_SELECT_BITS
    uint32_t reverse;
    rc.tree_ahead(align, 4, reverse);
    return distance + reverse;
#else
    uint32_t node = 1;
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t before = node;
        rc.step(align, node);
        distance += (node - 2 * before) << i;
    }
    return distance;
#endif
}

// Copies length (at least 2) bytes from distance + 1 bytes back. There is
// room for them before out_limit; the wide copies may write up to 15 bytes
// beyond them, so they run only when that slack lies before out_limit too.
XZ_INLINE uint8_t* copy_match(uint8_t* out, uint32_t distance, uint32_t length,
                              const uint8_t* out_limit) {
    const uint8_t* src = out - (size_t{distance} + 1);
    uint8_t* const end = out + length;
#if XZ_WIDE_COPY
    if (distance >= 15 && static_cast<size_t>(out_limit - out) >= size_t{length} + 16) {
        // Most matches are short: their first sixteen bytes go at once.
        uint64_t first[2];
        memcpy(first, src, 16);
        memcpy(out, first, 16);
        src += 16;
        out += 16;
        while (out < end) {
            uint64_t chunk;
            memcpy(&chunk, src, 8);
            memcpy(out, &chunk, 8);
            src += 8;
            out += 8;
        }
        return end;
    }
    if (distance >= 7 && static_cast<size_t>(out_limit - out) >= size_t{length} + 8) {
        do {
            uint64_t chunk;
            memcpy(&chunk, src, 8);
            memcpy(out, &chunk, 8);
            src += 8;
            out += 8;
        } while (out < end);
        return end;
    }
    if (distance == 0) {
        memset(out, *src, length);
        return end;
    }
#else
    (void)out_limit;
#endif
    // Byte by byte, each stored before the next is read (the source may
    // overlap the bytes being written): first length % 4 of them, then four
    // at a time.
    switch (length & 3) {
    case 3:
        *out++ = *src++;
        [[fallthrough]];
    case 2:
        *out++ = *src++;
        [[fallthrough]];
    case 1:
        *out++ = *src++;
        [[fallthrough]];
    default:
        break;
    }
    while (out < end) {
        *out++ = *src++;
        *out++ = *src++;
        *out++ = *src++;
        *out++ = *src++;
    }
    return end;
}

// Decodes one LZMA chunk: exactly out_end - out bytes of output from exactly
// in_end - in bytes of input.
xz_result decode_chunk(lzma2_decoder& d, uint16_t* probs, const uint8_t* in,
                       const uint8_t* in_end, uint8_t* out, uint8_t* const out_end,
                       const uint8_t* out_limit) {
    range_decoder rc{0xFFFFFFFF, 0, in, in_end, false};
    // The first byte is always 0; the next four start the code.
    if (in_end - in < 5 || in[0] != 0) return xz_data_error;
    rc.code = uint32_t{in[1]} << 24 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 8 | in[4];
    rc.in = in + 5;

    uint8_t* const dict = d.dictionary_start;
    uint32_t state = d.state;
    uint32_t rep0 = d.rep0, rep1 = d.rep1, rep2 = d.rep2, rep3 = d.rep3;
    const uint32_t lc = d.lc;
    const uint32_t literal_pos_mask = d.literal_pos_mask;
    const uint32_t pos_mask = d.pos_mask;
    xz_result result = xz_stream_end;

    while (out < out_end) {
        const size_t pos = static_cast<size_t>(out - dict);
        const uint32_t pos_state = static_cast<uint32_t>(pos) & pos_mask;

        if (!rc.bit(probs + p::is_match + state * p::pos_states_max + pos_state)) {
            const uint32_t prev = pos != 0 ? out[-1] : 0;
            const uint32_t coder =
                ((static_cast<uint32_t>(pos) & literal_pos_mask) << lc) + (prev >> (8 - lc));
            uint16_t* const lit = probs + p::literal + coder * p::literal_size;
            uint32_t symbol = 1;
            if (state < literal_states) {
                state = state < 4 ? 0 : state - 3;
#if XZ_SELECT_BITS
                symbol = rc.tree_ahead(lit, 8);
#else
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i) rc.step(lit, symbol);
#endif
            } else {
                // After a match the byte at rep0 predicts this one, through
                // the second half of the coder, until the first bit that
                // differs from it; the rest is a plain literal's.
                uint32_t match_byte = *(out - 1 - rep0);
                state = state < 10 ? state - 3 : state - 6;
#if XZ_SELECT_BITS
                symbol = rc.matched_ahead(lit, match_byte);
#else
                do {
                    match_byte <<= 1;
                    const uint32_t match_bit = match_byte & 0x100;
                    const uint32_t before = symbol;
                    rc.step(lit + 0x100 + match_bit, symbol);
                    if (((symbol - 2 * before) << 8) != match_bit) break;
                } while (symbol < 0x100);
                while (symbol < 0x100) rc.step(lit, symbol);
#endif
            }
            *out++ = static_cast<uint8_t>(symbol);
            continue;
        }

        uint32_t length;
        if (!rc.bit(probs + p::is_rep + state)) {
            length = decode_length(rc, probs + p::match_len, pos_state);
            state = state < literal_states ? 7 : 10;
            const uint32_t distance = decode_distance(rc, probs, length);
            if (distance == end_marker) {
                // LZMA2 chunks carry their size; an end marker is invalid.
                result = xz_data_error;
                break;
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
        } else {
            if (!rc.bit(probs + p::is_rep0 + state)) {
                if (!rc.bit(probs + p::is_rep0_long + state * p::pos_states_max + pos_state)) {
                    // One byte from rep0.
                    if (rep0 >= pos) {
                        result = xz_data_error;
                        break;
                    }
                    state = state < literal_states ? 9 : 11;
                    *out = *(out - 1 - rep0);
                    ++out;
                    continue;
                }
            } else {
                uint32_t distance;
                if (!rc.bit(probs + p::is_rep1 + state)) {
                    distance = rep1;
                } else {
                    if (!rc.bit(probs + p::is_rep2 + state)) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = decode_length(rc, probs + p::rep_len, pos_state);
            state = state < literal_states ? 8 : 11;
        }

        // The match must lie inside the data decoded since the dictionary
        // reset and end inside this chunk.
        if (rep0 >= pos || length > static_cast<size_t>(out_end - out)) {
            result = xz_data_error;
            break;
        }
        out = copy_match(out, rep0, length, out_limit);
    }

    d.state = state;
    d.rep0 = rep0;
    d.rep1 = rep1;
    d.rep2 = rep2;
    d.rep3 = rep3;
    if (result != xz_stream_end) return result;
    // A chunk ends exactly where its range coder was flushed.
    if (rc.overrun || rc.in != in_end || rc.code != 0) return xz_data_error;
    return xz_stream_end;
}

void reset_state(lzma2_decoder& d, lzma_work& work) {
    const uint32_t used = p::literal + (p::literal_size << (d.lc + d.lp));
    for (uint32_t i = 0; i < used; ++i) work.probs[i] = prob_init;
    d.state = 0;
    d.rep0 = d.rep1 = d.rep2 = d.rep3 = 0;
}

// Reads lc, lp and pb from a properties byte ((pb * 5 + lp) * 9 + lc).
bool set_properties(lzma2_decoder& d, uint32_t byte) {
    if (byte >= 9 * 5 * 5) return false;
    uint32_t pb = 0;
    while (byte >= 45) {
        byte -= 45;
        ++pb;
    }
    uint32_t lp = 0;
    while (byte >= 9) {
        byte -= 9;
        ++lp;
    }
    const uint32_t lc = byte;
    if (lc + lp > 4) return false;
    d.lc = lc;
    d.lp = lp;
    d.literal_pos_mask = (1u << lp) - 1;
    d.pos_mask = (1u << pb) - 1;
    return true;
}

}  // namespace

void lzma2_start(lzma2_decoder& decoder) {
    decoder.dictionary_start = nullptr;
    decoder.state = 0;
    decoder.rep0 = decoder.rep1 = decoder.rep2 = decoder.rep3 = 0;
    decoder.lc = 0;
    decoder.lp = 0;
    decoder.literal_pos_mask = 0;
    decoder.pos_mask = 0;
    decoder.need_dictionary_reset = true;
    decoder.need_properties = true;
}

xz_result lzma2_decode(lzma2_decoder& d, lzma_work& work, const uint8_t*& in_ref,
                       const uint8_t* in_end, uint8_t*& out_ref, uint8_t* out_limit) {
    const uint8_t* in = in_ref;
    uint8_t* out = out_ref;
    xz_result result;
    for (;;) {
        if (in == in_end) {
            result = xz_buffer_error;
            break;
        }
        const uint32_t control = *in;
        if (control == 0) {
            ++in;
            result = xz_stream_end;
            break;
        }
        // 0x01 and 0x02 are uncompressed chunks, 0x80 and above LZMA
        // chunks; bits 5 and 6 of these say what they reset.
        if (control >= 0x03 && control < 0x80) {
            result = xz_data_error;
            break;
        }
        const bool lzma = control >= 0x80;
        const size_t header = lzma ? (control >= 0xC0 ? 6 : 5) : 3;
        if (static_cast<size_t>(in_end - in) < header) {
            result = xz_buffer_error;
            break;
        }
        if (control == 0x01 || control >= 0xE0) {
            d.dictionary_start = out;
            d.need_dictionary_reset = false;
            // After a dictionary reset by an uncompressed chunk the next
            // LZMA chunk sets new properties.
            if (control == 0x01) d.need_properties = true;
        } else if (d.need_dictionary_reset) {
            result = xz_data_error;
            break;
        }

        size_t unpacked = (size_t{in[1]} << 8 | in[2]) + 1;
        size_t packed = unpacked;
        if (lzma) {
            unpacked += size_t{control & 0x1F} << 16;
            packed = (size_t{in[3]} << 8 | in[4]) + 1;
            if (control >= 0xC0) {
                if (!set_properties(d, in[5])) {
                    result = xz_options_error;
                    break;
                }
                d.need_properties = false;
            } else if (d.need_properties) {
                result = xz_data_error;
                break;
            }
            if (control >= 0xA0) reset_state(d, work);
        }
        in += header;
        if (static_cast<size_t>(in_end - in) < packed ||
            static_cast<size_t>(out_limit - out) < unpacked) {
            result = xz_buffer_error;
            break;
        }
        if (!lzma) {
            memcpy(out, in, unpacked);
            in += unpacked;
            out += unpacked;
            continue;
        }
        result = decode_chunk(d, work.probs, in, in + packed, out, out + unpacked, out_limit);
        if (result != xz_stream_end) break;
        in += packed;
        out += unpacked;
    }
    in_ref = in;
    out_ref = out;
    return result;
}

}  // namespace xz
