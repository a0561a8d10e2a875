// fncproc_spawn.cpp - the command-line runner behind `system` (POSIX).
//
// Everything a child needs (program paths, argument and environment arrays,
// descriptors) is prepared before fork: the interpreter has a second thread,
// so between fork and exec a child may only make async-signal-safe calls.
// Every descriptor the runner opens is close-on-exec and numbered 3 or
// above; a child closes every descriptor beyond its three standard ones, so
// nothing of the interpreter leaks into commands.
#include "stocklib/fncproc_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

extern char** environ;

namespace ox::stock {

// ---------------------------------------------------------------------------
// Parsing

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

bool only_blanks(std::string_view s) {
    for (char ch : s)
        if (!is_blank(ch)) return false;
    return true;
}

class Parser {
public:
    explicit Parser(CommandLine* out) : out_(out) {}

    int run(std::string_view s) {
        size_t i = 0;
        while (i < s.size()) {
            char ch = s[i];
            if (ch == '"') {
                i = double_quoted(s, i + 1);
            } else if (ch == '\'') {
                size_t end = s.find('\'', i + 1);
                if (end == std::string_view::npos) end = s.size();
                word_.append(s.substr(i + 1, end - i - 1));
                in_word_ = true;
                i = end + 1;
            } else if (ch == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
                word_ += '"';
                in_word_ = true;
                i += 2;
            } else if (is_blank(ch)) {
                finish_word();
                ++i;
            } else if (ch == '|') {
                if (!end_command()) return EINVAL;
                ++i;
            } else if (ch == '&' || (ch == '!' && only_blanks(s.substr(i + 1)))) {
                out_->background = true;
                break;
            } else if (ch == '<') {
                if (!operator_(Redirection::Input)) return EINVAL;
                ++i;
            } else if (ch == '>') {
                bool twice = i + 1 < s.size() && s[i + 1] == '>';
                if (!operator_(twice ? Redirection::Append : Redirection::Output)) return EINVAL;
                i += twice ? 2 : 1;
            } else if (ch == '2' && !in_word_ && i + 1 < s.size() && s[i + 1] == '>') {
                bool twice = i + 2 < s.size() && s[i + 2] == '>';
                if (!operator_(twice ? Redirection::ErrorAppend : Redirection::Error)) return EINVAL;
                i += twice ? 3 : 2;
            } else {
                word_ += ch;
                in_word_ = true;
                ++i;
            }
        }
        return end_command() ? 0 : EINVAL;
    }

private:
    // The inside of a double-quoted part starting at i; the position after it.
    size_t double_quoted(std::string_view s, size_t i) {
        in_word_ = true;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '"') ++i;
            word_ += s[i++];
        }
        return i + 1;
    }

    void finish_word() {
        if (!in_word_) return;
        if (pending_) {
            cmd_.redirections.push_back({*pending_, word_});
            pending_.reset();
        } else {
            cmd_.words.push_back(word_);
        }
        word_.clear();
        in_word_ = false;
    }

    bool operator_(Redirection::Kind kind) {
        finish_word();
        if (pending_) return false;  // two operators in a row
        pending_ = kind;
        return true;
    }

    bool end_command() {
        finish_word();
        if (pending_ || cmd_.words.empty()) return false;
        out_->commands.push_back(std::move(cmd_));
        cmd_ = Command{};
        return true;
    }

    CommandLine* out_;
    Command cmd_;
    std::string word_;
    bool in_word_ = false;
    std::optional<Redirection::Kind> pending_;
};

}  // namespace

int parse_command_line(std::string_view text, CommandLine* out) {
    *out = CommandLine{};
    return Parser(out).run(text);
}

// ---------------------------------------------------------------------------
// Running

namespace {

// A descriptor the runner owns; closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Moves a new descriptor above the standard three (a closed standard
// descriptor would otherwise be reused and clash with the child's dup2).
int lift(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int err = errno;
    close(fd);
    errno = err;
    return moved;
}

int open_redirection(const Redirection& r) {
    int flags = O_CLOEXEC;
    switch (r.kind) {
    case Redirection::Input: flags |= O_RDONLY; break;
    case Redirection::Output:
    case Redirection::Error: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Redirection::Append:
    case Redirection::ErrorAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    int fd;
    do {
        fd = open(r.path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return lift(fd);
}

bool executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program file of a command: a name with "/" as it is, else the first
// executable file of that name on PATH. 0 or an errno value.
int find_program(const std::string& name, std::string* path) {
    if (name.empty()) return ENOENT;  // a quoted empty word would name the PATH directories
    if (name.find('/') != std::string::npos) {
        *path = name;
        return 0;
    }
    const char* list = std::getenv("PATH");
    std::string_view dirs = list ? list : "/bin:/usr/bin";
    bool denied = false;
    for (;;) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
        if (executable_file(candidate)) {
            *path = candidate;
            return 0;
        }
        if (access(candidate.c_str(), F_OK) == 0) denied = true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return denied ? EACCES : ENOENT;
}

// One command, ready for exec.
struct Plan {
    std::string program;
    std::vector<char*> argv;     // into Command::words
    std::vector<char*> sh_argv;  // "sh", program, arguments: for a file without a #! line
    Fd in, out, err;             // redirections or pipe ends; -1 inherits
};

void close_from(int first, int last) {
    if (first > last) return;
    if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (int fd = first; fd <= last && fd < 65536; ++fd) close(fd);
}

[[noreturn]] void child_fail(int report, int err) {
    while (write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The child's side: async-signal-safe calls only.
[[noreturn]] void child_exec(const Plan& p, char* const* envp, int report, bool detach) {
    if (detach) {
        pid_t grandchild = fork();
        if (grandchild < 0) child_fail(report, errno);
        if (grandchild > 0) _exit(0);  // the interpreter reaps this one at once
    }
    if (p.in.get() >= 0 && dup2(p.in.get(), STDIN_FILENO) < 0) child_fail(report, errno);
    if (p.out.get() >= 0 && dup2(p.out.get(), STDOUT_FILENO) < 0) child_fail(report, errno);
    if (p.err.get() >= 0 && dup2(p.err.get(), STDERR_FILENO) < 0) child_fail(report, errno);
    close_from(3, report - 1);
    close_from(report + 1, INT_MAX);
    // A pipeline's writer must die of SIGPIPE when its reader ends, even if
    // the interpreter ignores the signal; handlers are reset by exec itself.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(p.program.c_str(), p.argv.data(), envp);
    if (errno == ENOEXEC) execve("/bin/sh", p.sh_argv.data(), envp);
    child_fail(report, errno);
}

// Starts one command; its pid (or, detached, 0), or -errno.
pid_t start(const Plan& p, char* const* envp, bool detach) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -errno;
    Fd report_read(lift(pipe_fds[0]));
    Fd report_write(lift(pipe_fds[1]));
    if (report_read.get() < 0 || report_write.get() < 0) return -EMFILE;
    pid_t pid = fork();
    if (pid < 0) return -errno;
    if (pid == 0) child_exec(p, envp, report_write.get(), detach);
    report_write.reset();
    // The report pipe closes when exec succeeds; an error number comes first
    // when it fails.
    int err = 0;
    ssize_t got;
    do {
        got = read(report_read.get(), &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    if (detach) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (got == static_cast<ssize_t>(sizeof err)) {
        if (!detach) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return -(err > 0 ? err : ECHILD);
    }
    return detach ? 0 : pid;
}

// The exit code of a waited process, or -errno.
int wait_for(pid_t pid) {
    int status;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return -errno;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

// Plans every command: program files, argument arrays, redirections and the
// pipes between commands. 0 or an errno value.
int plan_all(const CommandLine& line, std::vector<Plan>& plans) {
    plans.resize(line.commands.size());
    for (size_t i = 0; i < line.commands.size(); ++i) {
        const Command& cmd = line.commands[i];
        Plan& p = plans[i];
        if (int err = find_program(cmd.words[0], &p.program)) return err;
        for (const std::string& w : cmd.words) p.argv.push_back(const_cast<char*>(w.c_str()));
        p.argv.push_back(nullptr);
        p.sh_argv.push_back(const_cast<char*>("sh"));
        p.sh_argv.push_back(p.program.data());
        p.sh_argv.insert(p.sh_argv.end(), p.argv.begin() + 1, p.argv.end());
        for (const Redirection& r : cmd.redirections) {  // in order: the last of a kind wins
            int fd = open_redirection(r);
            if (fd < 0) return errno;
            Fd& slot = r.kind == Redirection::Input                                ? p.in
                       : r.kind == Redirection::Output || r.kind == Redirection::Append ? p.out
                                                                                       : p.err;
            slot = Fd(fd);
        }
    }
    for (size_t i = 0; i + 1 < plans.size(); ++i) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return errno;
        Fd read_end(lift(fds[0]));
        Fd write_end(lift(fds[1]));
        if (read_end.get() < 0 || write_end.get() < 0) return EMFILE;
        // a redirection beats the pipe; the unused end just closes
        if (plans[i].out.get() < 0) plans[i].out = std::move(write_end);
        if (plans[i + 1].in.get() < 0) plans[i + 1].in = std::move(read_end);
    }
    return 0;
}

// While commands run, child processes must stay waitable: an interpreter
// started with SIGCHLD ignored would otherwise never learn an exit code.
class ChildSignalDefault {
public:
    ChildSignalDefault() {
        if (sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        if (saved_.sa_handler != SIG_IGN && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        changed_ = sigaction(SIGCHLD, &dfl, nullptr) == 0;
    }
    ~ChildSignalDefault() {
        if (changed_) sigaction(SIGCHLD, &saved_, nullptr);
    }

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

}  // namespace

int run_command_line(const CommandLine& line, const std::vector<std::string>& env_first) {
    if (line.commands.empty()) return -EINVAL;
    // A name given twice would be read as either entry depending on the
    // program, so a process entry the table already names is left out.
    std::vector<char*> envp;
    std::unordered_set<std::string_view> names;
    for (const std::string& e : env_first) {
        envp.push_back(const_cast<char*>(e.c_str()));
        names.insert(std::string_view(e).substr(0, e.find('=')));
    }
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (!names.count(entry.substr(0, entry.find('=')))) envp.push_back(*e);
    }
    envp.push_back(nullptr);

    std::vector<Plan> plans;
    if (int err = plan_all(line, plans)) return -err;
    ChildSignalDefault waitable;

    std::vector<pid_t> started;
    int failure = 0;
    for (Plan& p : plans) {
        pid_t pid = start(p, envp.data(), line.background);
        // the parent's copies go at once, so each reader sees its writer's end
        p.in.reset();
        p.out.reset();
        p.err.reset();
        if (pid < 0) {
            failure = pid;
            break;
        }
        if (pid > 0) started.push_back(pid);
    }
    if (failure) {
        for (Plan& p : plans) p.in.reset(), p.out.reset(), p.err.reset();
        for (pid_t pid : started) wait_for(pid);
        return failure;
    }
    int result = 0;
    int wait_failure = 0;
    for (pid_t pid : started) {
        result = wait_for(pid);
        if (result < 0 && !wait_failure) wait_failure = result;
    }
    return wait_failure ? wait_failure : result;
}

}  // namespace ox::stock
