// fncstdp.cpp - the platform-dependent part of the default library (POSIX).
#include "stocklib/fncstdp.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "stocklib/fncmsg.h"

namespace ox::stock {

namespace {

constexpr size_t kHostNameMax = 255;
constexpr size_t kUserNameMax = 256;
// Read size for copy_content, 128 KiB.
constexpr size_t kCopyChunk = 1 << 17;

uint64_t to_100ns(const timeval& tv) {
    // Seconds times 10^7 plus microseconds times 10; 1.5 s of processor time gives 15000000.
    return static_cast<uint64_t>(tv.tv_sec) * 10000000u + static_cast<uint64_t>(tv.tv_usec) * 10u;
}

// Writes all of buf, retrying interrupted and partial writes.
bool write_all(int fd, const char* buf, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, buf, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes also ends the loop, so it cannot spin without progress.
        if (w <= 0) return false;
        buf += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies the content of in to out; 0 or an errno value.
int copy_content(int in, int out) {
    std::vector<char> buf(kCopyChunk);
    for (;;) {
        ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return 0;
        // The reported code is errno, or EIO when write_all failed without setting errno.
        if (!write_all(out, buf.data(), static_cast<size_t>(r))) return errno ? errno : EIO;
    }
}

}  // namespace

std::string host_name() {
    char buf[kHostNameMax + 1] = {};
    if (gethostname(buf, kHostNameMax) != 0) return {};
    // The buffer already reserves the last byte; this keeps the text terminated even when
    // gethostname truncates without a NUL.
    buf[kHostNameMax] = '\0';
    return buf;
}

std::string user_name() {
    passwd pw;
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // 16384 bytes must hold the whole passwd record; a record that needs more, or a missing one,
    // gives an empty name.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name) return {};
    std::string name(pw.pw_name);
    if (name.size() > kUserNameMax) name.resize(kUserNameMax);
    return name;
}

uint64_t tick_count_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds in milliseconds plus the nanosecond part cut to milliseconds.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void process_times(uint64_t* user, uint64_t* kernel) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    *user = to_100ns(ru.ru_utime);
    *kernel = to_100ns(ru.ru_stime);
}

int copy_file_replacing(const char* src, const char* dst) {
    if (!*src || !*dst) return ENOENT;
    // Cleared so that a directory, which sets no errno, can be reported as EISDIR below.
    errno = 0;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = errno ? errno : EISDIR;
        close(in);
        return err;
    }
    std::string dest(dst);
    size_t slash = dest.rfind('/');
    // The temporary file sits in dst's directory so the final rename stays on one file system;
    // "a/b.txt" gives "a/.oxtal-copy-XXXXXX", and a dst with no slash uses the current directory.
    std::string temp = (slash == std::string::npos ? std::string() : dest.substr(0, slash + 1)) + ".oxtal-copy-XXXXXX";
    // mkostemp replaces the XXXXXX in place, which is why temp's own buffer is passed.
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        int err = errno;
        close(in);
        return err;
    }
    int err = copy_content(in, out);
    close(in);
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file-type bits.
    if (!err && fchmod(out, st.st_mode & 07777) != 0) err = errno;
    if (!err) {
        timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);  // keeping the times is a courtesy; the copy stands without it
    }
    // EINVAL means the file does not support syncing; the copy still goes ahead.
    if (!err && fdatasync(out) != 0 && errno != EINVAL) err = errno;
    // Close is always done; its error counts only when nothing failed before it.
    if (close(out) != 0 && !err) err = errno;
    if (!err && rename(temp.c_str(), dst) != 0) err = errno;
    // On any failure the temporary file is removed and dst is left as it was.
    if (err) unlink(temp.c_str());
    return err;
}

int move_file_replacing(const char* src, const char* dst) {
    if (!*src || !*dst) return ENOENT;
    // A rename within one file system replaces dst in a single step.
    if (rename(src, dst) == 0) return 0;
    if (errno != EXDEV) return errno;
    // another file system: copy, then remove the source
    if (int err = copy_file_replacing(src, dst)) return err;
    if (unlink(src) != 0) return errno;
    return 0;
}

EchoOff::EchoOff() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSANOW: input typed ahead of the prompt is kept
    restore_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
}

EchoOff::~EchoOff() {
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void sleep_ms(int64_t ms) {
    if (ms <= 0) return;
    // 1500 ms gives {1 s, 500000000 ns}.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left into left, so after a signal the loop waits only for
    // the remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void process_states_setup(LibState* lib) {
    msglogs_reset();
    auto* getopt = new GetoptState;
    try {
        // If state_add throws, nothing else holds the state yet, so it is deleted here before the
        // exception goes on.
        state_add(lib, "!getopt", getopt);
    } catch (...) {
        delete getopt;
        throw;
    }
    auto* times = new SystemTimeState;
    try {
        state_add(lib, "!systemtime", times);
    } catch (...) {
        delete times;
        throw;
    }
    // Starts the clocks right away, so that systemtime measures from set-up until the first
    // request starts.
    process_states_request_start(lib);
}

void process_states_teardown(LibState* lib) {
    msglogs_reset();
    // state_remove frees only the list node and its name, so each state is found and deleted
    // first.
    delete static_cast<GetoptState*>(state_find(lib, "!getopt"));
    state_remove(lib, "!getopt");
    delete static_cast<SystemTimeState*>(state_find(lib, "!systemtime"));
    state_remove(lib, "!systemtime");
}

void process_states_request_start(LibState* lib) {
    auto* times = static_cast<SystemTimeState*>(state_find(lib, "!systemtime"));
    // Nothing to do when the set-up has not run.
    if (!times) return;
    uint64_t user, kernel;
    process_times(&user, &kernel);
    times->ticks = tick_count_ms();
    times->user = user;
    times->kernel = kernel;
}

}  // namespace ox::stock
