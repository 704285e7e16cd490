/*
 * Builds whole XZ streams in memory by two routes. encode hands liblzma a filter chain and lets
 * run_encoder collect the result, while lay_out_stream appends header, blocks, index and footer to
 * one vector. Order matters there, as padding, sizes and the header and index checksums come from
 * what is already appended. map_stream and fix_crc32 help a test alter a finished stream and make
 * its checksum match again.
 */
#include "tests/host/xz_streams.h"

#include <stdexcept>

namespace xz_test {

namespace {

void check_ok(lzma_ret r, const char* what) {
    if (r != LZMA_OK && r != LZMA_STREAM_END)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(r));
}

bytes run_encoder(lzma_stream& s, const bytes& data) {
    bytes out(data.size() + data.size() / 2 + 4096);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret r;
    while ((r = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {
        // A full buffer only means more room is needed. Since resize may move the storage,
        // next_out is set again from the new data(), at the old end.
        if (s.avail_out == 0) {
            const size_t used = out.size();
            out.resize(used * 2);
            s.next_out = out.data() + used;
            s.avail_out = out.size() - used;
        }
    }
    check_ok(r, "lzma_code");
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// Writes seven bits per byte, lowest first, with the high bit set on each byte but the last: 300
// becomes 0xAC 0x02.
void put_vli(bytes& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void put_le32(bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void pad4(bytes& out, size_t from) {
    while ((out.size() - from) % 4) out.push_back(0);
}

}  // namespace

bytes encode(const bytes& data, const encoding& e) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, e.preset | (e.extreme ? LZMA_PRESET_EXTREME : 0)))
        throw std::runtime_error("bad preset");
    if (e.lc >= 0) opt.lc = e.lc;
    if (e.lp >= 0) opt.lp = e.lp;
    if (e.pb >= 0) opt.pb = e.pb;
    if (e.dictionary) opt.dict_size = e.dictionary;
    lzma_filter filters[3];
    int n = 0;
    if (e.arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
    filters[n++] = {LZMA_FILTER_LZMA2, &opt};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    lzma_stream s = LZMA_STREAM_INIT;
    // The multithreaded encoder is used for its splitting into blocks, so one thread is enough;
    // the plain encoder writes a single block.
    if (e.block_size) {
        lzma_mt mt{};
        mt.threads = 1;
        mt.block_size = e.block_size;
        mt.filters = filters;
        mt.check = e.check;
        check_ok(lzma_stream_encoder_mt(&s, &mt), "lzma_stream_encoder_mt");
    } else {
        check_ok(lzma_stream_encoder(&s, filters, e.check), "lzma_stream_encoder");
    }
    return run_encoder(s, data);
}

bytes encode_raw_lzma2(const bytes& data, uint32_t preset) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, preset);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    check_ok(lzma_raw_encoder(&s, filters), "lzma_raw_encoder");
    return run_encoder(s, data);
}

uint32_t crc32(const uint8_t* data, size_t length) { return lzma_crc32(data, length, 0); }

// at is both the end of the covered range and the place of the checksum.
void fix_crc32(bytes& data, size_t from, size_t at) {
    const uint32_t c = crc32(data.data() + from, at - from);
    for (int i = 0; i < 4; ++i) data.at(at + i) = static_cast<uint8_t>(c >> (8 * i));
}

bytes lay_out_stream(const stream_layout& layout) {
    bytes s = {0xFD, '7', 'z', 'X', 'Z', 0, 0, layout.check};
    put_le32(s, crc32(s.data() + 6, 2));
    const size_t check_size = layout.check == 1 ? 4 : 0;
    std::vector<std::pair<uint64_t, uint64_t>> records;
    for (const raw_block& b : layout.blocks) {
        const size_t start = s.size();
        s.push_back(0);  // header size, set below
        s.push_back(static_cast<uint8_t>((b.arm ? 1 : 0) | (b.declare_sizes ? 0xC0 : 0)));
        if (b.declare_sizes) {
            put_vli(s, b.declared_compressed ? b.declared_compressed : b.lzma2.size());
            put_vli(s, b.declared_uncompressed ? b.declared_uncompressed : b.plain.size());
        }
        if (b.arm) {
            s.push_back(0x07);
            s.push_back(0x00);
        }
        s.push_back(0x21);
        s.push_back(0x01);
        s.push_back(0x16);  // 8 MiB dictionary
        pad4(s, start);  // with the CRC-32 the header stays a multiple of 4
        // Counts 4-byte units less one, including the CRC-32 still to come: without ARM or sizes,
        // 5 bytes pad to 8 and (8 + 4) / 4 - 1 = 2. The CRC-32 covers this byte, so it is set
        // first.
        s[start] = static_cast<uint8_t>((s.size() - start + 4) / 4 - 1);
        put_le32(s, crc32(s.data() + start, s.size() - start));
        const size_t header_size = s.size() - start;
        s.insert(s.end(), b.lzma2.begin(), b.lzma2.end());
        pad4(s, start);
        if (check_size) put_le32(s, crc32(b.plain.data(), b.plain.size()));
        // The recorded size leaves out the padding: a 12-byte header, 9 bytes of LZMA2 data and a
        // 4-byte check give 25, though the block takes 28.
        records.emplace_back(header_size + b.lzma2.size() + check_size, b.plain.size());
    }
    // Applied before the index is written, so the index CRC-32 matches the altered record.
    if (!records.empty()) records[0].second += layout.index_uncompressed_delta;
    const size_t index = s.size();
    s.push_back(0);
    put_vli(s, records.size());
    for (auto [unpadded, uncompressed] : records) {
        put_vli(s, unpadded);
        put_vli(s, uncompressed);
    }
    pad4(s, index);
    put_le32(s, crc32(s.data() + index, s.size() - index));
    const uint32_t backward = static_cast<uint32_t>((s.size() - index) / 4 - 1);
    // The footer's CRC-32 stands before the fields it covers, so they are built apart first.
    bytes footer_fields;
    put_le32(footer_fields, backward);
    footer_fields.push_back(0);
    footer_fields.push_back(layout.check);
    put_le32(s, crc32(footer_fields.data(), footer_fields.size()));
    s.insert(s.end(), footer_fields.begin(), footer_fields.end());
    s.push_back('Y');
    s.push_back('Z');
    return s;
}

// Works back from the end, so s must stop at its footer, and it needs a block for byte 12 to be a
// block header. A backward size of 1 puts the index (1 + 1) * 4 = 8 bytes before the footer.
stream_map map_stream(const bytes& s) {
    stream_map m{};
    m.footer = s.size() - 12;
    const uint32_t backward = s[m.footer + 4] | s[m.footer + 5] << 8 | s[m.footer + 6] << 16 |
                              uint32_t{s[m.footer + 7]} << 24;
    m.index = m.footer - (backward + 1) * 4;
    m.block_header = 12;
    m.block_header_size = (s.at(12) + 1) * 4;
    return m;
}

}  // namespace xz_test
