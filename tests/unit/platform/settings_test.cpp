// Settings store: the file format, atomic and concurrent writes, home
// matching and the two exported accessors that libraries import.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/test_files.h"
#include "oxtal_prim.h"
#include "platform/settings.h"

using oxtest::ScratchDir;
using oxtest::read_file;
using oxtest::write_file;
using ox::Setting;
using ox::SettingsStore;

namespace {

// A "[...]" line opens a key, and each line under it reads "name = type value". Quotes around a
// string are optional; unquoted, the value is the rest of the line. A quoted name may contain " =
// ", and "\t" inside quotes is an escape. "#" and ";" start comment lines.
constexpr const char* kSample =
    "# hand-written settings\n"
    "[SOFTWARE\\OXTAL\\oxtal\\envs]\n"
    "OX_TRACE = number 3\n"
    "OX_HEX = number 0x10\n"
    "OX_LOG = string \"/var/log/ryx log.txt\"\n"
    "OX_BARE = string rest of the line\n"
    "OX_ROOT = expand \"$HOME/msgs\"\n"
    "OX_DIRS = multi \"/opt/a\" \"/opt/b\"\n"
    "\"odd = name\" = string \"tab\\there\"\n"
    "this line has no equals sign\n"
    "OX_BAD = number twelve\n"
    "OX_TYPE = colour \"red\"\n"
    "OX_TRACE = number 5\n"
    "; another comment\n"
    "[SOFTWARE/Other]\n"
    "OX_TRACE = number 9\n";

TEST(SettingsStore, ReadsEveryValueTypeAndSkipsMalformedLines) {
    ScratchDir dir;
    write_file(dir.file("reg.txt"), kSample);
    SettingsStore store(dir.file("reg.txt"));
    // The key is written in a different case from the file's section header, and lookups still
    // find it.
    const char* key = "software\\oxtal\\OXTAL\\envs";  // keys and names are caseless

    struct Case {
        const char* name;
        std::optional<Setting> expected;
    } cases[] = {
        {"ox_trace", Setting::of_number(5)},  // the last of two equal names wins
        {"OX_HEX", Setting::of_number(16)},
        {"OX_LOG", Setting::string("/var/log/ryx log.txt")},
        {"OX_BARE", Setting::string("rest of the line")},
        {"OX_ROOT", Setting::expand("$HOME/msgs")},
        {"OX_DIRS", Setting::multi({"/opt/a", "/opt/b"})},
        {"odd = name", Setting::string("tab\there")},
        {"OX_BAD", std::nullopt},
        {"OX_TYPE", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The no-equals line, the word "twelve" given as a number and the unknown type "colour"
        // yield nothing. Reading continues past each of them.
        EXPECT_EQ(store.get(key, c.name), c.expected);
    }
    // '/' separates key parts as well as '\'.
    EXPECT_EQ(store.get("SOFTWARE\\OTHER", "OX_TRACE"), Setting::of_number(9));
}

TEST(SettingsStore, MissingOrUnreadableFileIsAnEmptyStore) {
    ScratchDir dir;
    // A missing file and a directory path both act as an empty store, not an error.
    EXPECT_FALSE(SettingsStore(dir.file("none.txt")).get("A", "B"));
    EXPECT_TRUE(SettingsStore(dir.file("none.txt")).values("A").empty());
    EXPECT_FALSE(SettingsStore(dir.path()).get("A", "B"));  // a directory
}

TEST(SettingsStore, WriteKeepsEverythingElseAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    write_file(dir.file("reg.txt"), kSample);
    SettingsStore store(dir.file("reg.txt"));
    // A value with quotes and a newline must survive being written out and read back.
    ASSERT_TRUE(store.set("SOFTWARE\\OXTAL\\oxtal\\envs", "OX_LOG", Setting::string("new \"quoted\"\nvalue")));
    // An empty name and an empty string are stored under a key that did not exist.
    ASSERT_TRUE(store.set("SOFTWARE\\New\\Key", "", Setting::string("")));

    EXPECT_EQ(store.get("SOFTWARE\\OXTAL\\oxtal\\envs", "OX_LOG"), Setting::string("new \"quoted\"\nvalue"));
    EXPECT_EQ(store.get("SOFTWARE\\New\\Key", ""), Setting::string(""));
    EXPECT_EQ(store.get("SOFTWARE\\OXTAL\\oxtal\\envs", "OX_DIRS"), Setting::multi({"/opt/a", "/opt/b"}));
    std::string text = read_file(dir.file("reg.txt"));
    EXPECT_NE(text.find("# hand-written settings"), std::string::npos);
    EXPECT_NE(text.find("this line has no equals sign"), std::string::npos);

    // Only the store and its lock file may remain after the two writes.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename();
        EXPECT_TRUE(name == "reg.txt" || name == "reg.txt.lock") << name;
    }
}

TEST(SettingsStore, WriteToAnUnwritablePlaceFailsAndChangesNothing) {
    ScratchDir dir;
    SettingsStore store(dir.file("no/such/dir/reg.txt"));
    // The parent directories do not exist, so set reports failure.
    EXPECT_FALSE(store.set("K", "N", Setting::string("v")));
}

TEST(SettingsStore, ConcurrentWritersLoseNothing) {
    ScratchDir dir;
    const std::string path = dir.file("reg.txt");
    // Four processes each write 25 names that no other writer uses, for 100 in all.
    constexpr int kWriters = 4, kValues = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own store on the shared path.
            SettingsStore store(path);
            bool ok = true;
            for (int i = 0; i < kValues; ++i)
                ok &= store.set("SOFTWARE\\Race", "w" + std::to_string(w) + "_" + std::to_string(i),
                                Setting::string(std::to_string(i)));
            // _exit skips atexit handlers and stdio flushing, so the child does not run the
            // parent's test teardown.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // If any rewrite had overwritten a concurrent one, fewer than 100 names would remain.
    EXPECT_EQ(SettingsStore(path).values("SOFTWARE\\Race").size(), size_t(kWriters * kValues));
}

TEST(SettingsStore, HomeMatchingComparesTheInstallationDirectoryCaselessly) {
    ScratchDir dir;
    // HOME_COUNTER 3 covers HOME0 to HOME2. HOME1 holds a number, not a string.
    write_file(dir.file("reg.txt"),
               "[SOFTWARE\\Ulvane]\nHOME_COUNTER = number 3\n"
               "[SOFTWARE\\Ulvane\\HOME0]\nULV_HOME = string \"/srv/other\"\n"
               "[SOFTWARE\\Ulvane\\HOME1]\nULV_HOME = number 7\n"
               "[SOFTWARE\\Ulvane\\HOME2]\nULV_HOME = string \"/Opt/Ryx\"\n");
    SettingsStore store(dir.file("reg.txt"));
    // The executable must sit in a directory named bin directly under the home. "/Opt/Ryx" matches
    // "/opt/ryx" because the comparison ignores case, so the index is 2.
    EXPECT_EQ(store.match_home("/opt/ryx/bin/oxtal"), 2);
    EXPECT_EQ(store.match_home("/opt/ryx/BIN/oxtal"), 2);
    EXPECT_EQ(store.match_home("/opt/ryx/sbin/oxtal"), -1);  // not a directory named bin
    EXPECT_EQ(store.match_home("/opt/ryx/oxtal"), -1);
    EXPECT_EQ(store.match_home("oxtal"), -1);
    EXPECT_EQ(SettingsStore(dir.file("none.txt")).match_home("/opt/ryx/bin/oxtal"), -1);
}

// The exported accessors read the store named by OX_REGISTRY.
class ExportedAccessors : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_.file("reg.txt"),
                   "[SOFTWARE\\T]\nN = number 1024\nS = string \"hello\"\nM = multi \"a\" \"bc\"\n");
        // The final 1 makes setenv overwrite any value already set.
        setenv("OX_REGISTRY", dir_.file("reg.txt").c_str(), 1);
    }
    // The variable is removed so that it does not leak into later tests.
    void TearDown() override { unsetenv("OX_REGISTRY"); }
    ScratchDir dir_;
};

TEST_F(ExportedAccessors, GetFollowsItsResultContract) {
    char buf[32];
    ASSERT_EQ(ulvwrgst_get("SOFTWARE\\T", "N", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1024");
    // Three bytes hold "10" plus the terminator.
    ASSERT_EQ(ulvwrgst_get("SOFTWARE\\T", "N", buf, 3), 0);  // a number is cut to fit
    EXPECT_STREQ(buf, "10");
    ASSERT_EQ(ulvwrgst_get("SOFTWARE\\T", "S", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "hello");
    ASSERT_EQ(ulvwrgst_get("SOFTWARE\\T", "M", buf, sizeof buf), 0);
    // The six bytes are "a", a zero, "bc", a zero, and the literal's own terminator.
    EXPECT_EQ(std::memcmp(buf, "a\0bc\0", 6), 0);  // raw, double-terminated
    EXPECT_EQ(ulvwrgst_get("SOFTWARE\\T", "S", buf, 3), 1);  // a text is never cut
    EXPECT_EQ(ulvwrgst_get("SOFTWARE\\T", "none", buf, sizeof buf), 1);
    EXPECT_EQ(ulvwrgst_get("SOFTWARE\\None", "N", buf, sizeof buf), 1);
    // A null buffer returns 1, the same as a missing name or key.
    EXPECT_EQ(ulvwrgst_get("SOFTWARE\\T", "N", nullptr, 8), 1);
}

TEST_F(ExportedAccessors, SetStoresAStringValueIncludingAnEmptyOne) {
    char buf[32] = "x";
    // An empty string is stored and read back as empty, overwriting the "x" preset in buf.
    ASSERT_EQ(ulvwrgst_set("SOFTWARE\\T", "E", ""), 0);
    ASSERT_EQ(ulvwrgst_get("SOFTWARE\\T", "E", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // A string may replace a number under the same name.
    ASSERT_EQ(ulvwrgst_set("SOFTWARE\\T", "N", "replaced"), 0);
    ASSERT_EQ(ulvwrgst_get("SOFTWARE\\T", "N", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "replaced");
    EXPECT_EQ(ulvwrgst_set("SOFTWARE\\T", "N", nullptr), 1);
}

}  // namespace
