/*
 * Walks texts byte by byte into a sink that discards them.
 */
#include "decompressor/halt.h"

extern "C" void decompressor_putc(int) {}

void quarn::decompressor_puts(const char* text) {
    while (*text) decompressor_putc(static_cast<unsigned char>(*text++));
}
