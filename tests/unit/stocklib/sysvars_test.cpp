// The system variables: reads, set-up values and the one assignable variable.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

// A fresh Host starts with this default header. Notifying the start of a request returns 0 and
// sets CONTENTTYPE_INITFLAG from 0 to 1.
TEST(StocklibSysvars, HeaderCookieAndFlag) {
    Host h;
    EXPECT_EQ(h.read_var("HTTP_HEADER").text(), "Content-type:text/html\n");
    // COOKIE after set-up is the stored empty text, not none
    Outcome cookie = h.read_var("COOKIE");
    ASSERT_NE(cookie.result, nullptr);
    EXPECT_EQ(cookie.result->kind, Value::Text);
    EXPECT_EQ(cookie.text(), "");
    EXPECT_EQ(h.read_var("CONTENTTYPE_INITFLAG").num(), 0);
    EXPECT_EQ(h.notify(OX_EVENT_REQUEST_START), 0);
    EXPECT_EQ(h.read_var("CONTENTTYPE_INITFLAG").num(), 1);

    // rc is the assignment's own return code, and the Outcome also carries the value assigned. A
    // later number assignment reads back as its text form, "42".
    Outcome set = h.assign_var("HTTP_HEADER", "Content-type:text/plain\n");
    EXPECT_EQ(set.rc, 0);
    EXPECT_EQ(set.text(), "Content-type:text/plain\n");
    EXPECT_EQ(h.read_var("HTTP_HEADER").text(), "Content-type:text/plain\n");
    h.assign_var("HTTP_HEADER", 42);
    EXPECT_EQ(h.read_var("HTTP_HEADER").text(), "42");
    EXPECT_EQ(h.outstanding_texts, 0);
    // variables write no status line
    EXPECT_EQ(set.line, "");
}

// SOURCE is the text after the last '/' or '\\', whichever comes later. CUR_SRC_DIR is the text up
// to and including that separator. JOB is SOURCE cut at its last dot, so dots in the directory, as
// in "dir.v2/", never count.
TEST(StocklibSysvars, SourcePathParts) {
    Host h;
    struct Case {
        const char* path;
        const char* job;
        const char* source;
        const char* dir;
    };
    const Case cases[] = {
        {"C:\\work\\report.old.ryx", "report.old", "report.old.ryx", "C:\\work\\"},
        {"/home/u/app/main.ryx", "main", "main.ryx", "/home/u/app/"},
        {"/mixed\\dir/x.y\\z.ryx", "z", "z.ryx", "/mixed\\dir/x.y\\"},
        {"plain", "plain", "plain", ""},
        {"dir.v2/noext", "noext", "noext", "dir.v2/"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        h.source_path = k.path;
        EXPECT_EQ(h.read_var("JOB").text(), k.job);
        EXPECT_EQ(h.read_var("SOURCE").text(), k.source);
        EXPECT_EQ(h.read_var("CUR_SRC_DIR").text(), k.dir);
    }
    // With no source path, JOB and SOURCE read as none, but CUR_SRC_DIR is empty text.
    h.source_path.clear();
    EXPECT_EQ(h.read_var("JOB").result, nullptr);
    EXPECT_EQ(h.read_var("SOURCE").result, nullptr);
    EXPECT_EQ(h.read_var("CUR_SRC_DIR").text(), "");
}

TEST(StocklibSysvars, HostUserPid) {
    Host h;
    char host[256] = {};
    // Reading one byte short of the zeroed buffer keeps the name terminated even when it is
    // truncated.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(h.read_var("HOST").text(), host);
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(h.read_var("OSUSER").text(), pw->pw_name);
    EXPECT_EQ(h.read_var("PID").num(), getpid());
}

// OSUSER names the effective user, not the real one nor the login name.
TEST(StocklibSysvarsDeathTest, OsuserIsTheEffectiveUser) {
    // The child process drops only its effective user to nobody and checks that the real user is
    // still root. This shows OSUSER follows geteuid. The "threadsafe" style runs the body in a
    // fresh child process.
    passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs to run as root with a user nobody";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uid_t uid = nobody->pw_uid;
    EXPECT_EXIT(
        {
            if (seteuid(uid) != 0) std::_Exit(2);
            Host h;
            std::_Exit(h.read_var("OSUSER").text() == "nobody" && getuid() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// PAR indexes from 0 and accepts a numeric text such as "2". An index outside 0..PAR_CNT-1 reads
// as none, while PAR with no index is the whole array, even when empty.
TEST(StocklibSysvars, ParametersAndLines) {
    Host h;
    h.program_args = {"one", "", "three"};
    EXPECT_EQ(h.read_var("PAR_CNT").num(), 3);
    Outcome all = h.read_var("PAR");
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.result->elems.size(), 3u);
    EXPECT_EQ(oxtest::value_text(all.result->elems[2]), "three");
    EXPECT_EQ(h.read_var("PAR", {0}).text(), "one");
    EXPECT_EQ(h.read_var("PAR", {"2"}).text(), "three");
    EXPECT_EQ(h.read_var("PAR", {1}).text(), "");
    EXPECT_EQ(h.read_var("PAR", {3}).result, nullptr);
    EXPECT_EQ(h.read_var("PAR", {-1}).result, nullptr);
    h.program_args.clear();
    EXPECT_EQ(h.read_var("PAR_CNT").num(), 0);
    EXPECT_EQ(h.read_var("PAR").result->elems.size(), 0u);

    // no query has stored lines yet
    Outcome lines = h.read_var("RLINE");
    ASSERT_TRUE(lines.is_array());
    EXPECT_EQ(lines.result->elems.size(), 0u);
    // RLINE holds no lines yet, so any index, 0 included, reads as none.
    EXPECT_EQ(h.read_var("RLINE", {10}).result, nullptr);
    EXPECT_EQ(h.read_var("RLINE", {0}).result, nullptr);
}

}  // namespace
