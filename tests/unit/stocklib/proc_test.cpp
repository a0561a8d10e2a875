// Environment and process functions: environment variables, commands with
// pipes and redirections, waiting, option scanning and the clocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/test_files.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

// ---------------------------------------------------------------------------
// Environment

// An interpreter environment table the library can see through the context.
std::vector<std::string> g_table;
// Kept outside table_list so the array it returns stays valid after the call, until the next
// listing.
std::vector<const char*> g_listing;

// Only an entry whose name is followed directly by '=' matches, so "OXT" does not find
// "OXT_PROC=…"; the pointer lives until g_table changes.
const char* table_get(LibContext*, const char* name) {
    size_t n = std::strlen(name);
    for (const std::string& e : g_table)
        if (e.compare(0, n, name) == 0 && e.size() > n && e[n] == '=') return e.c_str() + n + 1;
    return nullptr;
}
// The comparison includes the '=', so "OXT_A=x" replaces "OXT_A=…" but not "OXT_AB=…"; a text
// without '=' is refused with -1.
int table_put(LibContext*, const char* assignment) {
    const char* eq = std::strchr(assignment, '=');
    if (!eq) return -1;
    size_t n = static_cast<size_t>(eq - assignment) + 1;
    for (std::string& e : g_table)
        if (e.compare(0, n, assignment, n) == 0) return e = assignment, 0;
    g_table.emplace_back(assignment);
    return 0;
}
// Rebuilt on every call and ended by a null pointer, like environ.
const char* const* table_list(LibContext*) {
    g_listing.clear();
    for (const std::string& e : g_table) g_listing.push_back(e.c_str());
    g_listing.push_back(nullptr);
    return g_listing.data();
}

class ProcEnv : public ::testing::Test {
protected:
    // Each test starts with an empty table and all three callbacks installed.
    void SetUp() override {
        g_table.clear();
        LibContext* c = host.context();
        c->env_get = table_get;
        c->env_put = table_put;
        c->env_list = table_list;
    }
    void TearDown() override {
        // The process environment outlives the test, so names the tests set are removed.
        for (const char* name : {"OXT_PROC", "OXT_BIG", "OXT_A", "OXT_EMPTY"}) unsetenv(name);
        oxtest::set_registration_dir("");
    }
    Host host;
};

TEST_F(ProcEnv, GetenvLooksInTableThenProcessThenSettings) {
    setenv("OXT_PROC", "from process", 1);
    EXPECT_EQ(host.call("getenv", {"OXT_PROC"}).text(), "from process");
    g_table = {"OXT_PROC=from table"};
    // A table entry wins over the process variable of the same name.
    Outcome o = host.call("getenv", {"OXT_PROC"});
    EXPECT_EQ(o.text(), "from table");
    EXPECT_EQ(o.status, 0);
    // Status lines pad the function name to ten characters and show the result quoted.
    EXPECT_EQ(o.line, "getenv    [E=  0]success ,R=\"from table\"");

    // the stand-in host's settings know PSTEMP only
    oxtest::set_registration_dir("/settings/dir");
    EXPECT_EQ(host.call("getenv", {"PSTEMP"}).text(), "/settings/dir");
}

TEST_F(ProcEnv, GetenvFailures) {
    // "OXT_A=B" must not find the variable OXT_A whose value starts with "B="
    setenv("OXT_A", "B=C", 1);
    struct Case {
        std::vector<Arg> args;
        int status;
    } cases[] = {
        {{}, 1}, {{"OXT_NOT_SET_ANYWHERE"}, 8}, {{""}, 8}, {{"OXT_A=B"}, 8}, {{Arg::nil()}, 8},
    };
    for (const Case& k : cases) {
        Outcome o = host.call("getenv", k.args);
        EXPECT_EQ(o.status, k.status);
        EXPECT_EQ(o.text(), "");
    }
    EXPECT_EQ(host.call("getenv", {"OXT_NOT_SET_ANYWHERE"}).line,
              "getenv    [E=  8]get environment variable error ,R=\"\"");
}

TEST_F(ProcEnv, SetenvSetsProcessAndKnownTableEntries) {
    Outcome o = host.call("setenv", {"OXT_PROC", "one"});
    EXPECT_EQ(o.num(), 1);
    EXPECT_EQ(o.status, 0);
    EXPECT_STREQ(getenv("OXT_PROC"), "one");
    // Setting a name the table lacks changes only the process environment.
    EXPECT_TRUE(g_table.empty());  // the table only follows names it already has

    g_table = {"OXT_PROC=old"};
    host.call("setenv", {"OXT_PROC", "two"});
    EXPECT_EQ(g_table[0], "OXT_PROC=two");
    EXPECT_STREQ(getenv("OXT_PROC"), "two");

    // A missing value sets the variable to the empty string.
    host.call("setenv", {"OXT_EMPTY"});
    EXPECT_STREQ(getenv("OXT_EMPTY"), "");

    std::string big(100 * 1024, 'v');
    // An '=' inside the value must not split it; the whole 100 KiB comes back unchanged.
    big[50000] = '=';
    EXPECT_EQ(host.call("setenv", {"OXT_BIG", big}).num(), 1);
    EXPECT_EQ(host.call("getenv", {"OXT_BIG"}).text(), big);
}

TEST_F(ProcEnv, SetenvRejectsNamesTheEnvironmentCannotHold) {
    // No arguments, an empty name and a name containing '=' all give status 1 and result 0.
    for (const std::vector<Arg>& args : std::vector<std::vector<Arg>>{{}, {""}, {"OXT_A=B", "x"}}) {
        Outcome o = host.call("setenv", args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.num(), 0);
    }
    EXPECT_EQ(getenv("OXT_A"), nullptr);
}

// ---------------------------------------------------------------------------
// Commands

class ProcSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        // Commands run with the scratch directory as working directory, so relative names in
        // command lines land there.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        open_fds_ = count_fds();
    }
    void TearDown() override {
        EXPECT_EQ(count_fds(), open_fds_);  // no pipe or redirection stays open here
        EXPECT_EQ(chdir(old_cwd_), 0);
        // whatever ran, no child is left unreaped
        errno = 0;
        // waitpid fails with ECHILD only when the process has no children at all, reaped or not.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    Outcome run(const std::string& line) { return host.call("system", {line}); }
    std::string file(const std::string& name) { return oxtest::read_file(dir_.file(name)); }

    static int count_fds() {
        int n = 0;
        // F_GETFD fails on a closed descriptor, so this counts open ones among the first 1024.
        for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
        return n;
    }

    oxtest::ScratchDir dir_;
    char old_cwd_[4096];
    int open_fds_ = 0;
    Host host;
};

TEST_F(ProcSystem, CommandsPipesAndRedirections) {
    oxtest::write_file(dir_.file("in.txt"), "banana\napple\n");
    // The file has no interpreter line, yet the case expects exit code 5 and script.txt, so it
    // must still run as shell commands.
    oxtest::write_file(dir_.file("noshebang"), "echo from script > script.txt\nexit 5\n");
    chmod(dir_.file("noshebang").c_str(), 0755);
    struct Case {
        const char* line;
        int result;
        const char* out_file;  // expected content of out.txt, or null
    } cases[] = {
        {"echo hello > out.txt", 0, "hello\n"},
        {"echo hello>out.txt", 0, "hello\n"},
        {"sh -c \"exit 3\"", 3, nullptr},
        {"sh -c 'exit 4' | cat", 0, nullptr},
        {"true | sh -c 'exit 7'", 7, nullptr},  // the last command's code
        {"sort < in.txt > out.txt", 0, "apple\nbanana\n"},
        {"cat in.txt | sort | head -n 1 > out.txt", 0, "apple\n"},
        {"echo \"a | b\" 'c > d' x\\\"y > out.txt", 0, "a | b c > d x\"y\n"},
        {"sh -c 'echo oops >&2' 2> out.txt", 0, "oops\n"},
        {"sh -c 'kill -9 $$'", 128 + 9, nullptr},
        {"./noshebang", 5, nullptr},
    };
    for (const Case& k : cases) {
        // Removing out.txt first keeps a file from the previous case from satisfying this one.
        unlink(dir_.file("out.txt").c_str());
        Outcome o = run(k.line);
        EXPECT_EQ(o.num(), k.result) << k.line;
        EXPECT_EQ(o.status, 0) << k.line;
        if (k.out_file) {
            EXPECT_EQ(file("out.txt"), k.out_file) << k.line;
        }
    }
    EXPECT_EQ(file("script.txt"), "from script\n");

    run("echo one > log.txt");
    run("echo two >> log.txt");
    // Both >> and 2>> append instead of truncating.
    run("sh -c 'echo three >&2' 2>> log.txt");
    EXPECT_EQ(file("log.txt"), "one\ntwo\nthree\n");
}

TEST_F(ProcSystem, FailuresGiveNegativeErrorNumbers) {
    struct Case {
        const char* line;
        int result;
    } cases[] = {
        {"oxtal_no_such_command_here", -ENOENT},
        {"\"\" x", -ENOENT},
        {"echo a | oxtal_no_such_command_here", -ENOENT},
        {"./in.txt", -EACCES},  // not executable
        {"cat < missing.txt", -ENOENT},
        {"echo > no/such/dir/x", -ENOENT},
        {"", -EINVAL},
        {"   ", -EINVAL},
        {"echo a |", -EINVAL},
        {"| echo a", -EINVAL},
        {"echo >", -EINVAL},
        {"echo > < x", -EINVAL},
        {"&", -EINVAL},
    };
    oxtest::write_file(dir_.file("in.txt"), "x\n");
    for (const Case& k : cases) {
        Outcome o = run(k.line);
        EXPECT_EQ(o.num(), k.result) << k.line;
        EXPECT_EQ(o.status, 6) << k.line;
        EXPECT_NE(o.line.find("command execute error"), std::string::npos) << k.line;
    }
    // No argument at all is an argument error (status 1), not a command error (6).
    Outcome o = host.call("system");
    EXPECT_EQ(o.num(), -1);
    EXPECT_EQ(o.status, 1);
}

TEST_F(ProcSystem, ArbitraryLinesOfOperatorsAndQuotes) {
    // Words of these bytes name no program, so every line is refused before
    // anything starts: it either cannot be parsed or its command is missing.
    const char alphabet[] = "a2\\ \t\"'|&!<>";
    unsigned seed = 12345;
    for (int n = 0; n < 3000; ++n) {
        std::string line;
        for (int len = static_cast<int>(seed % 24); len > 0; --len) {
            // The multiplier 1103515245 and increment 12345 form a common linear congruential
            // generator; the fixed seed makes every failing line reproducible.
            seed = seed * 1103515245u + 12345u;
            // The higher bits are used because the low bits of this generator repeat quickly.
            line += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        // An extra step after each line makes the next length come from a fresh seed.
        seed = seed * 1103515245u + 12345u;
        Outcome o = run(line);
        EXPECT_TRUE(o.num() == -ENOENT || o.num() == -EINVAL) << "[" << line << "] " << o.num();
        EXPECT_EQ(o.status, 6) << "[" << line << "]";
    }
}

TEST_F(ProcSystem, FloodingWriterAndEarlyEndingReader) {
    // yes never ends by itself: it must die when head stops reading
    Outcome o = run("yes 0123456789 | head -c 10000000 > big.txt");
    EXPECT_EQ(o.num(), 0);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("big.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10000000);
    // 10 MB through two pipes between three children
    EXPECT_EQ(run("cat big.txt | cat | wc -c > count.txt").num(), 0);
    EXPECT_EQ(file("count.txt"), "10000000\n");
}

TEST_F(ProcSystem, BackgroundReturnsAtOnceWithoutLeavingChildren) {
    // Both a trailing '&' and a trailing '!' followed by blanks run the command without waiting.
    for (const char* line : {"sh -c 'sleep 0.2; echo done > bg1.txt' &", "sh -c 'echo done > bg2.txt' ! \t"}) {
        Outcome o = run(line);
        EXPECT_EQ(o.num(), 0) << line;
        EXPECT_EQ(o.status, 0);
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // detached, nothing to reap
        EXPECT_EQ(errno, ECHILD);
    }
    for (const char* name : {"bg1.txt", "bg2.txt"}) {
        // Polls for up to 500 × 10 ms = 5 s.
        for (int i = 0; i < 500 && file(name) != "done\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(file(name), "done\n");
    }
    // A missing program is reported even for a background line.
    EXPECT_EQ(run("oxtal_no_such_command_here &").num(), -ENOENT);
    oxtest::write_file(dir_.file("plain.txt"), "x\n");
    EXPECT_EQ(run("./plain.txt &").num(), -EACCES);  // found, but exec fails in the detached child
}

TEST_F(ProcSystem, ExitCodesEvenWhenChildSignalsAreIgnored) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    // With SIGCHLD ignored the system may reap children itself, so a status wait can fail; the run
    // must still report 3.
    sigaction(SIGCHLD, &ignore, &saved);
    Outcome o = run("sh -c 'exit 3'");
    // The old action is restored before checking, so a failure leaves no lasting change.
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(o.num(), 3);
    EXPECT_EQ(o.status, 0);
}

TEST_F(ProcSystem, ChildrenGetOnlyTheirStandardDescriptors) {
    int fd = open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 3);
    // $$ is the shell's own pid, so the listing shows sh's descriptors, not ls's.
    run("sh -c 'ls /proc/$$/fd' > fds.txt");
    close(fd);
    // Only 0, 1 and 2 appear: fd is not inherited, and the redirection's descriptor is moved to 1.
    EXPECT_EQ(file("fds.txt"), "0\n1\n2\n");
}

TEST_F(ProcSystem, ChildEnvironmentPutsInterpreterTableFirst) {
    LibContext* c = host.context();
    // Only the listing callback is set; it is all a child's environment is built from here.
    c->env_list = table_list;
    g_table = {"OXT_PROC=table"};
    setenv("OXT_PROC", "process", 1);
    setenv("OXT_A", "only process", 1);
    run("sh -c 'echo $OXT_PROC/$OXT_A' > env.txt");
    // The table's value replaces the process one, while names only in the process are kept.
    EXPECT_EQ(file("env.txt"), "table/only process\n");
    unsetenv("OXT_PROC");
    unsetenv("OXT_A");
}

// ---------------------------------------------------------------------------
// Waiting, option scanning, clocks

TEST(ProcWait, SleepAndMsleep) {
    Host host;
    struct Case {
        const char* fn;
        std::vector<Arg> args;
        int result, status;
    } cases[] = {
        {"sleep", {0}, 1, 0},      {"sleep", {-5}, 1, 0},     {"sleep", {INT_MIN}, 1, 0},
        {"sleep", {}, 0, 1},       {"msleep", {5}, 1, 0},     {"msleep", {-1}, 1, 0},
        {"msleep", {INT_MIN}, 1, 0}, {"msleep", {}, 0, 1},    {"sleep", {"-2"}, 1, 0},
    };
    for (const Case& k : cases) {
        Outcome o = host.call(k.fn, k.args);
        EXPECT_EQ(o.num(), k.result) << k.fn;
        EXPECT_EQ(o.status, k.status) << k.fn;
    }
}

TEST(ProcGetopt, ParametersThenPromptedLines) {
    Host host;
    host.program_args = {"first", "second"};
    std::string long_line(1500, 'x');
    host.in.input = "typed\r\nsecret\n" + long_line + "\nlast";
    // Program arguments come first, without any prompt being written.
    EXPECT_EQ(host.call("getopt").text(), "first");
    host.notify(OX_EVENT_REQUEST_START);  // the scanner keeps its place across requests
    EXPECT_EQ(host.call("getopt", {"ignored prompt"}).text(), "second");
    EXPECT_EQ(host.out.output, "");

    EXPECT_EQ(host.call("getopt").text(), "typed");
    // Without a prompt the default "ARG[n]=" is written, n being the index of the answer: 2 after
    // two program arguments.
    EXPECT_EQ(host.out.output, "ARG[2]=");
    // A given prompt replaces the default one; the second argument turns echo off while reading.
    Outcome o = host.call("getopt", {"Password: ", "noecho"});
    EXPECT_EQ(o.text(), "secret");
    EXPECT_EQ(host.out.output, "ARG[2]=Password: ");
    EXPECT_GE(host.out.flushes, 2);

    // 1023 bytes a read; the rest of the line is the next answer
    EXPECT_EQ(host.call("getopt", {""}).text(), long_line.substr(0, 1023));
    EXPECT_EQ(host.call("getopt", {""}).text(), long_line.substr(1023));
    EXPECT_EQ(host.call("getopt", {""}).text(), "last");
    // After "last" input is exhausted: status 3 and empty text.
    o = host.call("getopt");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.text(), "");
    // Indexes 2 to 7 were used by typed, secret, the two long pieces, last and this call, prompts
    // given or not.
    EXPECT_NE(host.out.output.find("ARG[7]="), std::string::npos);  // the index moved on every call

    host.out.fail_writes = true;
    host.in.input += "\nunread\n";
    o = host.call("getopt");
    // A failed prompt write gives status 2 before any input is read.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.text(), "");
}

// Standard input on a terminal: "noecho" turns echo off only while the line
// is read.
int g_echo_while_reading = -1;
// Stands in for the input stream: it records the terminal's ECHO flag at read time and returns
// "pw\n" without reading.
char* gets_checking_echo(Stream*, char* buffer, int size) {
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    g_echo_while_reading = (t.c_lflag & ECHO) != 0;
    std::snprintf(buffer, static_cast<size_t>(size), "pw\n");
    return buffer;
}

TEST(ProcGetopt, NoechoSilencesTheTerminalForOneRead) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int saved_stdin = dup(STDIN_FILENO);
    // Standard input now refers to a pseudo-terminal, so terminal settings can be changed and read
    // back.
    dup2(slave, STDIN_FILENO);

    Host host;
    Stream in{};
    in.gets = gets_checking_echo;
    host.std_in = &in;
    termios t{};
    for (const char* mode : {"noecho", "echo"}) {
        Outcome o = host.call("getopt", {"? ", mode});
        EXPECT_EQ(o.text(), "pw");
        EXPECT_EQ(g_echo_while_reading, std::strcmp(mode, "echo") == 0) << mode;
        tcgetattr(STDIN_FILENO, &t);
        EXPECT_NE(t.c_lflag & ECHO, 0u) << mode;  // back on afterwards
    }

    // The real standard input is restored before the descriptors are closed.
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    close(slave);
    close(master);
}

TEST(ProcClock, SystemtimeMeasuresFromRequestStart) {
    Host host;
    Value* vars[3] = {host.new_cell(), host.new_cell(), host.new_cell()};
    // Two output cells and no request start yet: status 1 and result 0.
    Outcome o = host.call("systemtime", {vars[0], vars[1]});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.num(), 0);

    host.notify(OX_EVENT_REQUEST_START);
    host.call("msleep", {30});
    // After the request start and 30 ms of sleep, all three cells get non-negative doubles.
    o = host.call("systemtime", {vars[0], vars[1], vars[2]});
    EXPECT_EQ(o.num(), 1);
    EXPECT_EQ(o.status, 0);
    for (Value* v : vars) {
        EXPECT_EQ(v->kind, Value::Double);
        EXPECT_GE(v->num, 0);
    }
    EXPECT_GE(vars[2]->num, 0.03);  // a lower bound only: the clock is monotonic
    // The first two cells summed stay below 60 seconds.
    EXPECT_LT(vars[0]->num + vars[1]->num, 60);
}

}  // namespace
