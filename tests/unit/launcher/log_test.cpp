/*
 * Checks the runtime log through its public calls: the exact text of each kind of line, where
 * output goes for the special names and for ordinary files, how a size limit empties and wraps the
 * file, and which settings a reconfigure keeps. Each test runs in its own scratch directory as the
 * working directory, so relative log names land there. A fake position source stands in for the
 * interpreter, and the tests set the book and line it reports before writing. TearDown turns
 * logging off by pointing it at a file it cannot open.
 */
#include <cstdarg>
// The log: line formats byte for byte, destinations, the size limit, levels.
#include "launcher/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "support/test_files.h"

// Forwards to log_write_va with a real argument list.
static int write_va(const char* source, const char* fmt, ...) {
    // va_start needs the last named parameter, so the variable arguments begin after fmt.
    va_list args;
    va_start(args, fmt);
    int n = ox::log_write_va(source, fmt, args);
    va_end(args);
    return n;
}

namespace {

using oxtest::file_exists;
using oxtest::read_file;
using oxtest::ScratchDir;
using oxtest::write_file;

// A null book and line -1 are what the log prints before any book is running, shown as "none (
// -1)".
const char* position_book = nullptr;
int position_line = -1;
void fake_position(const char** book, int* line) {
    *book = position_book;
    *line = position_line;
}

// Each test logs into a file of its own scratch directory (which is also
// the working directory) and leaves logging off afterwards.
class LogTest : public ::testing::Test {
protected:
    // The working directory moves into the scratch directory, so a relative name such as "stderr"
    // creates its file there.
    void SetUp() override {
        ASSERT_TRUE(getcwd(saved_cwd_, sizeof saved_cwd_));
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        // An existing context is reused, since configuration writes into it and later checks read
        // it back.
        context_ = ox::current_context() ? ox::current_context() : ox::runtime_context_new();
        position_book = nullptr;
        position_line = -1;
        ox::log_set_position_source(fake_position);
    }
    void TearDown() override {
        // The directory "off" does not exist, so opening fails and logging is off before the
        // working directory is restored and the scratch directory goes away.
        ox::log_configure(context_, dir_.file("off/none.txt").c_str(), 1, 0);  // cannot open: off
        ox::set_debugger_stream(nullptr);
        ox::log_set_position_source(nullptr);
        ASSERT_EQ(chdir(saved_cwd_), 0);
    }
    std::string pid() const { return std::to_string(getpid()); }

    ScratchDir dir_;
    ox::RuntimeContext* context_ = nullptr;
    char saved_cwd_[4096];
};

// Each line's time stamp, matched by pattern rather than value: two-digit fields joined by colons,
// then by slashes.
const std::string kTime = R"(\d\d:\d\d:\d\d \d\d/\d\d/\d\d)";

TEST_F(LogTest, LinesMatchTheirFormatsByteForByte) {
    std::string path = dir_.file("ryxlog.txt");
    ASSERT_EQ(ox::log_configure(context_, path.c_str(), 6, 0), 0);

    ox::log_write("VM", "stack overflow at line %d", 0);  // before any book
    position_book = "report.ryb";
    position_line = 12;
    ox::log_write("VM", "stack overflow at line %d", 0);
    // With no source and no format, only the position and time header is written.
    ox::log_write(nullptr, nullptr);  // the bare line
    va_list none{};
    (void)none;
    // The va form puts the source directly after the closing angle bracket, with no space, unlike
    // log_write.
    auto library_form = [](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        ox::log_write_va("DefaultFuncs", fmt, args);
        va_end(args);
    };
    library_form("%s done", "query");
    // log_line writes its text with no header at all.
    ox::log_line("VMWRAP: Starting user defined program.");
    // Percent signs in the book and the source are copied literally; only the message is
    // formatted, so "%d%%" with 7 gives "7%".
    position_book = "50%d.ryb";  // header fields are never expanded
    ox::log_write("100%s", "%d%%", 7);

    std::string expected =
        "none \\(  -1\\) <" + kTime + "> VM\\[" + pid() + "\\]: stack overflow at line 0\n" +
        "report.ryb \\(  12\\) <" + kTime + "> VM\\[" + pid() + "\\]: stack overflow at line 0\n" +
        "report.ryb \\(  12\\) <" + kTime + ">\n" +
        "report.ryb \\(  12\\) <" + kTime + ">DefaultFuncs\\[" + pid() + "\\]: query done\n" +
        "VMWRAP: Starting user defined program.\n" +
        "50%d.ryb \\(  12\\) <" + kTime + "> 100%s\\[" + pid() + "\\]: 7%\n";
    std::string text = read_file(path);
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
}

TEST_F(LogTest, StderrIsExactAndCaseSensitive) {
    ASSERT_EQ(ox::log_configure(context_, "STDERR", -1, 0), 0);
    // Only the exact upper-case "STDERR" selects the standard error stream; "stderr" below opens a
    // file of that name.
    EXPECT_EQ(ox::log_stream(), ox::std_err());
    EXPECT_STREQ(context_->log_file_name, "STDERR");

    ASSERT_EQ(ox::log_configure(context_, "stderr", -1, 0), 0);  // an ordinary file name
    EXPECT_NE(ox::log_stream(), ox::std_err());
    ox::log_write("VM", "to a file");
    EXPECT_NE(read_file(dir_.file("stderr")).find("to a file"), std::string::npos);
}

TEST_F(LogTest, StddebFollowsTheDebuggerLink) {
    // With no debugger link the log is off, and writes report -1.
    ASSERT_EQ(ox::log_configure(context_, "STDDEB", -1, 0), -1);  // no link yet: off
    EXPECT_EQ(ox::log_stream(), nullptr);
    EXPECT_EQ(ox::log_write("VM", "lost"), -1);

    Stream* link = ox::memory_stream_open(dir_.file("link.txt").c_str(), "w");
    ox::set_debugger_stream(link);
    // The log follows the link once it is set, without being configured again.
    EXPECT_EQ(ox::log_stream(), link);
    EXPECT_EQ(ox::log_line("GlobalManager : %s", "bound"), 0);
    size_t size = 0;
    const char* data = ox::memory_stream_data(link, &size);
    EXPECT_EQ(std::string(data, size), "GlobalManager : bound\n");
    // The log is moved off the link before the link is cleared and released.
    ox::log_configure(context_, "STDERR", -1, 0);
    ox::set_debugger_stream(nullptr);
    link->release(link);
}

TEST_F(LogTest, AnUnopenableFileTurnsLoggingOffQuietly) {
    EXPECT_EQ(ox::log_configure(context_, dir_.file("missing/dir/log.txt").c_str(), 6, 0), -1);
    EXPECT_EQ(ox::log_stream(), nullptr);
    EXPECT_EQ(ox::log_write("VM", "x"), -1);
    EXPECT_EQ(write_va("VM", "x"), -1);
    EXPECT_EQ(ox::log_line("x"), -1);
}

TEST_F(LogTest, ASizeLimitEmptiesTheFileAndWrapsAround) {
    std::string path = dir_.file("ryxlog.txt");
    write_file(path, std::string(5000, 'o') + "\n");
    // Configuring a limit empties the existing 5000-byte file at once.
    ASSERT_EQ(ox::log_configure(context_, path.c_str(), 6, 1000), 0);
    EXPECT_EQ(context_->log_size, 1000);
    EXPECT_EQ(read_file(path), "");
    std::string payload(90, 'p');
    for (int i = 0; i < 30; ++i) ox::log_line("%02d %s", i, payload.c_str());
    std::string text = read_file(path);
    EXPECT_LT(text.size(), 1100u);
    EXPECT_EQ(text.find(std::string(5000, 'o')), std::string::npos);
    EXPECT_EQ(text.rfind("29 ", 0) == 0 || text.find("\n29 ") != std::string::npos, true);

    // without a size the file is appended to without limit
    ASSERT_EQ(ox::log_configure(context_, path.c_str(), -1, 0), 0);
    // Configuring again without a size does not empty the file, so the new line follows the
    // wrapped text.
    ox::log_line("appended");
    std::string after = read_file(path);
    EXPECT_EQ(after.substr(0, text.size()), text);
    EXPECT_EQ(after.substr(text.size()), "appended\n");
}

TEST_F(LogTest, LevelsAndSizesReplaceOnlyWhenGiven) {
    ox::log_configure(context_, "STDERR", 4, 500);
    EXPECT_EQ(ox::trace_level(), 4);
    EXPECT_EQ(context_->log_size, 500);
    ox::log_configure(context_, nullptr, -1, 0);  // keeps name, level and size
    EXPECT_EQ(ox::trace_level(), 4);
    EXPECT_EQ(context_->log_size, 500);
    EXPECT_STREQ(context_->log_file_name, "STDERR");
    ox::log_configure(context_, nullptr, 0, -1);
    EXPECT_EQ(ox::trace_level(), 0);
    // set_trace_level stores the level in the current context.
    ox::set_trace_level(6);
    EXPECT_EQ(context_->trace_level, 6);
}

}  // namespace
