// LZMA2 decoding straight into the output: the output written since the
// last dictionary reset is the dictionary, so matches are copied from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xz/xz_crc32.h"
#include "xz/xz_decoder.h"

namespace xz {

// Probabilities of the LZMA model, as offsets into one array of 11-bit
// counters. The literal coders come last; a stream uses 1 << (lc + lp) of
// them, and LZMA2 allows lc + lp of at most 4.
namespace lzma_prob {
inline constexpr uint32_t states = 12;
inline constexpr uint32_t pos_states_max = 16;
inline constexpr uint32_t is_match = 0;
inline constexpr uint32_t is_rep = is_match + states * pos_states_max;
inline constexpr uint32_t is_rep0 = is_rep + states;
inline constexpr uint32_t is_rep1 = is_rep0 + states;
inline constexpr uint32_t is_rep2 = is_rep1 + states;
inline constexpr uint32_t is_rep0_long = is_rep2 + states;
inline constexpr uint32_t dist_slot = is_rep0_long + states * pos_states_max;
inline constexpr uint32_t dist_special = dist_slot + 4 * 64;
inline constexpr uint32_t align = dist_special + 114;
// A length coder: two choice bits, eight low and eight middle three-bit
// trees (one per position state), one eight-bit tree for long lengths.
inline constexpr uint32_t len_choice = 0;
inline constexpr uint32_t len_choice2 = 1;
inline constexpr uint32_t len_low = 2;
inline constexpr uint32_t len_mid = len_low + pos_states_max * 8;
inline constexpr uint32_t len_high = len_mid + pos_states_max * 8;
inline constexpr uint32_t len_size = len_high + 256;
inline constexpr uint32_t match_len = align + 16;
inline constexpr uint32_t rep_len = match_len + len_size;
inline constexpr uint32_t literal = rep_len + len_size;
inline constexpr uint32_t literal_size = 0x300;
inline constexpr uint32_t literal_coders_max = 16;
inline constexpr uint32_t count = literal + literal_size * literal_coders_max;
}  // namespace lzma_prob

static_assert(lzma_prob::literal == 1846);

// Working memory that is either the model of the block being decoded or,
// once its LZMA2 data has ended, the tables of the block check.
union lzma_work {
    uint16_t probs[lzma_prob::count];
    crc32_wide_tables crc;
};
static_assert(sizeof(lzma_work) == 28268);

// What persists from one LZMA2 chunk to the next within a block.
struct lzma2_decoder {
    uint8_t* dictionary_start;  // output position of the last dictionary reset
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;
    uint32_t lc;
    uint32_t lp;
    uint32_t literal_pos_mask;
    uint32_t pos_mask;
    bool need_dictionary_reset;
    bool need_properties;
};

// Prepares for the LZMA2 data of a new block.
void lzma2_start(lzma2_decoder& decoder);

// Decodes LZMA2 chunks from in up to its end marker, writing at out but
// never at or beyond out_limit. On xz_stream_end in and out point past the
// end marker and past the block's output. Input that ends inside the data
// is a buffer error, so is output that would pass out_limit; anything
// malformed is a data error, impossible properties an options error.
xz_result lzma2_decode(lzma2_decoder& decoder, lzma_work& work, const uint8_t*& in,
                       const uint8_t* in_end, uint8_t*& out, uint8_t* out_limit);

}  // namespace xz
