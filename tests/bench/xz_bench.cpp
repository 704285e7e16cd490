// Decodes one stream with our decoder and with liblzma's single-call,
// single-thread decoder, several times each, and prints the best
// throughput of each (uncompressed bytes per second) and their ratio.
// Given a decoder's name, runs only that one (for timing whole processes).
//   xz_bench [stream.xz [rounds [quarn|liblzma]]]
#include <lzma.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "decompressor/heap.h"
#include "tests/host/xz_support.h"
#include "xz/xz_decoder.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A steady clock never steps back, so a change of the system time cannot give a negative round.
double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

bool decode_ours(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t& written) {
    // Built anew in each call, so its cost is part of the timed round. It is declared before the
    // decoder and is still alive when xz_decoder_end runs.
    xz_test::boot_heap heap(64 * 1024);
    xz_decoder* d = xz_decoder_init(xz_single_call, 0);
    if (d == nullptr) return false;
    xz_stream_buffers b{in.data(), 0, in.size(), out.data(), 0, out.size()};
    const xz_result r = xz_decoder_run(d, &b);
    xz_decoder_end(d);
    // Set for a failed run too; only a failed xz_decoder_init leaves the caller's value as it was.
    written = b.output_position;
    return r == xz_stream_end;
}

bool decode_liblzma(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t& written) {
    // The largest value means no memory limit for liblzma.
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0;
    written = 0;
    return lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, in.size(),
                                     out.data(), &written, out.size()) == LZMA_OK;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : QUARN_ARM_PAYLOAD;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    const char* only = argc > 3 ? argv[3] : "";
    // Each decoder is switched off only by the other's name, so without a third argument both run.
    const bool run_ours = std::strcmp(only, "liblzma") != 0;
    const bool run_liblzma = std::strcmp(only, "quarn") != 0;
    if (!run_ours && !run_liblzma) return 1;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> in{std::istreambuf_iterator<char>(file), {}};
    if (in.empty()) {
        std::fprintf(stderr, "xz_bench: cannot read %s\n", path);
        return 1;
    }
    // Done once, ahead of the rounds, so it is in no measured time.
    xz_test::fill_crc32_table();

    // The uncompressed size, from liblzma's index of the stream.
    lzma_index* index = nullptr;
    uint64_t memlimit = UINT64_MAX;
    // The footer is the stream's last bytes, and its backward_size is the length of the index just
    // before it. For a file of 1000 bytes and an index of 20, pos is 988 and then 968.
    size_t pos = in.size() - LZMA_STREAM_HEADER_SIZE;
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, in.data() + pos) != LZMA_OK) return 1;
    pos -= footer.backward_size;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, in.data(), &pos, in.size()) != LZMA_OK)
        return 1;
    const size_t size = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);

    // Allocated and zeroed before the clock starts, so the first round does not pay for touching
    // fresh memory.
    std::vector<uint8_t> ours(size), reference(size);
    // Longer than any real round, so the first measurement replaces it.
    double best_ours = 1e30, best_liblzma = 1e30;
    for (int round = 0; round < rounds; ++round) {
        size_t written = 0;
        auto start = clock_type::now();
        if (run_ours && (!decode_ours(in, ours, written) || written != size)) {
            std::fprintf(stderr, "xz_bench: our decoder failed\n");
            return 1;
        }
        // A decoder that is switched off also gets a time here, close to zero; the return after
        // the loop keeps it from being printed.
        best_ours = std::min(best_ours, seconds_since(start));
        start = clock_type::now();
        if (run_liblzma && (!decode_liblzma(in, reference, written) || written != size)) {
            std::fprintf(stderr, "xz_bench: liblzma failed\n");
            return 1;
        }
        best_liblzma = std::min(best_liblzma, seconds_since(start));
    }
    // With one decoder there is nothing to compare, and the caller times the process from outside.
    if (!run_ours || !run_liblzma) return 0;
    // Each round overwrites the same buffers, so this compares the outputs of the last round,
    // outside the timed spans.
    if (ours != reference) {
        std::fprintf(stderr, "xz_bench: outputs differ\n");
        return 1;
    }
    const double mib = static_cast<double>(size) / (1024 * 1024);
    std::printf("stream: %s (%zu bytes in, %zu out), best of %d rounds\n", path, in.size(), size,
                rounds);
    std::printf("quarn:   %8.1f MiB/s\n", mib / best_ours);
    std::printf("liblzma: %8.1f MiB/s\n", mib / best_liblzma);
    // Throughput is the inverse of time, so the times swap places: 0.5 s for ours and 0.25 s for
    // liblzma give 0.5, and above 1 ours is faster.
    std::printf("ratio (quarn / liblzma): %.3f\n", best_liblzma / best_ours);
    return 0;
}
