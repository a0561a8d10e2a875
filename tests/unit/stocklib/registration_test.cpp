// Process registration: the marker lives exactly as long as the registered
// process, the stop channel ends it with exit code 0, and a lister tells
// live markers from stale ones.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "platform/proc_registry.h"

#ifndef OX_TEST_HOST
#error "OX_TEST_HOST must name the stocklib_host program"
#endif

namespace {

// A stocklib_host child registered in dir with that many contexts.
class Child : public oxtest::Child {
public:
    explicit Child(const std::string& dir, const char* contexts = "1")
        : oxtest::Child({OX_TEST_HOST, dir, contexts, "with blanks & marks"}) {}
};

class StocklibRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ox_pstemp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::vector<std::string> entries(const std::string& dir) const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }

    std::string dir_;
};

TEST_F(StocklibRegistration, MarkerLivesWhileTheProgramWaits) {
    Child child(dir_);
    ASSERT_EQ(child.line(), "ready");
    std::vector<ox::ProcEntry> list = ox::proc_list(dir_.c_str(), false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pid, child.pid());
    EXPECT_TRUE(list[0].live);
    EXPECT_NE(list[0].command_line.find("stocklib_host"), std::string::npos);
    EXPECT_NE(list[0].command_line.find("with blanks & marks"), std::string::npos);
    std::string name = list[0].marker.substr(dir_.size() + 1);
    EXPECT_EQ(name.rfind("oxtal.proc.file." + std::to_string(child.pid()) + ".", 0), 0u);
    EXPECT_NE(name.find("_040with_040blanks_040_046_040marks"), std::string::npos);
    EXPECT_EQ(entries(dir_).size(), 2u);  // the marker and the stop channel

    // a last line without its end is a line; the end comes with the next call
    ASSERT_TRUE(child.send("first\r\nlast"));
    EXPECT_EQ(child.line(), "0:first");
    child.end_input();
    EXPECT_EQ(child.line(), "0:last");
    EXPECT_EQ(child.line(), "15:");
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(entries(dir_).empty());
}

TEST_F(StocklibRegistration, StopChannelEndsTheProgramWithZero) {
    Child child(dir_);
    ASSERT_EQ(child.line(), "ready");
    ASSERT_EQ(ox::proc_stop(dir_.c_str(), child.pid()), 0);
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(entries(dir_).empty());
    EXPECT_EQ(ox::proc_stop(dir_.c_str(), child.pid()), -1);
}

TEST_F(StocklibRegistration, StaleMarkersAreToldAndRemoved) {
    Child child(dir_);
    ASSERT_EQ(child.line(), "ready");
    kill(child.pid(), SIGKILL);
    child.wait();
    std::vector<ox::ProcEntry> list = ox::proc_list(dir_.c_str(), false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].live);
    EXPECT_EQ(entries(dir_).size(), 2u);
    list = ox::proc_list(dir_.c_str(), true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].live);
    EXPECT_TRUE(entries(dir_).empty());
}

TEST_F(StocklibRegistration, OncePerProcess) {
    Child child(dir_, "3");
    ASSERT_EQ(child.line(), "ready");
    EXPECT_EQ(ox::proc_list(dir_.c_str(), false).size(), 1u);
    EXPECT_EQ(entries(dir_).size(), 2u);
    child.end_input();
    EXPECT_EQ(child.line(), "15:");
    EXPECT_EQ(WEXITSTATUS(child.wait()), 3);
}

// Without a registration directory, or with one that cannot hold the marker,
// the library works unregistered.
TEST_F(StocklibRegistration, SkippedWhenItCannotBeDone) {
    {
        Child child("");
        ASSERT_EQ(child.line(), "ready");
        child.end_input();
        EXPECT_EQ(child.line(), "15:");
        EXPECT_EQ(WEXITSTATUS(child.wait()), 3);
    }
    {
        Child child(dir_ + "/does/not/exist");
        ASSERT_EQ(child.line(), "ready");
        ASSERT_TRUE(child.send("x\n"));
        EXPECT_EQ(child.line(), "0:x");
        child.end_input();
        EXPECT_EQ(child.line(), "15:");
        EXPECT_EQ(WEXITSTATUS(child.wait()), 3);
    }
    EXPECT_TRUE(entries(dir_).empty());
}

// A long directory leaves little room: the encoded command line is cut, the
// marker path stays within its limit, and the marker still works.
TEST_F(StocklibRegistration, LongDirectoryCutsTheEncoding) {
    std::string deep = dir_;
    while (deep.size() < 220) {
        deep += "/d123456789";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    Child child(deep);
    ASSERT_EQ(child.line(), "ready");
    std::vector<ox::ProcEntry> list = ox::proc_list(deep.c_str(), false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_LT(list[0].marker.size(), ox::kProcPathMax);
    EXPECT_TRUE(list[0].live);
    ASSERT_EQ(ox::proc_stop(deep.c_str(), child.pid()), 0);
    EXPECT_EQ(WEXITSTATUS(child.wait()), 0);
    EXPECT_TRUE(entries(deep).empty());
}

TEST(StocklibRegistrationNames, EncodingRoundTrip) {
    const std::string line = "oxtal -T3 /srv/app/x.ryx a\xe9\x01_b";
    std::string enc = ox::proc_encode(line);
    EXPECT_EQ(enc, "oxtal_040_055T3_040_057srv_057app_057x_056ryx_040a_351_001_137b");
    EXPECT_EQ(ox::proc_decode(enc), line);
    // a path never ends inside one byte's code
    std::string p = ox::proc_marker_path(std::string(270, 'd'), 42, "a b c d e f g");
    EXPECT_LT(p.size(), ox::kProcPathMax);
    size_t dot = p.rfind('.');
    std::string tail = p.substr(dot + 1);
    EXPECT_EQ(ox::proc_encode("a b c d e f g").rfind(tail, 0), 0u) << tail;
    EXPECT_EQ(ox::proc_encode(ox::proc_decode(tail)), tail);
    EXPECT_EQ(ox::proc_marker_path(std::string(400, 'd'), 42, "x"), "");
}

}  // namespace
