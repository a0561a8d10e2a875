// Numbered files, the standard streams behind numbers 0 to 4, and the
// whole-file operations.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

// Each test gets a fresh directory made by mkdtemp under /tmp, which is removed afterwards, so
// files written by one test never reach another. The helpers write, read and list files in that
// directory.
class StocklibFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array. dir_
        // is set from it only after the ASSERT has confirmed success.
        char tmpl[] = "/tmp/ox_stocklib_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the whole directory through the shell, with the path in single quotes.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Binary mode keeps bytes such as "\r\n" as given, and an existing file is truncated. The
    // temporary stream closes at the end of the statement, so the content is on disk before the
    // next call.
    static void write(const std::string& p, const std::string& content) {
        std::ofstream(p, std::ios::binary) << content;
    }
    // Reads the whole file as bytes; a missing file yields the empty string.
    static std::string read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static bool exists(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    // Names in the directory, to show that no temporary file stays behind.
    std::vector<std::string> entries() const {
        // Sorted so the list compares equal to a fixed vector whatever order readdir returns the
        // names in.
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

// Numbers 0 to 4 belong to the standard streams, so six opens get 5 to 10.
TEST_F(StocklibFile, NumbersAndTableGrowth) {
    Host h;
    for (int i = 0; i < 6; ++i) {
        Outcome o = h.call("open", {path("f" + std::to_string(i)), 0});
        EXPECT_EQ(o.num(), 5 + i);
        EXPECT_EQ(o.status, 0);
    }
    // a freed row is reused before the table grows again
    EXPECT_EQ(h.call("close", {7}).num(), 1);
    EXPECT_EQ(h.call("open", {path("again"), 0}).num(), 7);
    // 5 to 10 are all in use again, so the table grows to 11.
    EXPECT_EQ(h.call("open", {path("next"), 0}).num(), 11);
    EXPECT_EQ(h.call("close", {7}).status, 0);
    EXPECT_EQ(h.call("close", {7}).status, 5);  // already closed
    EXPECT_EQ(h.call("close").num(), 1);        // every file
    // close without an argument freed row 5 as well, so it is no longer open.
    EXPECT_EQ(h.call("close", {5}).status, 5);
}

// A file opened for writing becomes the default output until it is closed. print adds a newline
// and printstring does not, so the file holds "into the file\nmore!\n". After close, output
// reaches the host's standard output again.
TEST_F(StocklibFile, DefaultOutputFollowsOpenAndClose) {
    Host h;
    int n = static_cast<int>(h.call("open", {path("out.txt"), 0}).num());
    EXPECT_EQ(h.call("print", {"into the file"}).text(), "into the file");
    EXPECT_EQ(h.call("printstring", {"more"}).status, 0);
    EXPECT_EQ(h.call("print", {"!", -3}).status, 0);  // a negative number is the default
    EXPECT_EQ(h.call("close", {n}).num(), 1);
    EXPECT_EQ(read(path("out.txt")), "into the file\nmore!\n");
    EXPECT_EQ(h.call("print", {"to stdout"}).status, 0);
    EXPECT_EQ(h.out.output, "to stdout\n");

    // a file opened for reading does not take the output
    write(path("in.txt"), "x\n");
    // Mode 2 opens for reading.
    h.call("open", {path("in.txt"), 2});
    h.call("print", {"still stdout"});
    EXPECT_EQ(h.out.output, "to stdout\nstill stdout\n");

    // output chooses without checking; printing then names no file
    EXPECT_EQ(h.call("output", {9}).num(), 1);
    Outcome o = h.call("print", {"lost?"});
    // The chosen number 9 names no open file, so printing fails with status 5 and an empty text.
    EXPECT_EQ(o.status, 5);
    EXPECT_EQ(o.text(), "");
    // With no argument, output returns to standard output, where printstring's "back" lands
    // without a newline.
    EXPECT_EQ(h.call("output").num(), 1);
    h.call("printstring", {"back"});
    EXPECT_EQ(h.out.output, "to stdout\nstill stdout\nback");

    // closing every file resets a default output that named a file
    h.call("open", {path("third.txt"), 0});
    h.call("close");
    h.call("print", {"end"});
    EXPECT_EQ(h.out.output, "to stdout\nstill stdout\nbackend\n");
}

// Each mode opens a file holding "old\n", prints "new" into it by number and closes it. Modes 0,
// -2 and 4 replace the content; modes 1, 3, -1 and 5 append to it.
TEST_F(StocklibFile, OpenModes) {
    Host h;
    write(path("a.txt"), "old\n");
    struct Case {
        int mode;
        const char* expect;
    };
    const Case cases[] = {{0, "new\n"}, {-2, "new\n"}, {4, "new\n"}, {1, "old\nnew\n"},
                          {3, "old\nnew\n"}, {-1, "old\nnew\n"}, {5, "old\nnew\n"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // Reset before every mode, so the cases do not depend on each other.
        write(path("a.txt"), "old\n");
        int n = static_cast<int>(h.call("open", {path("a.txt"), k.mode}).num());
        // Opened files are numbered from 5; a failed open returns 0.
        ASSERT_GE(n, 5);
        h.call("print", {"new", n});
        h.call("close", {n});
        EXPECT_EQ(read(path("a.txt")), k.expect);
    }
    // without a mode the file is written anew
    int n = static_cast<int>(h.call("open", {path("a.txt")}).num());
    h.call("close", {n});
    EXPECT_EQ(read(path("a.txt")), "");
}

// Opening a missing file for reading returns 0 with status 4. The status line carries the message
// for 4 and the result "0".
TEST_F(StocklibFile, OpenFailures) {
    Host h;
    Outcome o = h.call("open", {path("missing"), 2});
    EXPECT_EQ(o.num(), 0);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.line, "open      [E=  4]file open file error ,R=\"0\"");
    // Without arguments the status is 1. An empty name, a directory opened for reading, and a path
    // through a missing directory all fail to open with status 4.
    EXPECT_EQ(h.call("open").status, 1);
    EXPECT_EQ(h.call("open", {""}).status, 4);
    EXPECT_EQ(h.call("open", {dir_, 2}).status, 4);  // a directory
    EXPECT_EQ(h.call("open", {path("no/such/dir/f"), 0}).status, 4);

    // a failed seek reports 7 and keeps the row in use
    write(path("s.txt"), "0123456789\n");
    // The third argument is a start position. -5 fails with status 7, yet row 5 stays held, which
    // is why the next open gets 6.
    o = h.call("open", {path("s.txt"), 2, -5});
    EXPECT_EQ(o.num(), 0);
    EXPECT_EQ(o.status, 7);
    EXPECT_EQ(o.line, "open      [E=  7]file seek error ,R=\"0\"");
    // Position 4 skips "0123", so the first line read is "456789".
    EXPECT_EQ(h.call("open", {path("s.txt"), 2, 4}).num(), 6);
    EXPECT_EQ(h.call("readline", {6}).text(), "456789");
}

TEST_F(StocklibFile, PrintFailures) {
    Host h;
    // Number 7 is not open: status 5 and an empty text, as with any unknown number.
    Outcome o = h.call("print", {"x", 7});
    EXPECT_EQ(o.status, 5);
    EXPECT_EQ(o.text(), "");
    EXPECT_EQ(h.call("print").status, 1);
    // Number 3 writes to the host's log stream.
    EXPECT_EQ(h.call("print", {"x", 3}).status, 0);
    EXPECT_EQ(h.log_stream.output, "x\n");
    EXPECT_EQ(h.call("print", {"x", 4}).status, 2);  // no debugger link
    // With writes failing, printing to the default output gives status 2, an empty text and the
    // write-error status line.
    h.out.fail_writes = true;
    o = h.call("print", {"x"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.text(), "");
    EXPECT_EQ(o.line, "print     [E=  2]write error ,R=\"\"");
    // Without host streams, even printing to number 1 fails with status 2.
    h.have_streams = false;
    EXPECT_EQ(h.call("printstring", {"x", 1}).status, 2);
}

// A full disk: the failure shows at the latest when the file is flushed or
// closed, never as a silent success.
TEST_F(StocklibFile, FullDisk) {
    // /dev/full accepts an open, but each write that reaches it fails for lack of space; the test
    // is skipped where it does not exist.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Host h;
    int n = static_cast<int>(h.call("open", {"/dev/full", 0}).num());
    ASSERT_EQ(n, 5);
    EXPECT_EQ(h.call("print", {"a line"}).status, 0);  // still buffered
    EXPECT_EQ(h.call("flush", {n}).status, 2);
    // A 1 MiB text fails already in print, not only when flushed.
    std::string big(1 << 20, 'x');
    EXPECT_EQ(h.call("print", {big}).status, 2);
    // Its result is not checked; it leaves data for close to fail on.
    h.call("print", {"tail"});
    // close reports the failed final write with status 2.
    EXPECT_EQ(h.call("close", {n}).status, 2);
    // the row is free again all the same
    EXPECT_EQ(h.call("close", {n}).status, 5);
}

// Flushing number 1 reaches the host's standard output, counted in flushes.
TEST_F(StocklibFile, Flush) {
    Host h;
    EXPECT_EQ(h.call("flush", {1}).num(), 1);
    EXPECT_EQ(h.out.flushes, 1);
    EXPECT_EQ(h.call("flush", {4}).status, 5);  // no debugger link
    // -1 and 8 name no open file, so the status is 5; without an argument it is 1.
    EXPECT_EQ(h.call("flush", {-1}).status, 5);
    EXPECT_EQ(h.call("flush", {8}).status, 5);
    EXPECT_EQ(h.call("flush").status, 1);
    int n = static_cast<int>(h.call("open", {path("f.txt"), 0}).num());
    h.call("printstring", {"abc"});
    // Flushing by number makes printstring's "abc" readable in the file before any close.
    EXPECT_EQ(h.call("flush", {n}).num(), 1);
    EXPECT_EQ(read(path("f.txt")), "abc");
}

// "\r\n" ends a line like "\n" and the "\r" is dropped. A last line without an end still comes
// back with status 0, and only the next call reports end of file, with status 15 and an empty
// text.
TEST_F(StocklibFile, ReadlineFromFiles) {
    Host h;
    write(path("crlf.txt"), "a\r\nb");
    int n = static_cast<int>(h.call("open", {path("crlf.txt"), 2}).num());
    EXPECT_EQ(h.call("readline", {n}).text(), "a");
    Outcome o = h.call("readline", {n});
    EXPECT_EQ(o.text(), "b");
    EXPECT_EQ(o.status, 0);
    o = h.call("readline", {n});
    EXPECT_EQ(o.text(), "");
    EXPECT_EQ(o.status, 15);
    EXPECT_EQ(o.line, "readline  [E= 15]end of file ,R=\"\"");
    h.call("close", {n});

    write(path("sized.txt"), "abcdef\nxy\n");
    n = static_cast<int>(h.call("open", {path("sized.txt"), 2}).num());
    // A size caps the characters read: "abcdef" comes back as "abc", then "def". The third call
    // gets only the line end and returns empty. A size larger than the line returns "xy" whole.
    EXPECT_EQ(h.call("readline", {n, 3}).text(), "abc");
    EXPECT_EQ(h.call("readline", {n, 3}).text(), "def");
    EXPECT_EQ(h.call("readline", {n, 3}).text(), "");  // the rest of that line: its end
    EXPECT_EQ(h.call("readline", {n, 100}).text(), "xy");
    EXPECT_EQ(h.call("readline", {n, 3}).status, 15);
    h.call("close", {n});

    write(path("whole.txt"), "one\r\ntwo\nthree\n");
    n = static_cast<int>(h.call("open", {path("whole.txt"), 2}).num());
    // Size -1 returns the rest of the file as one text, with inner line ends including "\r\n" kept
    // and only the final newline dropped.
    EXPECT_EQ(h.call("readline", {n, -1}).text(), "one\r\ntwo\nthree");
    EXPECT_EQ(h.call("readline", {n, -1}).status, 15);
    h.call("close", {n});
    n = static_cast<int>(h.call("open", {path("whole.txt"), 2}).num());
    EXPECT_EQ(h.call("readline", {n}).text(), "one");
    // After a line has been read, -1 returns what follows from there.
    EXPECT_EQ(h.call("readline", {n, -1}).text(), "two\nthree");
    // -2 is not an accepted size: status 1.
    EXPECT_EQ(h.call("readline", {n, -2}).status, 1);
    h.call("close", {n});

    // a line far longer than any buffer, and an empty line
    std::string longline(300000, 'q');
    write(path("long.txt"), longline + "\n\nend");
    n = static_cast<int>(h.call("open", {path("long.txt"), 2}).num());
    EXPECT_EQ(h.call("readline", {n}).text(), longline);
    o = h.call("readline", {n});
    EXPECT_EQ(o.text(), "");
    // Status 0 tells an empty line apart from the end of file, which gives 15.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(h.call("readline", {n}).text(), "end");
    h.call("close", {n});

    // reading from a file opened for writing reads nothing
    n = static_cast<int>(h.call("open", {path("w.txt"), 0}).num());
    // The status is 15, as at end of file.
    EXPECT_EQ(h.call("readline", {n}).status, 15);
    h.call("close", {n});
}

TEST_F(StocklibFile, ReadlineBadNumbers) {
    Host h;
    // 3 and 4 are standard numbers that readline refuses, 5 and 9 are not open here, and -1 and
    // the largest int name no row. Each gives status 5 and an empty text.
    for (int n : {3, 4, 5, 9, -1, 2147483647}) {
        SCOPED_TRACE(n);
        Outcome o = h.call("readline", {n});
        EXPECT_EQ(o.status, 5);
        EXPECT_EQ(o.text(), "");
    }
    EXPECT_EQ(h.call("readline").status, 1);
}

// Standard input: a last line without its end still counts as a line, and
// the end of input is reported by the call after it.
TEST_F(StocklibFile, ReadlineFromStandardInput) {
    Host h;
    std::string longline(10000, 'z');
    // h.in is the host's standard input, read from h.in.pos onward.
    h.in.input = "first\r\n" + longline + "\nlast";
    EXPECT_EQ(h.call("readline", {0}).text(), "first");
    EXPECT_EQ(h.call("readline", {0}).text(), longline);
    Outcome o = h.call("readline", {0});
    EXPECT_EQ(o.text(), "last");
    EXPECT_EQ(o.status, 0);
    o = h.call("readline", {0});
    EXPECT_EQ(o.text(), "");
    EXPECT_EQ(o.status, 15);

    h.in.input = "abcdef\n";
    // pos goes back to 0 so the new input is read from its start.
    h.in.pos = 0;
    EXPECT_EQ(h.call("readline", {0, 4}).text(), "abcd");
    EXPECT_EQ(h.call("readline", {0, 4}).text(), "ef");
    EXPECT_EQ(h.call("readline", {0, -1}).status, 1);  // the rest of a stream is no file's rest

    // Without host streams, reading number 0 gives an empty text with status 0, not the 15 of end
    // of input.
    h.have_streams = false;
    o = h.call("readline", {0});
    EXPECT_EQ(o.text(), "");
    EXPECT_EQ(o.status, 0);
}

// The host leaves scope with the file open and its text neither flushed nor closed. The file still
// holds the text afterwards, so ending the host writes out open files.
TEST_F(StocklibFile, OpenFilesAreClosedAtTheEnd) {
    {
        Host h;
        h.call("open", {path("kept.txt"), 0});
        h.call("printstring", {"buffered"});
    }
    EXPECT_EQ(read(path("kept.txt")), "buffered");
}

// filecopy overwrites an existing destination and returns 1.
TEST_F(StocklibFile, CopyMoveDelete) {
    Host h;
    write(path("src.txt"), "content\n");
    write(path("dst.txt"), "old destination\n");
    Outcome o = h.call("filecopy", {path("src.txt"), path("dst.txt")});
    EXPECT_EQ(o.num(), 1);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read(path("dst.txt")), "content\n");

    // failures leave the destination as it was and no temporary behind
    write(path("dst.txt"), "old destination\n");
    // The cases are: a missing source, a directory as source or as destination, a destination in a
    // missing directory, and an empty destination name. Each gives 0 with status 13.
    const std::vector<std::vector<Arg>> bad_copies = {
        {path("missing"), path("dst.txt")},
        {dir_, path("dst.txt")},
        {path("src.txt"), dir_},
        {path("src.txt"), path("no/such/dir")},
        {path("src.txt"), ""},
    };
    for (const auto& args : bad_copies) {
        o = h.call("filecopy", args);
        EXPECT_EQ(o.num(), 0);
        EXPECT_EQ(o.status, 13);
    }
    // o holds the last failed copy, so its status line is checked once for all of them.
    EXPECT_EQ(o.line, "filecopy  [E= 13]cannot copy file ,R=\"0\"");
    EXPECT_EQ(read(path("dst.txt")), "old destination\n");
    // Only the two original files remain: no partial copy or temporary under another name is left.
    EXPECT_EQ(entries(), (std::vector<std::string>{"dst.txt", "src.txt"}));
    EXPECT_EQ(h.call("filecopy", {path("src.txt")}).status, 1);

    // filemove replaces the existing destination and removes the source. Moving the now missing
    // source gives 0 with status 16.
    o = h.call("filemove", {path("src.txt"), path("dst.txt")});
    EXPECT_EQ(o.num(), 1);
    EXPECT_EQ(read(path("dst.txt")), "content\n");
    EXPECT_FALSE(exists(path("src.txt")));
    o = h.call("filemove", {path("src.txt"), path("x.txt")});
    EXPECT_EQ(o.num(), 0);
    EXPECT_EQ(o.status, 16);
    EXPECT_EQ(o.line, "filemove  [E= 16]cannot move file ,R=\"0\"");
    EXPECT_EQ(h.call("filemove", {path("dst.txt")}).status, 1);

    // filedelete returns 1 and removes the file. A second delete of the same name, or a directory,
    // gives 0 with status 12.
    EXPECT_EQ(h.call("filedelete", {path("dst.txt")}).num(), 1);
    EXPECT_FALSE(exists(path("dst.txt")));
    o = h.call("filedelete", {path("dst.txt")});
    EXPECT_EQ(o.num(), 0);
    EXPECT_EQ(o.status, 12);
    EXPECT_EQ(h.call("filedelete", {dir_}).status, 12);
    EXPECT_EQ(h.call("filedelete").status, 1);
}

// Runs only when /dev/shm is on another device than the test directory, as shown by differing
// st_dev, so the move crosses file systems both ways. The extra directory is removed here because
// TearDown knows only dir_.
TEST_F(StocklibFile, MoveAcrossFileSystems) {
    struct stat a, b;
    if (stat("/dev/shm", &b) != 0 || stat(dir_.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    char tmpl[] = "/dev/shm/ox_stocklib_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string other = std::string(tmpl) + "/moved.txt";
    Host h;
    write(path("m.txt"), "across\n");
    EXPECT_EQ(h.call("filemove", {path("m.txt"), other}).num(), 1);
    EXPECT_EQ(read(other), "across\n");
    EXPECT_FALSE(exists(path("m.txt")));
    EXPECT_EQ(h.call("filemove", {other, path("back.txt")}).num(), 1);
    EXPECT_EQ(read(path("back.txt")), "across\n");
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

// touch on a missing name creates an empty file and returns 1.
TEST_F(StocklibFile, TouchAndModTime) {
    Host h;
    Outcome o = h.call("touch", {path("new.txt")});
    EXPECT_EQ(o.num(), 1);
    EXPECT_EQ(read(path("new.txt")), "");

    write(path("old.txt"), "kept");
    // utimensat takes the access time first, then the modification time. Both are set to
    // 1000000000 seconds so file_mod_time has a known value to return.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("old.txt").c_str(), times, 0), 0);
    EXPECT_EQ(h.call("file_mod_time", {path("old.txt")}).num(), 1000000000);
    EXPECT_EQ(h.call("file_mod_time", {path("old.txt") + "/"}).num(), 1000000000);
    // The name with a trailing backslash still reaches old.txt: its time rises above the value
    // just set, and its content stays.
    EXPECT_EQ(h.call("touch", {path("old.txt") + "\\"}).num(), 1);
    EXPECT_GT(h.call("file_mod_time", {path("old.txt")}).num(), 1000000000);
    EXPECT_EQ(read(path("old.txt")), "kept");
    // A directory named with a trailing slash also gives status 0.
    EXPECT_EQ(h.call("file_mod_time", {dir_ + "/"}).status, 0);

    // An empty name and a path in a missing directory make both touch and file_mod_time return 0
    // with status 1.
    for (const char* bad : {"", "/no/such/dir/f"}) {
        SCOPED_TRACE(bad);
        o = h.call("touch", {bad});
        EXPECT_EQ(o.num(), 0);
        EXPECT_EQ(o.status, 1);
        o = h.call("file_mod_time", {bad});
        EXPECT_EQ(o.num(), 0);
        EXPECT_EQ(o.status, 1);
    }
    EXPECT_EQ(h.call("touch").status, 1);
    EXPECT_EQ(h.call("file_mod_time").status, 1);
}

}  // namespace
