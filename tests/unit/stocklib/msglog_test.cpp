// Message log browsing: indexing a growing file, the value tables, filters,
// stepping through messages and searching their texts.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support/test_files.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

class MsgLog : public ::testing::Test {
protected:
    // Opens a log holding `content`; the handle.
    int open_log(const std::string& content, int mode = 0, const std::string& name = "log.txt") {
        // The fixture's path_ remembers the last log opened, so append and unlink act on that
        // file; a second open_log in one test replaces it.
        path_ = dir_.file(name);
        oxtest::write_file(path_, content);
        Value* h = host.new_cell();
        // Mode is passed straight through; FiltersChooseMessages and the others use 0, and
        // PairingModeKeepsPartThreeWithPartFour shows that 1 makes table 3 keep one entry per
        // part-three/part-four pair.
        Outcome o = host.call("con_open", {path_, h, mode});
        EXPECT_EQ(o.num(), 0);
        EXPECT_EQ(o.status, 0);
        // Refreshing at once means every test starts with the whole content indexed; a failing
        // first refresh fails the test here rather than at a later lookup.
        EXPECT_EQ(host.call("con_refresh", {h}).num(), 0);
        return static_cast<int>(h->num);
    }
    void append(const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are on disk before the next con_refresh.
        std::ofstream(path_, std::ios::binary | std::ios::app) << text;
    }
    // Every distinct value of a table.
    std::vector<std::string> table(int handle, int t) {
        std::vector<std::string> values;
        Value* v = host.new_cell();
        // One cell is reused and its text copied each round; the loop stops at the first index
        // that gives a non-zero result, so a table is read as a run of indices from 0.
        for (int i = 0; host.call("con_get_param", {handle, t, i, v}).num() == 0; ++i) values.push_back(v->text);
        return values;
    }
    // The next message with its five fields joined by "|", or "none".
    std::string mess(int handle, int direction, int start, int* number = nullptr) {
        Value* v[5];
        for (Value*& x : v) x = host.new_cell();
        Outcome o = host.call("con_get_mess", {handle, direction, start, v[0], v[1], v[2], v[3], v[4]});
        // The number is stored even when negative, which lets count turn "no message" (-1) into 0.
        if (number) *number = static_cast<int>(o.num());
        // Output cells are only read on success; on -1 their contents are not compared.
        if (o.num() < 0) return "none";
        return std::to_string(static_cast<int>(o.num())) + ":" + v[0]->text + "|" + v[1]->text + "|" + v[2]->text +
               "|" + v[3]->text + "|" + v[4]->text;
    }
    int find(int handle, int direction, int start, const std::vector<Arg>& text = {}) {
        std::vector<Arg> args{handle, direction, start};
        // Without a text argument con_find_mess searches for the text remembered from an earlier
        // call, as FindWrapsAroundAndRemembersItsText shows.
        args.insert(args.end(), text.begin(), text.end());
        return static_cast<int>(host.call("con_find_mess", args).num());
    }
    // Number of messages (the number of the last one, plus one).
    int count(int handle) {
        int n;
        // Direction 0 from -1 gives the last message (see DirectionsAndStarts), so for
        // "a?b?...hello" and "x?y?...world" n is 1 and the count is 2.
        mess(handle, 0, -1, &n);
        return n + 1;
    }

    oxtest::ScratchDir dir_;
    std::string path_;
    Host host;
};

// Two '?'-separated lines; the code field AB12345X splits into tables 0, 1 and 2 as "AB", "12345"
// and "X", the second field goes to table 5 and the first field to no table.
const char* kTwo = "a?b?AB12345X?c?d?hello\nx?y?CD00001Y?c?e?world\n";

TEST_F(MsgLog, TablesHoldDistinctFieldValues) {
    int h = open_log(kTwo);
    using V = std::vector<std::string>;
    EXPECT_EQ(table(h, 0), (V{"AB", "CD"}));
    EXPECT_EQ(table(h, 1), (V{"12345", "00001"}));
    EXPECT_EQ(table(h, 2), (V{"X", "Y"}));
    // Both lines carry "c" but a table keeps each value once, in first-seen order.
    EXPECT_EQ(table(h, 3), (V{"c"}));
    EXPECT_EQ(table(h, 4), (V{"d", "e"}));
    EXPECT_EQ(table(h, 5), (V{"b", "y"}));

    Value* v = host.new_cell();
    for (const std::vector<Arg>& args :
         std::vector<std::vector<Arg>>{{h, 4, 2, v}, {h, 6, 0, v}, {h, -1, 0, v}, {h, 0, -1, v}, {h + 5, 0, 0, v}}) {
        Outcome o = host.call("con_get_param", args);
        EXPECT_EQ(o.num(), -1);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.line, "con_get_param[E=  1]ERROR code = 1 ,R=\"-1\"");
    }
    // Without an output cell the argument check fails before any lookup, with its own message.
    Outcome o = host.call("con_get_param", {h, 0, 0});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.line, "con_get_param[E=  1]invalid argument ,R=\"-1\"");
}

TEST_F(MsgLog, FiltersChooseMessages) {
    int h = open_log(std::string(kTwo) + "just some text\n");
    EXPECT_EQ(mess(h, 1, -1), "0:b|AB12345X|c|d|hello");
    // A line that does not fit the format has an empty second field, a code of eight spaces and
    // "-" for parts three and four.
    EXPECT_EQ(mess(h, 1, 1), "2:|        |-|-|just some text");

    EXPECT_EQ(host.call("con_select_param", {h, 4, "e"}).num(), 0);
    EXPECT_EQ(mess(h, 1, -1), "1:y|CD00001Y|c|e|world");
    // A filter with a value excludes messages without structure, since they have no value to
    // match.
    EXPECT_EQ(mess(h, 1, 1), "none");  // the unstructured line matches no filter
    host.call("con_select_param", {h, 4, "d"});  // a second value widens the choice
    EXPECT_EQ(mess(h, 1, -1), "0:b|AB12345X|c|d|hello");
    host.call("con_select_param", {h, 0, "CD"});  // filters of different tables narrow it
    EXPECT_EQ(mess(h, 1, -1), "1:y|CD00001Y|c|e|world");
    // A call with no value clears that table's filter, so the unstructured message 2 is reachable
    // again.
    host.call("con_select_param", {h, 0});
    host.call("con_select_param", {h, 4});
    EXPECT_EQ(mess(h, 2, 3), "2:|        |-|-|just some text");

    host.call("con_select_param", {h, 5, "unknown"});
    EXPECT_EQ(mess(h, 1, -1), "none");
    // Without output cells the call fails with status 1 rather than returning the -1 of "none".
    Outcome o = host.call("con_get_mess", {h, 1, -1});
    EXPECT_EQ(o.num(), -1);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(host.call("con_select_param", {h, 6, "x"}).status, 1);
}

TEST_F(MsgLog, DirectionsAndStarts) {
    std::string text;
    for (int i = 0; i < 5; ++i) text += "line " + std::to_string(i) + "\n";
    int h = open_log(text);
    struct Case {
        int direction, start, expect;
    } cases[] = {
        {1, -1, 0}, {1, 0, 1}, {1, 3, 4}, {1, 4, -1}, {1, 99, -1},        // forwards, after the start
        {2, 3, 2},  {2, 0, -1}, {2, 99, 4}, {2, -1, 4},                   // backwards, before it
        {0, 3, 3},  {0, -1, 4}, {7, 0, 0},  {0, 99, 4},                   // backwards, from it
    };
    for (const Case& k : cases) {
        int n;
        mess(h, k.direction, k.start, &n);
        EXPECT_EQ(n, k.expect) << k.direction << " from " << k.start;
    }
}

TEST_F(MsgLog, FindWrapsAroundAndRemembersItsText) {
    int h = open_log("one apple\ntwo pear\nthree apple\nfour plum\n");
    EXPECT_EQ(find(h, 1, 0, {"apple"}), 2);
    // Forwards from 2 skips message 3 and wraps to 0; the start is checked only after every other
    // message.
    EXPECT_EQ(find(h, 1, 2), 0);  // remembered text; wraps from the last to the first
    EXPECT_EQ(find(h, 1, 3), 0);
    EXPECT_EQ(find(h, 2, 2), 0);
    EXPECT_EQ(find(h, 2, 0), 2);  // backwards wraps from the first to the last
    EXPECT_EQ(find(h, 1, 0, {"pear"}), 1);
    EXPECT_EQ(find(h, 1, 1), 1);  // the start itself comes last
    EXPECT_EQ(find(h, 1, 0, {"cherry"}), -1);
    // A miss is not an error: -1 comes with status 0.
    EXPECT_EQ(host.call("con_find_mess", {h, 1, 0}).status, 0);
    EXPECT_EQ(find(h, 1, 0, {""}), 1);  // an empty text clears it: any message
    // A 1024-byte search text is rejected with status 1.
    EXPECT_EQ(host.call("con_find_mess", {h, 1, 0, std::string(1024, 'a')}).status, 1);

    // Filters also limit searching: "apple" is in messages 0 and 2, but neither matches host
    // "nothing".
    host.call("con_select_param", {h, 5, "nothing"});
    EXPECT_EQ(find(h, 1, 0, {"apple"}), -1);

    unlink(path_.c_str());
    // Searching reads message texts from the file again, so a removed file fails with status 4 and
    // the open-error message.
    Outcome o = host.call("con_find_mess", {h, 1, 0});
    EXPECT_EQ(o.num(), -1);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.line, "con_find_mess[E=  4]file open file error ,R=\"-1\"");
}

TEST_F(MsgLog, RefreshIndexesOnlyWhatWasAppended) {
    int h = open_log(kTwo);
    // One structured and one plain line; only these bytes are read, giving messages 2 and 3 and a
    // new table 4 value "s".
    append("p?q?EF55555Z?r?s?third\nfourth\n");
    EXPECT_EQ(host.call("con_refresh", {h}).num(), 0);
    EXPECT_EQ(count(h), 4);
    EXPECT_EQ(mess(h, 0, 2), "2:q|EF55555Z|r|s|third");
    EXPECT_EQ(table(h, 4), (std::vector<std::string>{"d", "e", "s"}));
    EXPECT_EQ(host.call("con_refresh", {h}).num(), 0);
    EXPECT_EQ(count(h), 4);

    // a last line still being written is read again once it is complete
    append("half");
    host.call("con_refresh", {h});
    // An unfinished last line is still shown as message 4.
    EXPECT_EQ(mess(h, 0, -1), "4:|        |-|-|half");
    append(" and whole\nnext\n");
    host.call("con_refresh", {h});
    EXPECT_EQ(count(h), 6);
    // After completion message 4 is replaced rather than duplicated: 4 old + "half and whole" +
    // "next" = 6.
    EXPECT_EQ(mess(h, 0, 4), "4:|        |-|-|half and whole");

    // a log cut shorter than what is indexed cannot be followed
    oxtest::write_file(path_, "new\n");
    // A file now shorter than the indexed length makes refresh fail with -1 and status 1.
    Outcome o = host.call("con_refresh", {h});
    EXPECT_EQ(o.num(), -1);
    EXPECT_EQ(o.status, 1);
}

TEST_F(MsgLog, AwkwardLines) {
    std::string long_line(2500, 'L');
    // The binary piece is given an explicit length of 11 so the zero byte stays in the string.
    std::string text = "crlf?b?AB?c?d?text\r\n" + long_line + "\n" + std::string("bin\0ary\xff?x\n", 11) +
                       "??????\n" + "a?b?ABCDEFGHIJ?c?d?x?y?z\n" + "\n" + "tail";
    int h = open_log(text);
    // 1 + 3 pieces of the long line + 5
    EXPECT_EQ(count(h), 9);
    // The trailing \r is dropped, and the two-letter code is padded with spaces to eight
    // characters.
    EXPECT_EQ(mess(h, 1, -1), "0:b|AB      |c|d|text");
    int n;
    Value* v[5];
    for (Value*& x : v) x = host.new_cell();
    n = static_cast<int>(host.call("con_get_mess", {h, 1, 0, v[0], v[1], v[2], v[3], v[4]}).num());
    EXPECT_EQ(n, 1);
    EXPECT_EQ(v[4]->text, long_line.substr(0, 1023));
    EXPECT_EQ(mess(h, 0, 3), "3:|        |-|-|" + long_line.substr(2046));
    EXPECT_EQ(mess(h, 0, 4), "4:|        |-|-|bin");  // a zero byte ends the text
    EXPECT_EQ(mess(h, 0, 5), "5:|        |-|-|?");     // empty fields are no values
    // Only eight code characters are kept, so table 2 gets "H"; later '?' characters stay in the
    // text.
    EXPECT_EQ(mess(h, 0, 6), "6:b|ABCDEFGH|c|d|x?y?z");
    EXPECT_EQ(mess(h, 0, 7), "7:|        |-|-|");
    EXPECT_EQ(mess(h, 0, 8), "8:|        |-|-|tail");
    // Blank code positions from padded codes add no value, leaving "H" as table 2's only entry.
    EXPECT_EQ(table(h, 2), (std::vector<std::string>{"H"}));
}

TEST_F(MsgLog, PairingModeKeepsPartThreeWithPartFour) {
    int h = open_log("0?u?AA00000A?c?d?m0\n0?u?AA00000A?c?e?m1\n0?u?AA00000A?f?d?m2\n0?u?AA00000A?c?d?m3\n", 1);
    // In mode 1 table 3 has one entry per distinct (part 3, part 4) pair: (c,d), (c,e), (f,d).
    EXPECT_EQ(table(h, 3), (std::vector<std::string>{"c", "c", "f"}));
    EXPECT_EQ(table(h, 4), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(mess(h, 1, 0), "1:u|AA00000A|c|e|m1");

    // Two values choose one pair, so message 0 (also c,d) is skipped only because the search
    // starts after it.
    host.call("con_select_param", {h, 3, "c", "d"});
    EXPECT_EQ(mess(h, 1, 0), "3:u|AA00000A|c|d|m3");
    host.call("con_select_param", {h, 3});
    host.call("con_select_param", {h, 3, "c"});  // part 3 alone: all its pairs
    EXPECT_EQ(mess(h, 1, 0), "1:u|AA00000A|c|e|m1");
    EXPECT_EQ(mess(h, 1, 1), "3:u|AA00000A|c|d|m3");
}

TEST_F(MsgLog, FilesThatCannotBeBrowsed) {
    Value* h = host.new_cell();
    mkfifo(dir_.file("fifo").c_str(), 0600);
    // A missing file, a directory, a device and a fifo are all refused with -1 and status 1.
    for (const std::string& p : {dir_.file("missing.txt"), dir_.path(), std::string("/dev/zero"), dir_.file("fifo")}) {
        Outcome o = host.call("con_open", {p, h});
        EXPECT_EQ(o.num(), -1) << p;
        EXPECT_EQ(o.status, 1) << p;
    }
    // Without the handle cell the call fails too.
    EXPECT_EQ(host.call("con_open", {dir_.path()}).status, 1);
    for (const char* fn : {"con_refresh", "con_get_mess", "con_find_mess", "con_select_param", "con_get_param"}) {
        // 12345 is not an open handle; every browsing call rejects it the same way.
        Outcome o = host.call(fn, {12345, 1, 0, h, h, h, h, h});
        EXPECT_EQ(o.num(), -1) << fn;
        EXPECT_EQ(o.status, 1) << fn;
    }
    Outcome o = host.call("con_refresh");
    EXPECT_EQ(o.status, 1);

    int empty = open_log("", 0, "empty.txt");
    EXPECT_EQ(mess(empty, 1, -1), "none");
    EXPECT_EQ(find(empty, 1, -1, {"x"}), -1);
    unlink(path_.c_str());
    // Refreshing a log whose file is gone fails with status 1.
    EXPECT_EQ(host.call("con_refresh", {empty}).status, 1);
}

TEST_F(MsgLog, ManyMessagesAndValues) {
    std::string text;
    // Host has 1000 values, the code XX1xxxxQ is eight characters with 50 middle values, and part
    // four is i, so all 20000 are distinct.
    for (int i = 0; i < 20000; ++i)
        text += "0?host" + std::to_string(i % 1000) + "?XX" + std::to_string(10000 + i % 50) + "Q?p?" +
                std::to_string(i) + "?message " + std::to_string(i) + "\n";
    int h = open_log(text);
    EXPECT_EQ(count(h), 20000);
    EXPECT_EQ(table(h, 5).size(), 1000u);
    EXPECT_EQ(table(h, 4).size(), 20000u);
    EXPECT_EQ(mess(h, 0, 16666), "16666:host666|XX10016Q|p|16666|message 16666");
    host.call("con_select_param", {h, 5, "host999"});
    // Both filters keep only i with i%1000 == 999 (999 % 50 is 49), so messages 999, 1999, …,
    // 19999.
    host.call("con_select_param", {h, 1, "10049"});
    EXPECT_EQ(mess(h, 1, -1), "999:host999|XX10049Q|p|999|message 999");
    // Nothing filtered lies before 999, so the search wraps to 19999 and walks down; 6999 is the
    // first whose text contains "message 6".
    EXPECT_EQ(find(h, 2, 999, {"message 6"}), 6999);  // backwards, wrapping past 19999
    // 6999 is the only filtered match, so forwards it is found again after wrapping, the start
    // coming last.
    EXPECT_EQ(find(h, 1, 6999), 6999);
}

long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // On Linux ru_maxrss is in kilobytes and is a peak, so a difference measures how far refresh
    // raised it.
    return ru.ru_maxrss;
}

TEST_F(MsgLog, HundredMegabytesAreIndexedNotLoaded) {
    // 100 MB of zero bytes (a sparse file, cheap to make), then one real line;
    // the zero bytes end as whole 1023-byte messages
    const int pieces = 102500;
    // 102500 × 1023 = 104857500 bytes, so the zeros end exactly on a piece boundary and give
    // 102500 messages.
    const uint64_t size = uint64_t{pieces} * 1023;
    int h = open_log("");
    ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(size)), 0);
    append("x?host?AB12345C?p3?p4?the very end\n");
    long before = peak_rss_kb();
    EXPECT_EQ(host.call("con_refresh", {h}).num(), 0);
    // The peak may grow by less than 40 MB while indexing about 100 MB.
    EXPECT_LT(peak_rss_kb() - before, 40 * 1024);
    EXPECT_EQ(count(h), pieces + 1);
    EXPECT_EQ(mess(h, 0, -1), std::to_string(pieces) + ":host|AB12345C|p3|p4|the very end");
    EXPECT_EQ(mess(h, 0, 5), "5:|        |-|-|");
    // Only the last message contains "very", so the search crosses all zero-byte messages.
    EXPECT_EQ(find(h, 1, 0, {"very"}), pieces);
}

}  // namespace
