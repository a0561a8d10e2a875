// fncstdp.h - the platform-dependent part of the default library: names of
// the host and user, process clocks, whole-file copy and move, and the states
// of the environment and process family.
#pragma once

#include <cstdint>
#include <string>

#include "stocklib/frame.h"

namespace ox::stock {

// The host name (at most 255 bytes) and the effective user's name (at most
// 256 bytes); empty when the system does not tell.
std::string host_name();
std::string user_name();

// Milliseconds of a monotonic clock, and the process's user and kernel times
// in 100-nanosecond units; callers keep the low 32 bits.
uint64_t tick_count_ms();
void process_times(uint64_t* user, uint64_t* kernel);

// Copies src over dst without ever leaving dst half-written: the copy goes to
// a temporary file beside dst, which then replaces dst in one rename. The
// copy keeps the source's permission bits and modification time. 0, or an
// errno value.
int copy_file_replacing(const char* src, const char* dst);

// Moves or renames src to dst, replacing dst; across file systems a copy as
// above followed by removing src. 0, or an errno value.
int move_file_replacing(const char* src, const char* dst);

// "!getopt" (the option scanner's position) and "!systemtime" (clocks at
// request start).
struct GetoptState {
    int index = 0;
};
struct SystemTimeState {
    uint32_t ticks = 0;
    uint32_t user = 0;
    uint32_t kernel = 0;
};
void process_states_setup(LibState* lib);
void process_states_teardown(LibState* lib);
void process_states_request_start(LibState* lib);

}  // namespace ox::stock
