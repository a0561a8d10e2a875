// proc_registry.h - registration of running interpreter processes, so that an
// outside tool can list them and stop one.
//
// A registered process owns two entries in the registration directory:
//
//   oxtal.proc.file.<pid>.<encoded command line>   the marker
//   oxtal.proc.event.<pid>                          the stop channel (a FIFO)
//
// The marker exists exactly while the process lives: the process holds a
// write lock on it, removes it when it exits, and when it dies without
// cleaning up (killed, crashed) the lock vanishes with it, so a lister tells a
// live marker (locked) from a stale one (lockable) and removes stale ones.
//
// The stop channel is watched by one thread. Writing any byte into it (or
// calling proc_stop) ends the process with exit code 0. The channel is
// writable by every user, like the marker is readable by every user, so an
// administrator's tool can stop any user's interpreter.
//
// The command line in the marker name is encoded byte by byte: ASCII letters
// and digits stay, every other byte becomes "_" and three octal digits. The
// encoding is cut (never split inside one byte's code) so that the path stays
// below kProcPathMax bytes and the file name below the file system's limit.
//
// This code is compiled into the default library as well as into the
// interpreter, so it uses nothing but the C++ and POSIX libraries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

constexpr size_t kProcPathMax = 300;  // bytes, including the terminator

constexpr std::string_view kProcMarkerPrefix = "oxtal.proc.file.";
constexpr std::string_view kProcChannelPrefix = "oxtal.proc.event.";

// The encoding of a command line and its inverse.
std::string proc_encode(std::string_view command_line);
std::string proc_decode(std::string_view encoded);

// Path of the marker for a process (the encoding cut to fit); empty when even
// the fixed part does not fit.
std::string proc_marker_path(std::string_view dir, long pid, std::string_view command_line);
std::string proc_channel_path(std::string_view dir, long pid);

// This process's command line: its arguments joined by single blanks.
std::string proc_command_line();

enum class ProcRegistration { Registered, AlreadyRegistered, Failed };

// Registers this process in dir (once per process; later calls answer
// AlreadyRegistered). On failure nothing is left behind and *error (when
// given) says which step failed.
ProcRegistration proc_register(const char* dir, std::string* error);

struct ProcEntry {
    long pid;
    std::string command_line;  // decoded
    std::string marker;        // full path of the marker
    bool live;
};

// A function the watcher runs after a stop request, just before it ends the
// process (to save buffered output). It runs on the watcher's thread while
// the interpreter's thread may be anywhere: it must not wait for anything
// that thread may hold.
void proc_set_stop_hook(void (*hook)());

// Lists the markers in dir. With remove_stale, stale markers (and their
// channels) are deleted and reported with live == false.
std::vector<ProcEntry> proc_list(const char* dir, bool remove_stale);

// Signals the stop channel of process pid in dir; 0, or -1 when there is no
// live channel.
int proc_stop(const char* dir, long pid);

}  // namespace ox
