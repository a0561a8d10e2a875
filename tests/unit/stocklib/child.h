// child.h - a child process with pipes to its standard input and output, for
// the tests that need a registered process of their own.
#pragma once

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace oxtest {

class Child {
public:
    // Runs argv[0] with the arguments, extra environment entries NAME=VALUE,
    // in the directory cwd (when given).
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string& cwd = "") {
        signal(SIGPIPE, SIG_IGN);  // a child that died must fail the test, not end it
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = fdopen(out[0], "r");
    }
    ~Child() {
        if (to_ >= 0) close(to_);
        if (from_) fclose(from_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of its output, without the line end; "<eof>" at the end.
    std::string line() {
        char buf[4096];
        if (!from_ || !fgets(buf, sizeof buf, from_)) return "<eof>";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    bool send(const std::string& text) {
        return write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void end_input() {
        if (to_ >= 0) close(to_);
        to_ = -1;
    }
    // The wait status, or -1 when the child did not end within a generous
    // grace period (it is killed then).
    int wait() {
        for (int i = 0; i < 3000; ++i) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
    bool reaped_ = false;
};

}  // namespace oxtest
