// The .xz container around LZMA2: stream header, blocks (with the ARM
// branch-conversion filter and the block check), index and stream footer,
// all decoded in one call from the whole input into the whole output.
#include "xz/xz_decoder.h"

#include "decompressor/heap.h"
#include "xz/bcj_arm.h"
#include "xz/lzma2_decoder.h"
#include "xz/xz_crc32.h"

namespace {

using namespace xz;

constexpr uint8_t header_magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t footer_magic[2] = {'Y', 'Z'};
constexpr uint32_t stream_header_size = 12;
constexpr uint32_t stream_footer_size = 12;
constexpr uint32_t check_none = 0;
constexpr uint32_t check_crc32 = 1;
constexpr uint64_t filter_arm = 0x07;
constexpr uint64_t filter_lzma2 = 0x21;
constexpr uint32_t lzma2_dictionary_max = 40;
// Span of the block output that the filter and the check go over at once,
// so that the check reads what the filter has just left in the cache.
constexpr size_t filter_span = 16 * 1024;
// Blocks shorter than this are checked byte-wise rather than by building
// the eight tables first.
constexpr size_t wide_check_minimum = 4096;

}  // namespace

// The decoder record: the first of the two heap blocks, the model being the
// second.
struct xz_decoder {
    lzma_work* work;
    lzma2_decoder lzma2;
    // What the blocks seen so far would put in the index: their number, the
    // sums of their sizes and a CRC-32 over their records in order.
    uint64_t block_count;
    uint64_t unpadded_sum;
    uint64_t uncompressed_sum;
    uint32_t record_crc;
};

namespace {

uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool bytes_equal(const uint8_t* a, const uint8_t* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The input and output of one run. out_limit is the output bound.
struct cursor {
    const uint8_t* in;
    const uint8_t* in_end;
    uint8_t* out;
    uint8_t* out_limit;

    size_t available() const { return static_cast<size_t>(in_end - in); }
};

// A variable-length integer: 7 bits a byte, least significant first, the
// top bit set on every byte but the last, at most 9 bytes, no superfluous
// zero byte at the end. Input that ends inside one gives `truncated`.
xz_result read_vli(const uint8_t*& in, const uint8_t* end, xz_result truncated,
                   uint64_t& value) {
    constexpr size_t vli_bytes_max = 9;
    size_t n = 0;
    for (;;) {
        if (in + n == end) return truncated;
        const uint8_t b = in[n++];
        if ((b & 0x80) == 0) {
            if (b == 0 && n > 1) return xz_data_error;
            break;
        }
        if (n == vli_bytes_max) return xz_data_error;
    }
    value = 0;
    for (size_t i = n; i-- > 0;) value = (value << 7) | (in[i] & 0x7F);
    in += n;
    return xz_stream_end;
}

uint32_t hash_record(uint32_t crc, uint64_t unpadded, uint64_t uncompressed) {
    uint8_t record[16];
    for (int i = 0; i < 8; ++i) {
        record[i] = static_cast<uint8_t>(unpadded);
        record[8 + i] = static_cast<uint8_t>(uncompressed);
        unpadded >>= 8;
        uncompressed >>= 8;
    }
    return crc32_update(crc, record, sizeof record);
}

// The stream header: magic, flags and their CRC-32. Sets check_type.
xz_result read_stream_header(cursor& c, const uint8_t*& flags, uint32_t& check_type) {
    const size_t have = c.available();
    const size_t magic_seen = have < sizeof header_magic ? have : sizeof header_magic;
    if (!bytes_equal(c.in, header_magic, magic_seen)) return xz_format_error;
    if (have < stream_header_size) return xz_buffer_error;
    flags = c.in + 6;
    if (crc32_update(0, flags, 2) != load_le32(c.in + 8)) return xz_data_error;
    if (flags[0] != 0 || (flags[1] & 0xF0) != 0) return xz_options_error;
    check_type = flags[1];
    if (check_type != check_none && check_type != check_crc32) return xz_options_error;
    c.in += stream_header_size;
    return xz_stream_end;
}

// What a block header says about its block.
struct block_header {
    uint32_t size;
    bool has_compressed_size;
    bool has_uncompressed_size;
    bool arm_filter;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
};

xz_result read_block_header(cursor& c, block_header& h) {
    h.size = (uint32_t{c.in[0]} + 1) * 4;
    if (c.available() < h.size) return xz_buffer_error;
    const uint8_t* const start = c.in;
    const uint8_t* const crc_at = start + h.size - 4;
    if (crc32_update(0, start, h.size - 4) != load_le32(crc_at)) return xz_data_error;

    const uint32_t flags = start[1];
    if (flags & 0x3C) return xz_options_error;
    const uint32_t filters = (flags & 0x03) + 1;
    h.has_compressed_size = (flags & 0x40) != 0;
    h.has_uncompressed_size = (flags & 0x80) != 0;
    // Fields that run past the header's end make it malformed.
    const uint8_t* p = start + 2;
    xz_result r;
    if (h.has_compressed_size) {
        r = read_vli(p, crc_at, xz_data_error, h.compressed_size);
        if (r != xz_stream_end) return r;
        if (h.compressed_size == 0) return xz_data_error;
    }
    if (h.has_uncompressed_size) {
        r = read_vli(p, crc_at, xz_data_error, h.uncompressed_size);
        if (r != xz_stream_end) return r;
    }
    if (filters > 2) return xz_options_error;
    h.arm_filter = filters == 2;
    for (uint32_t i = 0; i < filters; ++i) {
        uint64_t id, props_size;
        r = read_vli(p, crc_at, xz_data_error, id);
        if (r != xz_stream_end) return r;
        r = read_vli(p, crc_at, xz_data_error, props_size);
        if (r != xz_stream_end) return r;
        if (props_size > static_cast<uint64_t>(crc_at - p)) return xz_data_error;
        const bool last = i + 1 == filters;
        if (!last) {
            // ARM conversion from offset 0 only: a start-offset property is
            // not supported.
            if (id != filter_arm || props_size != 0) return xz_options_error;
        } else {
            if (id != filter_lzma2 || props_size != 1) return xz_options_error;
            if (p[0] > lzma2_dictionary_max) return xz_options_error;
        }
        p += props_size;
    }
    // Header padding: zero bytes up to the CRC-32.
    for (; p < crc_at; ++p)
        if (*p != 0) return xz_options_error;
    c.in += h.size;
    return xz_stream_end;
}

// Undoes the ARM filter over the block's output and computes its CRC-32,
// span by span. The model is no longer needed, so its memory holds the
// tables of the wide CRC-32.
uint32_t finish_block_output(lzma_work& work, uint8_t* data, size_t length, bool arm_filter,
                             bool check) {
    const bool wide = check && length >= wide_check_minimum;
    if (wide) crc32_build_wide(work.crc);
    uint32_t crc = 0;
    for (size_t done = 0; done < length;) {
        size_t n = length - done;
        if (n > filter_span) n = filter_span;
        uint8_t* span = data + done;
        // done is a multiple of filter_span, hence of 4, as the filter needs.
        const auto at = static_cast<uint32_t>(done);
        if (arm_filter && wide) {
            crc = bcj_arm_decode_crc32(work.crc, crc, span, n, at);
        } else {
            if (arm_filter) bcj_arm_decode(span, n, at);
            if (check)
                crc = wide ? crc32_update_wide(work.crc, crc, span, n)
                           : crc32_update(crc, span, n);
        }
        done += n;
    }
    return crc;
}

xz_result decode_block(xz_decoder& s, cursor& c, uint32_t check_type) {
    block_header h;
    xz_result r = read_block_header(c, h);
    if (r != xz_stream_end) return r;

    const uint8_t* const data_start = c.in;
    uint8_t* const out_start = c.out;
    lzma2_start(s.lzma2);
    r = lzma2_decode(s.lzma2, *s.work, c.in, c.in_end, c.out, c.out_limit);
    if (r != xz_stream_end) return r;

    const uint64_t compressed = static_cast<uint64_t>(c.in - data_start);
    const uint64_t uncompressed = static_cast<uint64_t>(c.out - out_start);
    if (h.has_compressed_size && h.compressed_size != compressed) return xz_data_error;
    if (h.has_uncompressed_size && h.uncompressed_size != uncompressed) return xz_data_error;

    // Block padding: zero bytes up to a multiple of four.
    for (uint64_t n = compressed; (n & 3) != 0; ++n) {
        if (c.in == c.in_end) return xz_buffer_error;
        if (*c.in++ != 0) return xz_data_error;
    }

    const bool check = check_type == check_crc32;
    const uint32_t check_size = check ? 4 : 0;
    if (c.available() < check_size) return xz_buffer_error;
    if (check || h.arm_filter) {
        const uint32_t crc = finish_block_output(*s.work, out_start,
                                                 static_cast<size_t>(uncompressed),
                                                 h.arm_filter, check);
        if (check && crc != load_le32(c.in)) return xz_data_error;
    }
    c.in += check_size;

    const uint64_t unpadded = h.size + compressed + check_size;
    ++s.block_count;
    s.unpadded_sum += unpadded;
    s.uncompressed_sum += uncompressed;
    s.record_crc = hash_record(s.record_crc, unpadded, uncompressed);
    return xz_stream_end;
}

// The index: its records must be those of the blocks, in order. Sets
// index_size for the footer's backward size.
xz_result read_index(const xz_decoder& s, cursor& c, uint64_t& index_size) {
    const uint8_t* const start = c.in;
    const uint8_t* p = c.in + 1;  // past the index indicator 0x00
    uint64_t count;
    xz_result r = read_vli(p, c.in_end, xz_buffer_error, count);
    if (r != xz_stream_end) return r;
    if (count != s.block_count) return xz_data_error;
    uint64_t unpadded_sum = 0, uncompressed_sum = 0;
    uint32_t record_crc = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t unpadded, uncompressed;
        r = read_vli(p, c.in_end, xz_buffer_error, unpadded);
        if (r != xz_stream_end) return r;
        r = read_vli(p, c.in_end, xz_buffer_error, uncompressed);
        if (r != xz_stream_end) return r;
        unpadded_sum += unpadded;
        uncompressed_sum += uncompressed;
        record_crc = hash_record(record_crc, unpadded, uncompressed);
    }
    while (((p - start) & 3) != 0) {
        if (p == c.in_end) return xz_buffer_error;
        if (*p++ != 0) return xz_data_error;
    }
    if (static_cast<size_t>(c.in_end - p) < 4) return xz_buffer_error;
    if (crc32_update(0, start, static_cast<size_t>(p - start)) != load_le32(p))
        return xz_data_error;
    if (unpadded_sum != s.unpadded_sum || uncompressed_sum != s.uncompressed_sum ||
        record_crc != s.record_crc)
        return xz_data_error;
    p += 4;
    index_size = static_cast<uint64_t>(p - start);
    c.in = p;
    return xz_stream_end;
}

xz_result read_stream_footer(cursor& c, const uint8_t* header_flags, uint64_t index_size) {
    if (c.available() < stream_footer_size) return xz_buffer_error;
    const uint8_t* f = c.in;
    if (!bytes_equal(f + 10, footer_magic, 2)) return xz_data_error;
    if (crc32_update(0, f + 4, 6) != load_le32(f)) return xz_data_error;
    const uint64_t backward_size = (uint64_t{load_le32(f + 4)} + 1) * 4;
    if (backward_size != index_size) return xz_data_error;
    if (!bytes_equal(f + 8, header_flags, 2)) return xz_data_error;
    c.in += stream_footer_size;
    return xz_stream_end;
}

xz_result decode_stream(xz_decoder& s, cursor& c) {
    const uint8_t* flags;
    uint32_t check_type;
    xz_result r = read_stream_header(c, flags, check_type);
    if (r != xz_stream_end) return r;
    s.block_count = 0;
    s.unpadded_sum = 0;
    s.uncompressed_sum = 0;
    s.record_crc = 0;
    for (;;) {
        if (c.in == c.in_end) return xz_buffer_error;
        if (*c.in == 0) break;  // the index indicator
        r = decode_block(s, c, check_type);
        if (r != xz_stream_end) return r;
    }
    uint64_t index_size;
    r = read_index(s, c, index_size);
    if (r != xz_stream_end) return r;
    return read_stream_footer(c, flags, index_size);
}

}  // namespace

extern "C" {

xz_decoder* xz_decoder_init(uint32_t mode, uint32_t) {
    if (mode != xz_single_call) return nullptr;
    auto* s = static_cast<xz_decoder*>(heap_alloc(sizeof(xz_decoder)));
    if (s == nullptr) return nullptr;
    auto* work = static_cast<lzma_work*>(heap_alloc(sizeof(lzma_work)));
    if (work == nullptr) {
        heap_free(s);
        return nullptr;
    }
    s->work = work;
    lzma2_start(s->lzma2);
    s->block_count = 0;
    s->unpadded_sum = 0;
    s->uncompressed_sum = 0;
    s->record_crc = 0;
    return s;
}

xz_result xz_decoder_run(xz_decoder* s, xz_stream_buffers* b) {
    // Positions beyond their lengths leave nothing to read or room to write.
    const size_t in_pos = b->input_position < b->input_length ? b->input_position : b->input_length;
    const size_t out_pos =
        b->output_position < b->output_length ? b->output_position : b->output_length;
    // An output length of all ones means no bound: stop at the top of the
    // address space rather than wrap round it.
    uint8_t* const out = b->output + out_pos;
    size_t room = b->output_length - out_pos;
    const size_t room_max = static_cast<size_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(out));
    if (room > room_max) room = room_max;

    cursor c{b->input + in_pos, b->input + b->input_length, out, out + room};
    const xz_result r = decode_stream(*s, c);
    b->input_position = static_cast<size_t>(c.in - b->input);
    b->output_position = static_cast<size_t>(c.out - b->output);
    return r;
}

void xz_decoder_end(xz_decoder* s) {
    if (s == nullptr) return;
    heap_free(s->work);
    heap_free(s);
}

}  // extern "C"
