// Streams for the XZ decoder's tests: made by liblzma's encoder, or laid out
// by hand around raw LZMA2 data where a test needs a stream that no encoder
// writes.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xz_test {

using bytes = std::vector<uint8_t>;

struct encoding {
    uint32_t preset = 6;
    bool extreme = false;
    int lc = -1, lp = -1, pb = -1;  // -1: the preset's
    uint32_t dictionary = 0;        // 0: the preset's
    bool arm = false;
    lzma_check check = LZMA_CHECK_CRC32;
    uint64_t block_size = 0;  // 0: one block
};

bytes encode(const bytes& data, const encoding& e);

// Raw LZMA2 data (chunks and end marker) of data.
bytes encode_raw_lzma2(const bytes& data, uint32_t preset = 6);

// One block of a hand-laid stream.
struct raw_block {
    bytes lzma2;        // the block's compressed data
    bytes plain;        // what it decodes to (for the check and the index)
    bool arm = false;   // list the ARM filter before LZMA2
    bool declare_sizes = false;
    uint64_t declared_compressed = 0;    // 0: the real size
    uint64_t declared_uncompressed = 0;  // 0: the real size
};

struct stream_layout {
    uint8_t check = 1;  // check ID; 0 or 1
    std::vector<raw_block> blocks;
    // Index records differing from the blocks: added to the real
    // uncompressed size of the first record.
    int64_t index_uncompressed_delta = 0;
};

bytes lay_out_stream(const stream_layout& layout);

uint32_t crc32(const uint8_t* data, size_t length);
// Rewrites the CRC-32 at data[at] over data[from, at).
void fix_crc32(bytes& data, size_t from, size_t at);

// Where the structures of a stream lie.
struct stream_map {
    size_t block_header;       // offset of the first block header
    size_t block_header_size;  // its size
    size_t index;              // offset of the index
    size_t footer;             // offset of the stream footer
};
stream_map map_stream(const bytes& stream);

}  // namespace xz_test
