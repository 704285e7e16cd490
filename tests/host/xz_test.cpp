// The XZ decoder against streams made by liblzma and the xz command, against
// damaged and unsupported streams, and against the output bound and the
// boot heap's limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decompressor/heap.h"
#include "tests/host/xz_streams.h"
#include "tests/host/xz_support.h"
#include "xz/xz_decoder.h"

namespace {

using namespace xz_test;

constexpr uint8_t payload_size_word[4] = {0x12, 0x34, 0x56, 0x78};

bytes read_file(const std::string& path, size_t limit = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    bytes b{std::istreambuf_iterator<char>(in), {}};
    if (b.size() > limit) b.resize(limit);
    return b;
}

bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(g());
    return b;
}

bytes text(size_t n) {
    const std::string words[] = {"boot ", "image ", "kernel ", "decoder ", "stream ",
                                 "block ", "index ", "cache ", "\n"};
    std::mt19937 g(7);
    bytes b;
    while (b.size() < n) {
        const std::string& w = words[g() % 9];
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

// Runs with periods 1 to 9 and literals between them: short-distance
// overlapping copies.
bytes short_periods(size_t n) {
    std::mt19937 g(11);
    bytes b;
    while (b.size() < n) {
        const size_t period = 1 + g() % 9;
        const size_t start = b.size();
        for (size_t i = 0; i < period; ++i) b.push_back(static_cast<uint8_t>(g()));
        const size_t run = 2 + g() % 300;
        for (size_t i = 0; i < run; ++i) b.push_back(b[start + i % period]);
    }
    b.resize(n);
    return b;
}

// Random data then text: LZMA2 chunks after uncompressed chunks.
bytes mixed(size_t n) {
    bytes b = random_bytes(n / 2, 3);
    const bytes t = text(n - n / 2);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

bool have_arm_code() { return !read_file(QUARN_ARM_CODE, 1).empty(); }
bytes arm_code(size_t n) { return read_file(QUARN_ARM_CODE, n); }

enum class content { empty, one_byte, text, incompressible, zeros, periods, mixed, arm };

struct good_case {
    const char* name;
    content kind;
    size_t size;
    encoding e;
};

bytes make_content(content kind, size_t size) {
    switch (kind) {
        case content::empty: return {};
        case content::one_byte: return {'Q'};
        case content::text: return text(size);
        case content::incompressible: return random_bytes(size, 1);
        case content::zeros: return bytes(size, 0);
        case content::periods: return short_periods(size);
        case content::mixed: return mixed(size);
        case content::arm: return arm_code(size);
    }
    return {};
}

encoding enc(uint32_t preset, bool arm = false, lzma_check check = LZMA_CHECK_CRC32) {
    encoding e;
    e.preset = preset;
    e.arm = arm;
    e.check = check;
    return e;
}
encoding extreme(uint32_t preset) {
    encoding e = enc(preset, true);
    e.extreme = true;
    return e;
}
encoding literal_bits(int lc, int lp, int pb) {
    encoding e = enc(6, true);
    e.lc = lc;
    e.lp = lp;
    e.pb = pb;
    return e;
}
encoding dictionary(uint32_t size) {
    encoding e = enc(6);
    e.dictionary = size;
    return e;
}
encoding blocks(uint64_t size, bool arm, lzma_check check = LZMA_CHECK_CRC32) {
    encoding e = enc(6, arm, check);
    e.block_size = size;
    return e;
}

constexpr size_t KiB = 1024;

const good_case good_cases[] = {
    {"empty", content::empty, 0, enc(6)},
    {"empty_arm_none", content::empty, 0, enc(6, true, LZMA_CHECK_NONE)},
    {"one_byte", content::one_byte, 1, enc(6, true)},
    {"text", content::text, 40 * KiB, enc(6)},
    {"incompressible", content::incompressible, 200 * KiB, enc(6)},
    {"zeros", content::zeros, 3 * 1024 * KiB, enc(6)},
    {"short_periods", content::periods, 300 * KiB, enc(6)},
    {"mixed", content::mixed, 300 * KiB, enc(6)},
    {"mixed_blocks", content::mixed, 300 * KiB, blocks(70000, false)},
    {"arm_preset0", content::arm, 256 * KiB, enc(0, true)},
    {"arm_preset1", content::arm, 256 * KiB, enc(1, true)},
    {"arm_preset2", content::arm, 256 * KiB, enc(2, true)},
    {"arm_preset3", content::arm, 256 * KiB, enc(3, true)},
    {"arm_preset4", content::arm, 256 * KiB, enc(4, true)},
    {"arm_preset5", content::arm, 256 * KiB, enc(5, true)},
    {"arm_preset6", content::arm, 256 * KiB, enc(6, true)},
    {"arm_preset7", content::arm, 256 * KiB, enc(7, true)},
    {"arm_preset8", content::arm, 256 * KiB, enc(8, true)},
    {"arm_preset9", content::arm, 256 * KiB, enc(9, true)},
    {"arm_preset0e", content::arm, 256 * KiB, extreme(0)},
    {"arm_preset9e", content::arm, 256 * KiB, extreme(9)},
    {"arm_no_filter", content::arm, 256 * KiB, enc(6)},
    {"arm_check_none", content::arm, 256 * KiB, enc(6, true, LZMA_CHECK_NONE)},
    {"lc0_lp0_pb0", content::arm, 128 * KiB, literal_bits(0, 0, 0)},
    {"lc4_lp0_pb2", content::arm, 128 * KiB, literal_bits(4, 0, 2)},
    {"lc0_lp4_pb4", content::arm, 128 * KiB, literal_bits(0, 4, 4)},
    {"lc2_lp2_pb1", content::arm, 128 * KiB, literal_bits(2, 2, 1)},
    {"lc1_lp3_pb3", content::arm, 128 * KiB, literal_bits(1, 3, 3)},
    {"dictionary_4KiB", content::arm, 128 * KiB, dictionary(4 * KiB)},
    {"dictionary_48KiB", content::arm, 128 * KiB, dictionary(48 * KiB)},
    {"dictionary_32MiB", content::arm, 128 * KiB, dictionary(32 * 1024 * KiB)},
    // Blocks whose lengths are not multiples of 4: the filter restarts at
    // each block's first byte.
    {"arm_blocks", content::arm, 512 * KiB, blocks(100001, true)},
    {"arm_blocks_check_none", content::arm, 512 * KiB, blocks(65536, true, LZMA_CHECK_NONE)},
    {"arm_many_small_blocks", content::arm, 40 * KiB, blocks(1000, true)},
};

void PrintTo(const good_case& c, std::ostream* os) { *os << c.name; }

class xz_good : public testing::TestWithParam<good_case> {};

// Each stream decodes to its data with 4 bytes after it, which are not
// read; an output bound of exactly the data's length still reaches stream
// end, one byte less is a buffer error with nothing written past the bound.
TEST_P(xz_good, decodes_within_bound) {
    const good_case& c = GetParam();
    if (c.kind == content::arm && !have_arm_code()) GTEST_SKIP() << "no ARM code at " << QUARN_ARM_CODE;
    const bytes data = make_content(c.kind, c.size);
    bytes stream = encode(data, c.e);
    const size_t stream_size = stream.size();
    stream.insert(stream.end(), std::begin(payload_size_word), std::end(payload_size_word));

    const decode_outcome exact = decode(stream, data.size());
    ASSERT_EQ(exact.result, xz_stream_end);
    EXPECT_TRUE(exact.output == data);
    EXPECT_EQ(exact.input_position, stream_size);
    EXPECT_EQ(exact.output_position, data.size());
    EXPECT_TRUE(exact.guard_intact);
    EXPECT_TRUE(exact.heap_returned);
    EXPECT_LT(exact.heap_used, 30u * 1024);

    if (data.empty()) return;
    const decode_outcome short_by_one = decode(stream, data.size() - 1);
    EXPECT_EQ(short_by_one.result, xz_buffer_error);
    EXPECT_TRUE(short_by_one.guard_intact);
    EXPECT_TRUE(short_by_one.heap_returned);
}

INSTANTIATE_TEST_SUITE_P(streams, xz_good, testing::ValuesIn(good_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The branch conversion and the check read whole words where the block's
// output is 4-byte aligned and bytes elsewhere: an output at each alignment,
// in one block or in blocks of odd lengths, decodes to the same bytes.
TEST(xz_alignment, output_at_every_alignment_decodes_alike) {
    if (!have_arm_code()) GTEST_SKIP() << "no ARM code at " << QUARN_ARM_CODE;
    const bytes data = make_content(content::arm, 64 * KiB + 13);
    for (const encoding& e : {enc(6, true), blocks(20001, true)}) {
        const bytes stream = encode(data, e);
        for (size_t offset = 0; offset < 4; ++offset) {
            const decode_outcome o = decode(stream, data.size(), offset);
            EXPECT_EQ(o.result, xz_stream_end) << offset;
            EXPECT_TRUE(o.output == data) << offset;
            EXPECT_TRUE(o.guard_intact) << offset;
        }
    }
}

// The payload as the image carries it: the xz command's output for ARM code
// at preset 9 with the ARM filter, CRC-32 and a 32 MiB dictionary, several
// MiB long, followed by the size word.
TEST(xz_payload, xz_command_stream) {
    const bytes stream = read_file(QUARN_ARM_PAYLOAD);
    const bytes data = read_file(QUARN_ARM_CODE);
    if (stream.empty() || data.empty()) GTEST_SKIP() << "no payload fixture";
    ASSERT_GT(data.size(), 4u * 1024 * 1024);
    bytes input = stream;
    input.insert(input.end(), std::begin(payload_size_word), std::end(payload_size_word));
    const decode_outcome o = decode(input, data.size());
    ASSERT_EQ(o.result, xz_stream_end);
    EXPECT_TRUE(o.output == data);
    EXPECT_EQ(o.input_position, stream.size());
}

// A stream followed by another whole stream or by garbage: only the first
// is decoded, and decoding stops at its footer.
TEST(xz_trailing, bytes_after_the_footer_are_not_read) {
    const bytes data = text(5000);
    const bytes first = encode(data, enc(6));
    const bytes trailers[] = {encode(text(100), enc(1)), random_bytes(37, 5), bytes(1, 0)};
    for (const bytes& trailer : trailers) {
        bytes input = first;
        input.insert(input.end(), trailer.begin(), trailer.end());
        const decode_outcome o = decode(input, 1 << 20);
        ASSERT_EQ(o.result, xz_stream_end);
        EXPECT_TRUE(o.output == data);
        EXPECT_EQ(o.input_position, first.size());
    }
}

// --- Failures -------------------------------------------------------------

bytes small_stream(lzma_check check = LZMA_CHECK_CRC32, bool arm = true) {
    return encode(text(3000), enc(6, arm, check));
}

TEST(xz_format, wrong_magic_is_a_format_error) {
    const bytes good = small_stream();
    for (size_t i = 0; i < 6; ++i) {
        bytes s = good;
        s[i] ^= 0x20;
        EXPECT_EQ(decode(s, 1 << 20).result, xz_format_error) << "byte " << i;
        // Even when the input ends right after the wrong byte.
        s.resize(i + 1);
        EXPECT_EQ(decode(s, 1 << 20).result, xz_format_error) << "byte " << i;
    }
    EXPECT_EQ(decode(bytes{'P', 'K', 3, 4}, 100).result, xz_format_error);
}

// Settings the decoder does not take, each in a stream whose CRCs are right.
TEST(xz_options, unsupported_settings_are_options_errors) {
    const bytes data = text(3000);
    const lzma_check checks[] = {LZMA_CHECK_CRC64, LZMA_CHECK_SHA256};
    for (lzma_check check : checks)
        EXPECT_EQ(decode(encode(data, enc(6, false, check)), 1 << 20).result, xz_options_error)
            << "check " << check;

    // Reserved check IDs and reserved stream-flag bits.
    const uint8_t flags[][2] = {{0, 2}, {0, 3}, {0, 7}, {0, 15}, {1, 1}, {0x80, 1}, {0, 0x11}};
    for (auto& f : flags) {
        bytes s = small_stream();
        s[6] = f[0];
        s[7] = f[1];
        fix_crc32(s, 6, 8);
        EXPECT_EQ(decode(s, 1 << 20).result, xz_options_error)
            << "flags " << int(f[0]) << " " << int(f[1]);
    }

    // Filter chains other than LZMA2 alone or ARM then LZMA2.
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    lzma_options_bcj offset{};
    offset.start_offset = 16;
    lzma_options_delta delta{};
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = 4;
    const std::vector<std::vector<lzma_filter>> chains = {
        {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}},
        {{LZMA_FILTER_DELTA, &delta}, {LZMA_FILTER_LZMA2, &lzma2}},
        {{LZMA_FILTER_ARMTHUMB, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}},
        {{LZMA_FILTER_ARM, &offset}, {LZMA_FILTER_LZMA2, &lzma2}},
        {{LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}},
        {{LZMA_FILTER_DELTA, &delta}, {LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}},
    };
    for (size_t i = 0; i < chains.size(); ++i) {
        std::vector<lzma_filter> f = chains[i];
        f.push_back({LZMA_VLI_UNKNOWN, nullptr});
        bytes out(8192);
        size_t out_pos = 0;
        ASSERT_EQ(lzma_stream_buffer_encode(f.data(), LZMA_CHECK_CRC32, nullptr, data.data(),
                                            data.size(), out.data(), &out_pos, out.size()),
                  LZMA_OK);
        out.resize(out_pos);
        EXPECT_EQ(decode(out, 1 << 20).result, xz_options_error) << "chain " << i;
    }
}

// Block-header contents the decoder does not take, written over a real
// block header with its CRC-32 fixed.
TEST(xz_options, unsupported_block_headers_are_options_errors) {
    const bytes good = small_stream();
    const stream_map m = map_stream(good);
    ASSERT_EQ(good[m.block_header + 1], 0x01);  // two filters, no sizes
    ASSERT_EQ(good[m.block_header + 4], 0x21);  // LZMA2 second
    const size_t crc_at = m.block_header + m.block_header_size - 4;
    struct patch {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const patch patches[] = {
        {"reserved block flag 0x04", 1, 0x01 | 0x04},
        {"reserved block flag 0x20", 1, 0x01 | 0x20},
        {"dictionary property 41", 6, 41},
        {"dictionary property 0x80", 6, 0x80},
        {"LZMA2 first", 2, 0x21},
        {"LZMA1 filter", 4, 0x01},
        {"nonzero header padding", 7, 0x01},
    };
    for (const patch& p : patches) {
        bytes s = good;
        s[m.block_header + p.offset] = p.value;
        fix_crc32(s, m.block_header, crc_at);
        EXPECT_EQ(decode(s, 1 << 20).result, xz_options_error) << p.what;
    }
}

// Where lc + lp exceeds 4, or pb 4, in the properties byte of an LZMA
// chunk (offset 5 of the first chunk, control byte 0xE0).
TEST(xz_options, impossible_chunk_properties_are_options_errors) {
    const bytes good = small_stream(LZMA_CHECK_CRC32, false);
    const stream_map m = map_stream(good);
    const size_t chunk = m.block_header + m.block_header_size;
    ASSERT_EQ(good[chunk], 0xE0);
    const uint8_t props[] = {(0 * 5 + 1) * 9 + 4, (2 * 5 + 4) * 9 + 1, (0 * 5 + 3) * 9 + 2,
                             225, 0xFF};
    for (uint8_t p : props) {
        bytes s = good;
        s[chunk + 5] = p;
        EXPECT_EQ(decode(s, 1 << 20).result, xz_options_error) << int(p);
    }
}

// A flipped byte anywhere in a header, block header, index or footer is a
// data error: each CRC-32 is checked before the fields it covers are used.
// In the compressed data the block's CRC-32 check (or LZMA2's own rules)
// catches it.
TEST(xz_data, flipped_bytes_are_data_errors) {
    const bytes good = small_stream();
    const stream_map m = map_stream(good);
    struct region {
        const char* name;
        size_t begin, end;
    };
    const size_t data = m.block_header + m.block_header_size;
    const region regions[] = {
        {"stream flags and CRC-32", 6, 12},
        {"block header", m.block_header, data},
        {"compressed data and check", data, m.index},
        {"index", m.index, m.footer},
        {"footer", m.footer, good.size()},
    };
    for (const region& r : regions) {
        for (size_t i = r.begin; i < r.end; ++i) {
            for (uint8_t flip : {0x01, 0x80}) {
                bytes s = good;
                s[i] ^= flip;
                const xz_result result = decode(s, 1 << 20).result;
                // A size field made larger may point past the input, and the
                // first chunk's properties byte may come out impossible.
                const bool chunk_properties = i == data + 5;
                EXPECT_TRUE(result == xz_data_error || result == xz_buffer_error ||
                            (chunk_properties && result == xz_options_error))
                    << r.name << " byte " << i << " flip " << int(flip) << ": " << result;
            }
        }
    }
}

TEST(xz_data, truncated_input_is_a_buffer_error) {
    const bytes good = small_stream();
    for (size_t n = 0; n < good.size(); ++n) {
        const bytes s(good.begin(), good.begin() + n);
        const decode_outcome o = decode(s, 1 << 20);
        EXPECT_EQ(o.result, xz_buffer_error) << "cut at " << n;
        EXPECT_TRUE(o.heap_returned);
    }
}

// Streams laid out by hand whose CRCs are all right but whose parts
// disagree, or whose LZMA2 data breaks its own rules.
TEST(xz_data, inconsistent_streams_are_data_errors) {
    const bytes hello = {'h', 'e', 'l', 'l', 'o'};
    const bytes uncompressed_hello = {0x01, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o', 0x00};
    auto one_block = [&](const bytes& lzma2, const bytes& plain) {
        stream_layout l;
        l.blocks.push_back({lzma2, plain});
        return l;
    };
    // The hand layout itself is sound.
    {
        const decode_outcome o = decode(lay_out_stream(one_block(uncompressed_hello, hello)), 100);
        ASSERT_EQ(o.result, xz_stream_end);
        EXPECT_TRUE(o.output == hello);
    }
    struct bad {
        const char* what;
        stream_layout layout;
    };
    std::vector<bad> cases;
    {
        stream_layout l = one_block(uncompressed_hello, hello);
        l.index_uncompressed_delta = 1;
        cases.push_back({"index uncompressed size", l});
    }
    {
        stream_layout l = one_block(uncompressed_hello, hello);
        l.blocks[0].declare_sizes = true;
        l.blocks[0].declared_compressed = uncompressed_hello.size() + 4;
        cases.push_back({"declared compressed size", l});
    }
    {
        stream_layout l = one_block(uncompressed_hello, hello);
        l.blocks[0].declare_sizes = true;
        l.blocks[0].declared_uncompressed = 4;
        cases.push_back({"declared uncompressed size", l});
    }
    cases.push_back({"block check", one_block(uncompressed_hello, {'j', 'e', 'l', 'l', 'o'})});
    cases.push_back({"first chunk keeps the dictionary",
                     one_block({0x02, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o', 0x00}, hello)});
    for (uint8_t control : {0x03, 0x10, 0x7F})
        cases.push_back({"reserved control byte",
                         one_block({0x01, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o', control, 0x00},
                                   hello)});
    {
        // An LZMA chunk without properties after a dictionary reset by an
        // uncompressed chunk: take a real chunk and clear its reset bits.
        bytes lzma2 = encode_raw_lzma2(text(2000));
        ASSERT_EQ(lzma2[0], 0xE0);
        lzma2[0] = 0x80;
        lzma2.erase(lzma2.begin() + 5);
        bytes chunks = {0x01, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o'};
        chunks.insert(chunks.end(), lzma2.begin(), lzma2.end());
        bytes plain = hello;
        const bytes t = text(2000);
        plain.insert(plain.end(), t.begin(), t.end());
        cases.push_back({"LZMA chunk without properties", one_block(chunks, plain)});
    }
    for (const bad& c : cases) {
        const decode_outcome o = decode(lay_out_stream(c.layout), 100000);
        EXPECT_EQ(o.result, xz_data_error) << c.what;
        EXPECT_TRUE(o.heap_returned) << c.what;
    }
}

// Hand-made LZMA chunks: a literal 'a', then a match of length 2 whose
// distance slot decides its fate. Every probability the chunk uses is
// used once, so each bit is coded at probability one half of the model's
// scale (1024 of 2048).
class lzma_chunk_writer {
public:
    void bit(uint32_t b) {
        const uint32_t bound = (range_ >> 11) * 1024;
        if (b == 0) {
            range_ = bound;
        } else {
            low_ += bound;
            range_ -= bound;
        }
        normalize();
    }
    void bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void direct(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            range_ >>= 1;
            if ((value >> i) & 1) low_ += range_;
            normalize();
        }
    }
    bytes finish() {
        for (int i = 0; i < 5; ++i) shift_low();
        return out_;
    }

private:
    void normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }
    void shift_low() {
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
            uint8_t temp = cache_;
            do {
                out_.push_back(static_cast<uint8_t>(temp + carry));
                temp = 0xFF;
            } while (--cache_size_ != 0);
            cache_ = static_cast<uint8_t>(low_ >> 24);
        }
        ++cache_size_;
        low_ = (low_ & 0x00FFFFFF) << 8;
    }
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    bytes out_;
};

bytes literal_then_match(uint32_t slot, uint32_t extra_bits, int extra_count, bool direct) {
    lzma_chunk_writer w;
    w.bit(0);           // is_match: literal
    w.bits('a', 8);     // the literal
    w.bit(1);           // is_match: match
    w.bit(0);           // is_rep: a new distance
    w.bit(0);           // length choice: low
    w.bits(0, 3);       // length 2
    w.bits(slot, 6);    // distance slot
    if (direct) {
        w.direct(extra_bits >> 4, extra_count - 4);
        for (int i = 0; i < 4; ++i) w.bit((extra_bits >> i) & 1);  // align bits, reversed
    } else {
        for (int i = 0; i < extra_count; ++i) w.bit((extra_bits >> i) & 1);
    }
    const bytes rc = w.finish();
    // One LZMA chunk resetting everything: 3 bytes out, lc 3 lp 0 pb 2.
    bytes chunk = {0xE0, 0x00, 0x02, static_cast<uint8_t>((rc.size() - 1) >> 8),
                   static_cast<uint8_t>(rc.size() - 1), 0x5D};
    chunk.insert(chunk.end(), rc.begin(), rc.end());
    chunk.push_back(0x00);
    return chunk;
}

TEST(xz_data, lzma_distance_beyond_decoded_data_is_a_data_error) {
    const bytes aaa = {'a', 'a', 'a'};
    stream_layout l;
    l.blocks.push_back({literal_then_match(0, 0, 0, false), aaa});
    const decode_outcome control = decode(lay_out_stream(l), 3);
    ASSERT_EQ(control.result, xz_stream_end);
    EXPECT_TRUE(control.output == aaa);

    struct bad {
        const char* what;
        bytes chunk;
    };
    const bad cases[] = {
        {"distance 2", literal_then_match(1, 0, 0, false)},
        {"distance 5", literal_then_match(4, 0, 1, false)},
        {"distance 2^31", literal_then_match(62, 0, 30, true)},
        {"end marker", literal_then_match(63, 0x3FFFFFFF, 30, true)},
    };
    for (const bad& c : cases) {
        stream_layout s;
        s.blocks.push_back({c.chunk, aaa});
        const decode_outcome o = decode(lay_out_stream(s), 1000);
        EXPECT_EQ(o.result, xz_data_error) << c.what;
        EXPECT_TRUE(o.guard_intact) << c.what;
    }
}

// --- Memory ---------------------------------------------------------------

// All state is set up by the decoder itself: heaps full of different
// garbage decode alike, and a heap too small for a block makes init fail
// with every block it took returned.
TEST(xz_memory, garbage_heap_and_refused_blocks) {
    fill_crc32_table();
    const bytes data = text(20000);
    const bytes stream = encode(data, enc(6, true));
    for (uint8_t garbage : {0x00, 0xFF, 0x5A}) {
        boot_heap heap(64 * 1024, garbage);
        xz_decoder* d = xz_decoder_init(xz_single_call, 0);
        ASSERT_NE(d, nullptr);
        bytes out(data.size());
        xz_stream_buffers b{stream.data(), 0, stream.size(), out.data(), 0, out.size()};
        EXPECT_EQ(xz_decoder_run(d, &b), xz_stream_end) << int(garbage);
        xz_decoder_end(d);
        EXPECT_TRUE(out == data);
        EXPECT_EQ(heap_live_count, 0);
    }

    size_t used;
    {
        boot_heap heap(64 * 1024);
        xz_decoder* d = xz_decoder_init(xz_single_call, 0);
        ASSERT_NE(d, nullptr);
        used = heap_next - heap_start;
        xz_decoder_end(d);
        EXPECT_EQ(heap_next, heap_start);
        std::printf("decoder heap use: %zu bytes\n", used);
    }
    EXPECT_LT(used, 30u * 1024);
    // Heaps one byte too small (the last byte is never handed out), much
    // too small, and too small for the second block only.
    for (size_t size : {used, size_t{100}, size_t{1000}, used - 1000}) {
        boot_heap heap(size);
        EXPECT_EQ(xz_decoder_init(xz_single_call, 0), nullptr) << size;
        EXPECT_EQ(heap_live_count, 0) << size;
    }
    {
        boot_heap heap(used + 1);
        xz_decoder* d = xz_decoder_init(xz_single_call, 0);
        EXPECT_NE(d, nullptr);
        xz_decoder_end(d);
        EXPECT_EQ(heap_live_count, 0);
    }
}

}  // namespace
