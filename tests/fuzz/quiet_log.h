// quiet_log.h - a log stream for fuzz targets: every line is still formatted
// (so format faults show up under the sanitizers) and then dropped, keeping
// the fuzzer's output readable and its speed independent of the log.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "launcher/log.h"
#include "oxtal_stream.h"

namespace oxfuzz {

inline int drop_printf(Stream*, const char* format, va_list args) {
    char line[256];
    return std::vsnprintf(line, sizeof line, format, args);
}
inline int drop_flush(Stream*) { return 0; }

// Sends the log to the dropping stream for the rest of the process.
inline void quiet_log() {
    static Stream sink = [] {
        Stream s{};
        s.printf = drop_printf;
        s.flush = drop_flush;
        return s;
    }();
    ox::log_set_stream(&sink);
}

}  // namespace oxfuzz
