// Freestanding string and memory routines for the image (ARMv4, ARM state).
// Built with -fno-tree-loop-distribute-patterns so that the compiler does not
// turn these loops back into calls to themselves. Only aligned word accesses
// are made, since several of the processors the image runs on fault or rotate
// on unaligned loads.
#include "string.h"

#include <cstdint>

namespace {

using word = uint32_t;

// ORing the addresses keeps a low bit that is set in either, so one test covers both: 0x1000 and
// 0x2002 give 0x3002, whose low two bits are not zero.
bool both_word_aligned(const void* a, const void* b) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 3) == 0;
}

}  // namespace

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    auto* s = static_cast<const unsigned char*>(src);
    // There is no loop that aligns the pointers first, so two that are misaligned by the same
    // amount also go byte by byte.
    if (both_word_aligned(d, s)) {
        auto* dw = reinterpret_cast<word*>(d);
        auto* sw = reinterpret_cast<const word*>(s);
        while (n >= 16) {
            // All four loads come before the stores because memmove sends overlapping ranges here.
            // With dest 0x1000 and src 0x1004, the stores reach 0x100f, and the source bytes they
            // overwrite are already in registers.
            word a = sw[0], b = sw[1], c = sw[2], e = sw[3];
            dw[0] = a; dw[1] = b; dw[2] = c; dw[3] = e;
            dw += 4; sw += 4; n -= 16;
        }
        while (n >= 4) {
            *dw++ = *sw++;
            n -= 4;
        }
        // After the word loops 0 to 3 bytes remain for the byte loop; without them it copies all
        // n.
        d = reinterpret_cast<unsigned char*>(dw);
        s = reinterpret_cast<const unsigned char*>(sw);
    }
    while (n--) *d++ = *s++;
    return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    auto* s = static_cast<const unsigned char*>(src);
    // Going upward is right for a destination below the source, so this relies on memcpy never
    // copying from the top.
    if (d <= s || d >= s + n) return memcpy(dest, src, n);
    // Overlapping with the destination above the source: copy from the top.
    d += n;
    s += n;
    while (n--) *--d = *--s;
    return dest;
}

void* memset(void* dest, int c, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto byte = static_cast<unsigned char>(c);
    // At most three bytes go here before d is aligned; testing n as well stops a fill that ends
    // sooner.
    while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *d++ = byte;
        --n;
    }
    // Spreads the byte over the word: 0xab becomes 0xabab, then 0xabababab.
    word pattern = byte;
    pattern |= pattern << 8;
    pattern |= pattern << 16;
    auto* dw = reinterpret_cast<word*>(d);
    while (n >= 4) {
        *dw++ = pattern;
        n -= 4;
    }
    d = reinterpret_cast<unsigned char*>(dw);
    while (n--) *d++ = byte;
    return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
    auto* p = static_cast<const unsigned char*>(a);
    auto* q = static_cast<const unsigned char*>(b);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7f; with n 0 the result is 0.
    for (; n; --n, ++p, ++q) {
        if (*p != *q) return *p < *q ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* s, int c, size_t n) {
    auto* p = static_cast<const unsigned char*>(s);
    const auto byte = static_cast<unsigned char>(c);
    for (; n; --n, ++p) {
        if (*p == byte) return const_cast<unsigned char*>(p);
    }
    return nullptr;
}

size_t strlen(const char* s) {
    const char* p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

size_t strnlen(const char* s, size_t max) {
    // The count is tested before the byte is read, so s[max] is never touched.
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    auto* p = reinterpret_cast<const unsigned char*>(a);
    auto* q = reinterpret_cast<const unsigned char*>(b);
    // Stopping at a's NUL is enough, since a shorter b differs there: "ab" against "abc" stops at
    // 0 and 'c' and gives -1.
    while (*p && *p == *q) {
        ++p;
        ++q;
    }
    return *p == *q ? 0 : (*p < *q ? -1 : 1);
}

int strncmp(const char* a, const char* b, size_t n) {
    auto* p = reinterpret_cast<const unsigned char*>(a);
    auto* q = reinterpret_cast<const unsigned char*>(b);
    for (; n; --n, ++p, ++q) {
        if (*p != *q) return *p < *q ? -1 : 1;
        // Both strings end here, so the bytes after the NUL are not read even when n allows more.
        if (!*p) return 0;
    }
    return 0;
}

char* strchr(const char* s, int c) {
    const auto ch = static_cast<char>(c);
    for (;; ++s) {
        // Tested before the end check, so searching for 0 finds the terminator itself.
        if (*s == ch) return const_cast<char*>(s);
        if (!*s) return nullptr;
    }
}

char* strrchr(const char* s, int c) {
    const auto ch = static_cast<char>(c);
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == ch) found = s;
        if (!*s) return const_cast<char*>(found);
    }
}

char* strstr(const char* haystack, const char* needle) {
    const size_t n = strlen(needle);
    if (n == 0) return const_cast<char*>(haystack);
    for (; *haystack; ++haystack) {
        // strncmp stops at the haystack's NUL, so a needle longer than what is left cannot make it
        // read further.
        if (*haystack == *needle && strncmp(haystack, needle, n) == 0)
            return const_cast<char*>(haystack);
    }
    return nullptr;
}

}  // extern "C"
