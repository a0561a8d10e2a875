// proc_registry.cpp - process registration over POSIX: a locked marker file
// and a FIFO watched by one thread. See proc_registry.h.
#include "platform/proc_registry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ox {

namespace {

bool is_plain_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// What the registered process must still know when it ends: fixed buffers,
// because the cleanup runs at exit and in the watcher, where nothing may
// allocate.
struct Registration {
    std::atomic<bool> done{false};     // registration attempted
    std::atomic<bool> cleaned{false};  // entries removed
    pid_t owner = 0;
    int marker_fd = -1;
    int channel_read = -1;
    int channel_write = -1;
    char marker[kProcPathMax] = {};
    char channel[kProcPathMax] = {};
};

Registration g_reg;
std::atomic<void (*)()> g_stop_hook{nullptr};

// Removes the marker and the channel once; only in the process that made them
// (a forked child that exits must not remove its parent's entries).
void remove_entries() {
    if (getpid() != g_reg.owner) return;
    if (g_reg.cleaned.exchange(true)) return;
    unlink(g_reg.marker);
    unlink(g_reg.channel);
}

void at_exit_cleanup() { remove_entries(); }

// Flushes a standard stream unless another thread is inside it (the main
// thread may be blocked writing to a full pipe; waiting for it would keep the
// process alive).
void try_flush(FILE* f) {
    if (ftrylockfile(f) != 0) return;
    fflush_unlocked(f);
    funlockfile(f);
}

void* watch_channel(void*) {
    pollfd p{g_reg.channel_read, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return nullptr;  // cannot watch any more; the process keeps running
        if (p.revents & POLLIN) break;
    }
    remove_entries();
    if (void (*hook)() = g_stop_hook.load()) hook();
    try_flush(stdout);
    try_flush(stderr);
    _exit(0);
}

// The watcher runs code of the module that holds this file; keep that module
// loaded for the life of the process.
void pin_own_module() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&pin_own_module), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void fail(std::string* error, const char* step) {
    if (error) *error = std::string(step) + ": " + std::strerror(errno);
}

bool test_lock(int fd, short type, bool set) {
    struct flock lk{};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    if (set) return fcntl(fd, F_SETLK, &lk) == 0;
    if (fcntl(fd, F_GETLK, &lk) != 0) return false;
    return lk.l_type == F_UNLCK;
}

}  // namespace

void proc_set_stop_hook(void (*hook)()) { g_stop_hook.store(hook); }

std::string proc_encode(std::string_view command_line) {
    std::string out;
    out.reserve(command_line.size());
    for (unsigned char c : command_line) {
        if (is_plain_char(c)) {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "_%3.3o", c);
            out += code;
        }
    }
    return out;
}

std::string proc_decode(std::string_view encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '_' && i + 3 < encoded.size() && is_octal(encoded[i + 1]) &&
            is_octal(encoded[i + 2]) && is_octal(encoded[i + 3])) {
            int v = (encoded[i + 1] - '0') * 64 + (encoded[i + 2] - '0') * 8 + (encoded[i + 3] - '0');
            out += static_cast<char>(v & 0xff);
            i += 3;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

std::string proc_marker_path(std::string_view dir, long pid, std::string_view command_line) {
    std::string path(dir);
    if (path.empty() || path.back() != '/') path += '/';
    size_t name_start = path.size();
    path += kProcMarkerPrefix;
    path += std::to_string(pid);
    path += '.';
    if (path.size() + 1 > kProcPathMax || path.size() - name_start > NAME_MAX) return {};
    size_t name_room = NAME_MAX - (path.size() - name_start);
    size_t room = std::min(kProcPathMax - 1 - path.size(), name_room);
    for (unsigned char c : command_line) {
        size_t unit = is_plain_char(c) ? 1 : 4;
        if (unit > room) break;
        if (unit == 1) {
            path += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "_%3.3o", c);
            path += code;
        }
        room -= unit;
    }
    return path;
}

std::string proc_channel_path(std::string_view dir, long pid) {
    std::string path(dir);
    if (path.empty() || path.back() != '/') path += '/';
    path += kProcChannelPrefix;
    path += std::to_string(pid);
    return path;
}

std::string proc_command_line() {
    std::string line;
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return line;
    int c;
    while ((c = std::fgetc(f)) != EOF) line += c == 0 ? ' ' : static_cast<char>(c);
    std::fclose(f);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

ProcRegistration proc_register(const char* dir, std::string* error) {
    if (g_reg.done.exchange(true)) return ProcRegistration::AlreadyRegistered;
    if (!dir || !*dir) {
        if (error) *error = "no registration directory";
        return ProcRegistration::Failed;
    }
    pid_t pid = getpid();
    std::string marker = proc_marker_path(dir, pid, proc_command_line());
    std::string channel = proc_channel_path(dir, pid);
    if (marker.empty() || channel.size() >= kProcPathMax) {
        if (error) *error = "registration directory path too long";
        return ProcRegistration::Failed;
    }
    std::memcpy(g_reg.marker, marker.c_str(), marker.size() + 1);
    std::memcpy(g_reg.channel, channel.c_str(), channel.size() + 1);

    auto undo = [&](const char* step) {
        fail(error, step);
        close_fd(g_reg.channel_write);
        close_fd(g_reg.channel_read);
        close_fd(g_reg.marker_fd);
        unlink(g_reg.marker);
        unlink(g_reg.channel);
        return ProcRegistration::Failed;
    };

    // Entries of an earlier process with the same id are stale by definition.
    unlink(g_reg.channel);
    if (mkfifo(g_reg.channel, 0600) != 0) {
        fail(error, "mkfifo");
        return ProcRegistration::Failed;
    }
    if (chmod(g_reg.channel, 0622) != 0) return undo("chmod");
    // The process keeps a writer open itself so that writers coming and going
    // never make the channel report end of file.
    g_reg.channel_read = open(g_reg.channel, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (g_reg.channel_read < 0) return undo("open stop channel");
    // in a directory others may write to, the name could have been swapped
    // since mkfifo: only our own FIFO will do
    struct stat st;
    if (fstat(g_reg.channel_read, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
        errno = EEXIST;
        return undo("open stop channel");
    }
    g_reg.channel_write = open(g_reg.channel, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (g_reg.channel_write < 0) return undo("open stop channel");

    unlink(g_reg.marker);
    g_reg.marker_fd = open(g_reg.marker, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (g_reg.marker_fd < 0) return undo("create marker");
    if (!test_lock(g_reg.marker_fd, F_WRLCK, true)) return undo("lock marker");

    g_reg.owner = pid;
    pin_own_module();
    if (std::atexit(at_exit_cleanup) != 0) return undo("atexit");

    // The watcher takes no signals: they stay with the interpreter's thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, watch_channel, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        errno = rc;
        g_reg.cleaned = true;  // the exit handler has nothing to remove
        return undo("start watcher");
    }
    return ProcRegistration::Registered;
}

std::vector<ProcEntry> proc_list(const char* dir, bool remove_stale) {
    std::vector<ProcEntry> list;
    DIR* d = opendir(dir);
    if (!d) return list;
    std::string base(dir);
    if (base.empty() || base.back() != '/') base += '/';
    while (dirent* e = readdir(d)) {
        std::string_view name(e->d_name);
        if (name.substr(0, kProcMarkerPrefix.size()) != kProcMarkerPrefix) continue;
        std::string_view rest = name.substr(kProcMarkerPrefix.size());
        size_t dot = rest.find('.');
        if (dot == 0 || dot == std::string_view::npos) continue;
        long pid = 0;
        bool digits = true;
        for (char c : rest.substr(0, dot)) {
            if (c < '0' || c > '9' || pid > 100000000) digits = false;
            else pid = pid * 10 + (c - '0');
        }
        if (!digits) continue;
        ProcEntry entry{pid, proc_decode(rest.substr(dot + 1)), base + std::string(name), true};
        if (pid != getpid()) {
            int fd = open(entry.marker.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                entry.live = !test_lock(fd, F_WRLCK, false);
                if (!entry.live && remove_stale) {
                    struct stat by_fd, by_name;
                    // remove only the file that was tested, not a newer one
                    if (fstat(fd, &by_fd) == 0 && stat(entry.marker.c_str(), &by_name) == 0 &&
                        by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev) {
                        unlink(entry.marker.c_str());
                        unlink(proc_channel_path(dir, pid).c_str());
                    }
                }
                close(fd);
            }
        }
        list.push_back(std::move(entry));
    }
    closedir(d);
    return list;
}

int proc_stop(const char* dir, long pid) {
    std::string channel = proc_channel_path(dir, pid);
    int fd = open(channel.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    char byte = 1;
    ssize_t n;
    do n = write(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n == 1 ? 0 : -1;
}

}  // namespace ox
