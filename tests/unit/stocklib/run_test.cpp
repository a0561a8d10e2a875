// The interpreter with the default library: a registered program waiting on
// standard input has its marker, loses it when it ends, and is ended with
// exit code 0 through its stop channel.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "platform/proc_registry.h"

#ifndef OX_TEST_OXTAL
#error "OX_TEST_OXTAL must name the interpreter program"
#endif

namespace {

// Each test gets a fresh work directory holding a markers subdirectory, a registry file that
// points the interpreter there, and two scripts; tests then watch the markers directory while the
// interpreter runs.
class StocklibRun : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX in place, so tmpl holds the created name
        // afterwards; a null return means nothing was made and the test stops.
        char tmpl[] = "/tmp/ox_stocklib_run_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        work_ = tmpl;
        // Markers get a directory of their own so entries() counts only registration files, not
        // the registry, scripts, log or kept.txt.
        markers_ = work_ + "/markers";
        ASSERT_EQ(mkdir(markers_.c_str(), 0700), 0);
        // The PSTEMP value under this key names the markers directory; start() hands this file's
        // path to the interpreter through OX_REGISTRY. The doubled backslashes give single ones in
        // the key name.
        std::ofstream(work_ + "/registry.txt") << "[SOFTWARE\\OXTAL\\OXTAL]\nPSTEMP = string \"" << markers_ << "\"\n";
        // wait.ryx flushes "waiting" so a test can block on that line before checking the marker,
        // then waits in readline(0); given a line it echoes it with ERROR and exits 7, a code kept
        // apart from the 0 a stop gives.
        std::ofstream(work_ + "/wait.ryx") << "print(\"waiting\")\n"
                                              "flush(1)\n"
                                              "l = readline(0)\n"
                                              "print(\"got [\" & l & \"] \" & ERROR)\n"
                                              "exit 7\n";
        // The stop test expects the first print to end up in kept.txt, while "waiting" goes to
        // channel 1; the script never closes the file and stays blocked in readline.
        std::ofstream(work_ + "/keep.ryx") << "f = open(\"kept.txt\", 0)\n"
                                              "print(\"written before the stop\")\n"
                                              "print(\"waiting\", 1)\n"
                                              "flush(1)\n"
                                              "l = readline(0)\n";
    }
    // Removes the whole work tree, including any marker a failed test left behind.
    void TearDown() override { std::system(("rm -rf '" + work_ + "'").c_str()); }

    // Relative names such as wait.ryx and kept.txt are meant to resolve under work_, which is
    // passed as the third argument.
    oxtest::Child start(const char* program = "wait.ryx") {
        return oxtest::Child({OX_TEST_OXTAL, program},
                             {"OX_REGISTRY=" + work_ + "/registry.txt", "OX_LOG=" + work_ + "/ryxlog.txt"}, work_);
    }

    // Names starting with '.' are skipped, which drops "." and ".."; a directory that cannot be
    // opened counts as 0.
    size_t entries() const {
        size_t n = 0;
        if (DIR* d = opendir(markers_.c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }

    std::string work_, markers_;
};

TEST_F(StocklibRun, MarkerExistsExactlyWhileTheProgramRuns) {
    oxtest::Child child = start();
    ASSERT_EQ(child.line(), "waiting");
    std::vector<ox::ProcEntry> list = ox::proc_list(markers_.c_str(), false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pid, child.pid());
    EXPECT_TRUE(list[0].live);
    // The leading space checks that the script name stands as its own word after the interpreter's
    // name.
    EXPECT_NE(list[0].command_line.find(" wait.ryx"), std::string::npos) << list[0].command_line;
    ASSERT_TRUE(child.send("hello\n"));
    // The 0 is ERROR after a readline that succeeded.
    EXPECT_EQ(child.line(), "got [hello] 0");
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // A normal exit removes the marker and its stop channel.
    EXPECT_EQ(entries(), 0u);
}

TEST_F(StocklibRun, StopChannelEndsAWaitingProgramWithZero) {
    oxtest::Child child = start();
    ASSERT_EQ(child.line(), "waiting");
    // The two entries are the marker and its stop channel.
    ASSERT_EQ(entries(), 2u);
    ASSERT_EQ(ox::proc_stop(markers_.c_str(), child.pid()), 0);
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The output ended without a "got [...]" line, so the stop came while readline was still
    // waiting.
    EXPECT_EQ(child.line(), "<eof>");  // it never got to read a line
    EXPECT_EQ(entries(), 0u);
}

// The listing tool shows the waiting program and stops it.
TEST_F(StocklibRun, ListingToolListsAndStops) {
    oxtest::Child child = start();
    ASSERT_EQ(child.line(), "waiting");
    std::string pid = std::to_string(child.pid());
    // The listing tool must print one line for the waiting program, starting with its pid and a
    // space and naming the script, and then end its output.
    oxtest::Child list({OX_TEST_OXPS, "-d", markers_, "-k"});
    std::string line = list.line();
    EXPECT_EQ(line.substr(0, pid.size() + 1), pid + " ");
    EXPECT_NE(line.find("wait.ryx"), std::string::npos);
    EXPECT_EQ(list.line(), "<eof>");
    EXPECT_EQ(WEXITSTATUS(list.wait()), 0);
    oxtest::Child stop({OX_TEST_OXPS, "-d", markers_, "-s", pid});
    EXPECT_EQ(WEXITSTATUS(stop.wait()), 0);
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The marker is gone after the first stop, so a second stop of the same pid makes the tool
    // exit 1.
    oxtest::Child again({OX_TEST_OXPS, "-d", markers_, "-s", pid});
    EXPECT_EQ(WEXITSTATUS(again.wait()), 1);
}

// What a stopped program wrote to its files is not lost with it.
TEST_F(StocklibRun, StopKeepsWhatWasWritten) {
    oxtest::Child child = start("keep.ryx");
    ASSERT_EQ(child.line(), "waiting");
    ASSERT_EQ(ox::proc_stop(markers_.c_str(), child.pid()), 0);
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // kept.txt is read only after the program has exited from the stop.
    std::ifstream kept(work_ + "/kept.txt");
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "written before the stop");
}

}  // namespace
