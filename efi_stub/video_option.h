// The graphics request of "video=efifb:...": a comma-separated list of
// "mode=N", "WxH" with an optional "-rgb", "-bgr" or "-DEPTH", "auto" and
// "list". Each recognised item overwrites `video_request`; others are skipped.
#pragma once

#include "efi_stub/globals.h"

#pragma GCC visibility push(hidden)
namespace quarn {

void parse_video_option(const char* text);

}  // namespace quarn
#pragma GCC visibility pop
