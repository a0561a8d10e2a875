// fncstdp.h - the platform-dependent part of the default library: names of
// the host and user, process clocks, whole-file copy and move, and the states
// of the environment and process family.
#pragma once

#include <termios.h>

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

// Switches echo of the terminal on standard input off until the guard ends;
// nothing happens when standard input is not a terminal.
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool restore_ = false;
    termios saved_{};  // the terminal settings to put back
};

// Waits that many milliseconds; nothing for 0 or less. Signals do not cut
// the wait short.
void sleep_ms(int64_t ms);

// "!getopt" (the option scanner's position) and "!systemtime" (clocks at
// request start). The clocks are kept whole: differences of their low 32 bits
// would wrap after seven minutes of processor time.
struct GetoptState {
    int index = 0;
};
struct SystemTimeState {
    uint64_t ticks = 0;
    uint64_t user = 0;
    uint64_t kernel = 0;
};
// The set-up also starts the clocks, so that systemtime measures from the
// library's start until the first request starts. Set-up and teardown also
// clear the table of open message logs, which has no set-up of its own.
void process_states_setup(LibState* lib);
void process_states_teardown(LibState* lib);
void process_states_request_start(LibState* lib);

}  // namespace ox::stock
