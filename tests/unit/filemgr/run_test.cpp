// Whole runs of the interpreter: the image life cycle across processes, the
// switches that choose how a book is loaded, the profile report, the crash
// dump, and several processes compiling the same source at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "support/test_files.h"

using oxtest::file_exists;
using oxtest::read_file;
using oxtest::write_file;

namespace {

// Binary mode writes the text unchanged; the temporary stream is flushed and closed at the end of
// the statement.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// st is zero-initialized, so a failed stat yields a zero time.
struct timespec mod_time(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

// Both seconds and nanoseconds are compared, so a rewrite within the same second still counts as a
// change.
bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sets access and modification time relative to now: -100 means 100 seconds ago, which lets tests
// order source and image without sleeping.
void set_mtime(const std::string& path, long seconds_from_now) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds_from_now;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Outcome {
    // Stays -1 when the process ended by a signal; signal then holds its number.
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

class RunTest : public ::testing::Test {
protected:
    // Only the child processes change into this directory; the test itself stays where it is and
    // uses at().
    void SetUp() override {
        char tmpl[] = "/tmp/ox_run_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string at(const std::string& rel) const { return dir_ + "/" + rel; }

    // Starts oxtal in the test directory (without waiting); standard output
    // and error go to files named after `tag`.
    pid_t start(const std::vector<std::string>& args, const std::string& tag = "run") const {
        pid_t pid = fork();
        // The parent returns the child's pid at once; everything below runs only in the child.
        if (pid != 0) return pid;
        // Codes 120 and 121 mark setup failures in the child, before and after exec.
        if (chdir(dir_.c_str()) != 0) _exit(120);
        // Removes every OX_ variable so the caller's environment cannot change the run; e advances
        // only when nothing was removed, because glibc's unsetenv moves later entries into the
        // current slot.
        for (char** e = environ; *e;) {
            if (std::strncmp(*e, "OX_", 3) == 0) {
                std::string name(*e, std::strchr(*e, '=') - *e);
                unsetenv(name.c_str());
            } else {
                ++e;
            }
        }
        // Under the sanitizers the interpreter's own crash handler must see
        // fatal signals first.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        // Appended to any existing options so ASan leaves these signals to the interpreter.
        asan += ":handle_segv=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:handle_sigbus=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // Set after the OX_ clearing so they survive it; the log file lands in the test directory.
        setenv("OX_LOG", "ryxlog.txt", 1);
        setenv("OX_LOGSIZE", "0", 1);
        // Relative names, so the output files are created in the test directory the child changed
        // into.
        int out = open((tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::string program = std::string(OX_TEST_BIN_DIR) + "/oxtal";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }

    Outcome finish(pid_t pid, const std::string& tag = "run") const {
        Outcome r;
        int status = 0;
        waitpid(pid, &status, 0);
        // Only one of the two branches applies, so exit_code keeps -1 for a signalled run.
        if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = read_file(at(tag + ".out"));
        r.err = read_file(at(tag + ".err"));
        return r;
    }

    // Uses the default tag "run", so results land in run.out and run.err.
    Outcome run(const std::vector<std::string>& args) const { return finish(start(args)); }

    std::string dir_;
};

TEST_F(RunTest, ImageCreatedReusedAndRebuiltAfterTheSourceChanges) {
    write_file(at("x.ryx"), "vprint(\"one\")\n");
    Outcome r = run({"x.ryx"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "one \n");
    ASSERT_TRUE(file_exists(at(".ryxbin/x.ryb")));
    EXPECT_FALSE(file_exists(at("x.ryx.err")));
    // The image is dated after the source (100 against 200 seconds ago), so the next run must load
    // it and leave its time unchanged.
    set_mtime(at(".ryxbin/x.ryb"), -100);
    set_mtime(at("x.ryx"), -200);
    struct timespec before = mod_time(at(".ryxbin/x.ryb"));

    r = run({"x.ryx"});
    EXPECT_EQ(r.out, "one \n");
    EXPECT_TRUE(same_time(before, mod_time(at(".ryxbin/x.ryb"))));  // loaded, not rewritten

    write_file(at("x.ryx"), "vprint(\"two\")\n");
    // The new source, 50 seconds old, is newer than the image, so this run compiles and rewrites
    // the image.
    set_mtime(at("x.ryx"), -50);
    r = run({"x.ryx"});
    EXPECT_EQ(r.out, "two \n");
    EXPECT_FALSE(same_time(before, mod_time(at(".ryxbin/x.ryb"))));

    // -c compiles although the image is current.
    set_mtime(at(".ryxbin/x.ryb"), -10);
    before = mod_time(at(".ryxbin/x.ryb"));
    // The image (10 seconds ago) is newer than the source, yet -c still compiles and rewrites it.
    r = run({"-c", "x.ryx"});
    EXPECT_EQ(r.out, "two \n");
    EXPECT_FALSE(same_time(before, mod_time(at(".ryxbin/x.ryb"))));
}

TEST_F(RunTest, CompileOnlyNeitherRunsNorStartsTheService) {
    write_file(at("q.ryx"),
               "function OnServiceStart()\n  vprint(\"service\")\nendfunction\n"
               "vprint(\"main\")\n");
    // -q writes the image but prints nothing, not even OnServiceStart's output; a plain run calls
    // OnServiceStart before the main code.
    Outcome r = run({"-q", "q.ryx"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(file_exists(at(".ryxbin/q.ryb")));
    r = run({"q.ryx"});
    EXPECT_EQ(r.out, "service \nmain \n");
}

TEST_F(RunTest, ForeignImageIsRecompiledOrRefusedWithImageOnly) {
    write_file(at("x.ryx"), "vprint(\"fine\")\n");
    ASSERT_EQ(run({"x.ryx"}).exit_code, 0);
    std::string image = read_file(at(".ryxbin/x.ryb"));
    std::string foreign = image;
    foreign[1] = char(foreign[1] + 1);  // another format version
    write_file(at(".ryxbin/x.ryb"), foreign);
    set_mtime(at("x.ryx"), -100);

    // -l only loads the image: the foreign one makes it fail with exit code 1 and a message on
    // standard error.
    Outcome r = run({"-l", "x.ryx"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Load failed: x.ryx\n");

    // A plain run recompiles and writes back an image identical to the first, which -l then runs.
    r = run({"x.ryx"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "fine \n");
    EXPECT_EQ(read_file(at(".ryxbin/x.ryb")), image);

    r = run({"-l", "x.ryx"});
    EXPECT_EQ(r.out, "fine \n");
}

TEST_F(RunTest, SyntaxErrorLeavesAListingUntilFixed) {
    write_file(at("bad.ryx"), "vprint(\"a\"\n");
    Outcome r = run({"bad.ryx"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Load failed: bad.ryx\n");
    std::string listing = read_file(at("bad.ryx.err"));
    // The listing starts with the absolute source path followed by "(", the line number, and ") :
    // parse error".
    EXPECT_EQ(listing.rfind(at("bad.ryx") + "(", 0), 0u) << listing;
    EXPECT_NE(listing.find(") : parse error\n"), std::string::npos) << listing;
    // A failed compile leaves no image; once fixed the run succeeds and the listing is deleted.
    EXPECT_FALSE(file_exists(at(".ryxbin/bad.ryb")));
    write_file(at("bad.ryx"), "vprint(\"a\")\n");
    r = run({"bad.ryx"});
    EXPECT_EQ(r.out, "a \n");
    EXPECT_FALSE(file_exists(at("bad.ryx.err")));
}

// Report lines: "%-32s%15d%15ld" for functions, "+---%-28s%15d%15ld" for the
// primitives they call, sorted by name.
TEST_F(RunTest, ProfiledRunWritesTheReport) {
    write_file(at("p.ryx"),
               "function f(n)\n  vprint(n)\n  return n\nendfunction\n"
               "function OnRequestEnd()\n  return 0\nendfunction\n"
               "f(1)\nf(2)\nf(3)\n");
    Outcome r = run({"-P", "p.ryx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string report = read_file(at("profile.txt"));
    std::istringstream lines(report);
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);) l.push_back(s);
    ASSERT_GE(l.size(), 5u) << report;
    char header[80];
    std::snprintf(header, sizeof header, "%-32s%15s%15s", "Function", "Times called", "Millisecs");
    EXPECT_EQ(l[0], header);
    EXPECT_EQ(l[1], std::string(62, '-'));
    auto find = [&](const std::string& prefix) -> int {
        for (size_t i = 2; i < l.size(); ++i)
            if (l[i].rfind(prefix, 0) == 0) return int(i);
        return -1;
    };
    int f = find("p.ryb:f ");
    ASSERT_GE(f, 0) << report;
    ASSERT_EQ(l[f].size(), 62u);
    // Characters 32 to 46 hold the call count: f was called 3 times.
    EXPECT_EQ(std::atoi(l[f].substr(32, 15).c_str()), 3);
    ASSERT_LT(size_t(f + 1), l.size());
    // The line after a function lists the primitives it called; vprint ran once per call of f.
    EXPECT_EQ(l[f + 1].rfind("+---SYSTEM_vprint", 0), 0u) << report;
    EXPECT_EQ(std::atoi(l[f + 1].substr(32, 15).c_str()), 3);
    // The whole request is in one report: the main code and OnRequestEnd.
    EXPECT_GE(find("p.ryb:main "), 0) << report;
    EXPECT_GE(find("p.ryb:OnRequestEnd "), 0) << report;
}

TEST_F(RunTest, CrashInALibraryWritesTheDump) {
    write_file(at("c.ryx"),
               "require \"crashlib.olb\"\n"
               "function g(a, b)\n  crashnow()\n  return 0\nendfunction\n"
               "vprint(\"before\")\ng(\"text\", 42)\n");
    Outcome r = run({"c.ryx"});
    // The process still ends by SIGSEGV after the dump is written, and the output printed before
    // the crash is intact.
    EXPECT_EQ(r.signal, SIGSEGV) << r.err;
    EXPECT_EQ(r.out, "before \n");
    std::string dump = read_file(at("ryxdump.txt"));
    char first[64];
    std::snprintf(first, sizeof first, "/* Ryx crash dump (got signal %d) */\n", SIGSEGV);
    EXPECT_EQ(dump.rfind(first, 0), 0u) << dump;
    EXPECT_NE(dump.find("call trace\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("PRIMITIVE ("), std::string::npos) << dump;
    // The call trace shows g's arguments unquoted, the string as text and the number as 42.
    EXPECT_NE(dump.find("  g(text, 42)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  main()\n"), std::string::npos) << dump;
    EXPECT_NE(r.err.find("!!!!Ryx crash dump file is created as " + at("ryxdump.txt") +
                         ".\nAnd process crash dump file may be also created at another place.\n"
                         "Contact to author with these files.\n"),
              std::string::npos)
        << r.err;

    write_file(at("f.ryx"), "require \"crashlib.olb\"\nfpenow()\n");
    r = run({"f.ryx"});
    // A raised SIGFPE gets the same treatment, and the dump file is rewritten with that signal's
    // number.
    EXPECT_EQ(r.signal, SIGFPE);
    std::snprintf(first, sizeof first, "/* Ryx crash dump (got signal %d) */\n", SIGFPE);
    EXPECT_EQ(read_file(at("ryxdump.txt")).rfind(first, 0), 0u);
}

// Two (and more) processes start on the same new source at once: each
// compiles and writes the image while the others may read it. All run
// correctly and one valid image remains.
TEST_F(RunTest, ConcurrentCompilesOfOneSource) {
    std::string source;
    // 400 functions make compiling take longer; f399(1) returns 1 + 399, printed as "400 ".
    for (int i = 0; i < 400; ++i) source += "function f" + std::to_string(i) + "(a)\n  return a + " + std::to_string(i) + "\nendfunction\n";
    source += "vprint(f399(1))\n";
    for (int round = 0; round < 4; ++round) {
        write_file(at("same.ryx"), source);
        std::remove(at(".ryxbin/same.ryb").c_str());
        std::vector<pid_t> pids;
        // All four start without waiting, each writing to its own p0 to p3 output files.
        for (int k = 0; k < 4; ++k) pids.push_back(start({"same.ryx"}, "p" + std::to_string(k)));
        for (int k = 0; k < 4; ++k) {
            Outcome r = finish(pids[k], "p" + std::to_string(k));
            EXPECT_EQ(r.exit_code, 0) << "round " << round << ": " << r.err;
            EXPECT_EQ(r.out, "400 \n") << "round " << round;
        }
        // -l never compiles, so it succeeding shows the image left by the racing runs is loadable.
        Outcome again = run({"-l", "same.ryx"});
        EXPECT_EQ(again.out, "400 \n") << "round " << round;
        // Only the image itself is left in the directory.
        std::string listing;
        FILE* ls = popen(("ls -A '" + at(".ryxbin") + "'").c_str(), "r");
        char line[256];
        while (fgets(line, sizeof line, ls)) listing += line;
        pclose(ls);
        EXPECT_EQ(listing, "same.ryb\n");
    }
}

}  // namespace

namespace {

// The examples a new user runs first, from a copy of the examples directory.
TEST_F(RunTest, ExamplesRun) {
    // Copying "examples/." copies the directory's contents, so the example files sit directly in
    // the test directory.
    std::string copy = "cp -r '" + std::string(OX_TEST_SOURCE_DIR) + "/../examples/.' '" + dir_ + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    Outcome r = run({"hello.ryx"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Hello, world \n");
    r = run({"report.ryx", "sales.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "records read: 6 \n"
              "north      180\n"
              "south      110\n"
              "east        60\n"
              "all        350\n");
    r = run({"report.ryx"});
    // report.ryx without its input file ends with exit code 2.
    EXPECT_EQ(r.exit_code, 2);
    r = run({"books.ryx"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "== Shapes == \n"
              "area of 3 x 4 is 12 cm2 \n"
              "eval sees locals too: 24 \n");
}

}  // namespace
