// The XZ wrapper and the unpacking driver with the real decoder, on streams
// made by liblzma: the result mapping, the output bound, the heap handed
// back, and the texts passed to the character output.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "decompressor/halt.h"
#include "decompressor/heap.h"
#include "decompressor/unpack.h"
#include "xz/xz_decoder.h"

// The payload symbols of the image, here one 64 KiB buffer: a test writes
// its stream at the start and the size word in the last four bytes.
constexpr size_t payload_area_size = 0x10000;
// In .data so that the tests can write it. payload_area and payload_start are the same address,
// and payload_end lies just past the size word. The .space value must stay equal to
// payload_area_size. The closing .text returns the assembler to the code section for whatever
// follows.
asm(".data\n"
    ".globl payload_start\n.globl payload_end\n.globl payload_area\n"
    ".p2align 4\n"
    "payload_area:\n"
    "payload_start:\n.space 0x10000\n"
    "payload_end:\n"
    ".text\n");

// The same bytes under a name that is not const, for the tests to write.
extern "C" uint8_t payload_area[];

namespace {

std::string output_text;  // what reached decompressor_putc

// Carries the halt message out of unpack_kernel to the test that catches it; the base class keeps
// its own copy of the text.
struct halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// Host doubles for the image's character output and halt.
extern "C" void decompressor_putc(int c) { output_text.push_back(static_cast<char>(c)); }
void quarn::decompressor_puts(const char* text) {
    while (*text) decompressor_putc(*text++);
}
// Throws instead of stopping, so that nothing after the halt call runs and the test gets control
// back.
extern "C" void halt_with_message(const char* message) { throw halted(message); }

namespace {

// Encodes data as one complete .xz stream. The integrity check can be chosen because the tests
// also need streams whose check the decoder refuses.
std::vector<uint8_t> compress(const std::vector<uint8_t>& data, lzma_check check = LZMA_CHECK_CRC32,
                              bool bcj = true) {
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    lzma_filter filters[3];
    int n = 0;
    // The ARM filter has to come before LZMA2, which must be last in a chain; the LZMA_VLI_UNKNOWN
    // entry ends the list.
    if (bcj) filters[n++] = {LZMA_FILTER_ARM, nullptr};
    filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    // Room for half as much again plus 4096 bytes, so that short or poorly compressible input
    // still fits.
    std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
    size_t pos = 0;
    EXPECT_EQ(lzma_stream_buffer_encode(filters, check, nullptr, data.data(), data.size(),
                                        out.data(), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
}

// In each run of 97 bytes the first 40 are random and the rest follow i * 31, so byte 50 is 1550
// mod 256 = 14. The fixed seed makes the data, and so the streams, the same on each run.
std::vector<uint8_t> sample(size_t n) {
    std::vector<uint8_t> data(n);
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((i % 97 < 40) ? rng() : i * 31);
    return data;
}

// At namespace scope because record gets no context argument through which it could reach the
// fixture.
std::vector<std::string> messages;
void record(const char* message) { messages.emplace_back(message); }

class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Heap memory is raw RAM on the boot-loader path: fill it with garbage.
        std::memset(heap_memory, 0xa5, sizeof heap_memory);
        heap_start = reinterpret_cast<uintptr_t>(heap_memory);
        heap_end = heap_start + sizeof heap_memory;
        // The heap variables are globals shared between tests, so each test starts them afresh; 0
        // is the state before a first allocation.
        heap_next = 0;
        heap_live_count = 0;
        messages.clear();
        output_text.clear();
    }
    // The bound is separate from out.size(), so a test can offer a larger buffer and look for
    // writes past the bound.
    int unpack(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, uint32_t bound) {
        return xz_unpack(stream.data(), static_cast<int32_t>(stream.size()), out.data(), bound, record);
    }
    alignas(8) unsigned char heap_memory[0x10000];
};

TEST_F(UnpackTest, DecodesAndReturnsTheWholeHeap) {
    const auto data = sample(200000);
    auto stream = compress(data);
    // These bytes are 200000 (0x30d40) in little-endian order. They are included in the input
    // length, so the decoder must stop at the end of the stream and not report them as an error.
    stream.insert(stream.end(), {0x40, 0x0d, 0x03, 0x00});  // payload_size_word follows
    std::vector<uint8_t> out(data.size());
    ASSERT_EQ(unpack(stream, out, static_cast<uint32_t>(data.size())), 0);
    EXPECT_EQ(out, data);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(heap_live_count, 0);
    // Equal to heap_start, not 0: the heap was used and then rewound when its last block was
    // freed.
    EXPECT_EQ(heap_next, heap_start);
    EXPECT_LT(crc32_table[1], 0x80000000u);
    // Entry 128 of a bit-reversed CRC-32 table is the polynomial itself: seven shifts bring 0x80
    // down to 1, and the eighth step leaves only the XOR.
    EXPECT_EQ(crc32_table[128], 0xEDB88320u);
}

TEST_F(UnpackTest, FailuresReachTheCallbackWithTheirMessage) {
    const auto data = sample(5000);
    const auto good = compress(data);
    auto bad_magic = good;
    bad_magic[0] ^= 1;
    const auto crc64 = compress(data, LZMA_CHECK_CRC64);
    auto corrupt = good;
    corrupt[good.size() / 2] ^= 0x55;
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    struct Case {
        const char* name;
        // Refers to the vectors above, which must therefore outlive the table.
        const std::vector<uint8_t>& stream;
        size_t bound;
        const char* message;
    } cases[] = {
        {"wrong magic", bad_magic, data.size(), "Input is not in the XZ format (wrong magic bytes)"},
        {"CRC-64", crc64, data.size(),
         "Input was encoded with settings that are not supported by this XZ decoder"},
        {"damaged data", corrupt, data.size(), "XZ-compressed data is corrupt"},
        {"truncated", truncated, data.size(), "XZ-compressed data is corrupt"},
        // Data longer than payload_size_word says: never written past it.
        {"longer than the bound", good, data.size() - 1, "XZ-compressed data is corrupt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so earlier messages are dropped here. The heap is
        // not reset, which makes the live count below cover the earlier cases as well.
        messages.clear();
        std::vector<uint8_t> out(data.size() + 16, 0xee);
        EXPECT_EQ(unpack(c.stream, out, static_cast<uint32_t>(c.bound)), -1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
        // The buffer has 16 bytes more than the data. For a bound of 4999, bytes 4999 to 5015 must
        // still hold the fill value.
        for (size_t i = c.bound; i < out.size(); ++i) ASSERT_EQ(out[i], 0xee) << "byte " << i;
        EXPECT_EQ(heap_live_count, 0);
    }
}

TEST_F(UnpackTest, HeapTooSmallForTheDecoder) {
    // Shrinks the heap to 4 KiB after SetUp, so an allocation of the decoder fails; blocks it
    // already got must still be given back.
    heap_end = heap_start + 4096;
    const auto stream = compress(sample(100));
    std::vector<uint8_t> out(100);
    EXPECT_EQ(unpack(stream, out, 100), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ decompressor ran out of memory");
    EXPECT_EQ(heap_live_count, 0);
}

// Code 9 stands for values without a name in the table and must get the same text as the codes the
// wrapper does not expect.
TEST(XzResultMessage, EveryResultCode) {
    const struct {
        uint32_t code;
        const char* message;
    } table[] = {
        {xz_not_finished, "Bug in the XZ decompressor"},
        {xz_unsupported_check, "Bug in the XZ decompressor"},
        {xz_memory_error, "XZ decompressor ran out of memory"},
        {xz_memory_limit_error, "Bug in the XZ decompressor"},
        {xz_format_error, "Input is not in the XZ format (wrong magic bytes)"},
        {xz_options_error, "Input was encoded with settings that are not supported by this XZ decoder"},
        {xz_data_error, "XZ-compressed data is corrupt"},
        {xz_buffer_error, "XZ-compressed data is corrupt"},
        {9, "Bug in the XZ decompressor"},
    };
    for (const auto& row : table) EXPECT_STREQ(quarn::xz_result_message(row.code), row.message) << row.code;
}

// unpack_kernel reads the payload and its size word from the image's own
// symbols and halts with the decoder's message on failure.
class UnpackKernelTest : public UnpackTest {
protected:
    // Clears the whole area first, so that nothing of an earlier, longer stream remains. The size
    // goes in low byte first: 30000 is 0x7530 and is stored as 30 75 00 00.
    void place_payload(const std::vector<uint8_t>& stream, uint32_t size) {
        uint8_t* area = payload_area;
        // Keeps stream and size word from overlapping. A failed ASSERT leaves only this helper,
        // not the test that called it.
        ASSERT_LE(stream.size() + 4, payload_area_size);
        std::memset(area, 0, payload_area_size);
        std::memcpy(area, stream.data(), stream.size());
        for (int i = 0; i < 4; ++i) area[payload_area_size - 4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    void unpack_to(std::vector<uint8_t>& out) {
        unpack_kernel(out.data(), reinterpret_cast<uintptr_t>(heap_memory),
                      reinterpret_cast<uintptr_t>(heap_memory) + sizeof heap_memory);
    }
};

TEST_F(UnpackKernelTest, WritesTheKernelAndItsProgressLines) {
    const auto data = sample(30000);
    place_payload(compress(data), static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> out(data.size());
    unpack_to(out);
    EXPECT_EQ(out, data);
    EXPECT_EQ(output_text, "Uncompressing Quarn... done, booting the kernel.\n");
    EXPECT_EQ(heap_live_count, 0);
}

// The stream is intact and only its SHA-256 check is unsupported, so the message must be the one
// about settings and not the one about corrupt data.
TEST_F(UnpackKernelTest, HaltsWithTheDecoderMessage) {
    const auto data = sample(30000);
    auto stream = compress(data, LZMA_CHECK_SHA256);
    place_payload(stream, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> out(data.size());
    try {
        unpack_to(out);
        // Reached only if the halt double was never called.
        FAIL() << "unpack_kernel returned";
    } catch (const halted& h) {
        EXPECT_STREQ(h.what(), "Input was encoded with settings that are not supported by this XZ decoder");
    }
    // The second half of the progress line must be missing, since it may be printed only after a
    // successful decode.
    EXPECT_EQ(output_text, "Uncompressing Quarn...");
}

}  // namespace
