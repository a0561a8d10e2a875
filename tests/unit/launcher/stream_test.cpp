// Streams: the wrap-around file, the memory stream, the descriptor stream and
// the standard streams.
#include "launcher/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_files.h"

namespace {

using oxtest::file_exists;
using oxtest::read_file;
using oxtest::ScratchDir;
using oxtest::write_file;

std::string line_of(char c) { return std::string(29, c) + "\n"; }  // 30 bytes

TEST(LimitedStream, WrapsToTheStartOnceTheLimitIsReached) {
    ScratchDir dir;
    std::string path = dir.file("log.txt");
    Stream* s = ox::limited_stream_open(path.c_str(), "w+", 100);
    ASSERT_NE(s, nullptr);
    // Trace with limit 100: after three lines written is 90, below the limit, so the fourth is
    // written whole to reach 120; the limit is checked before a write, not during it.
    for (char c : std::string("abcd")) s->puts(s, line_of(c).c_str());
    EXPECT_EQ(s->written, 120);
    // written is now 120, at least 100, so the stream returns to offset 0 before writing and the
    // count restarts at 30.
    s->puts(s, line_of('e').c_str());
    EXPECT_EQ(s->written, 30);
    s->release(s);
    // the fifth line overwrote the first in place; the file was not shortened
    EXPECT_EQ(read_file(path), line_of('e') + line_of('b') + line_of('c') + line_of('d'));
}

TEST(LimitedStream, AppendModeEmptiesAnExistingFile) {
    ScratchDir dir;
    std::string path = dir.file("log.txt");
    write_file(path, "old text that must go\n");
    // Opening in "a+" empties the old content, so a limited log never continues an earlier run's
    // text.
    Stream* s = ox::limited_stream_open(path.c_str(), "a+", 1000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->written, 0);
    s->release(s);
    EXPECT_EQ(read_file(path), "");
}

TEST(LimitedStream, CountsEveryKindOfWriteAndTakesItsLimitFromSetbuf) {
    ScratchDir dir;
    std::string path = dir.file("log.txt");
    Stream* s = ox::limited_stream_open(path.c_str(), "w+", 1000);
    ASSERT_NE(s, nullptr);
    s->putc(s, 'x');
    EXPECT_EQ(s->written, 1);
    // "42-ab" is five bytes; the return value is the count written, and written grows by the same
    // amount.
    EXPECT_EQ(ox::stream_printf(s, "%d-%s", 42, "ab"), 5);
    EXPECT_EQ(s->written, 6);
    // Size 2 times count 3 adds 6 bytes, taking written from 6 to 12.
    s->write(s, "abcdef", 2, 3);
    EXPECT_EQ(s->written, 12);
    s->write(s, "zz", 0, 2);  // max(size,1) x max(count,1)
    EXPECT_EQ(s->written, 14);

    EXPECT_EQ(s->setbuf(s, nullptr, 0, 10), 0);  // null buffer, mode 0: the limit
    EXPECT_EQ(s->limit, 10);
    s->puts(s, "Z");  // 14 >= 10: starts again at offset 0
    EXPECT_EQ(s->written, 1);
    s->release(s);
    // The file began "x42-ab" and "Z" replaced only the first byte, so the second byte is still
    // '4'.
    EXPECT_EQ(read_file(path).substr(0, 2), "Z4");
}

TEST(FileStream, OpenFailureGivesNullAndAClosedStreamRefusesWork) {
    ScratchDir dir;
    // Each opener returns null when the file cannot be created, here because its directory does
    // not exist.
    EXPECT_EQ(ox::file_stream_open(dir.file("no/such/dir/f").c_str(), "w"), nullptr);
    EXPECT_EQ(ox::limited_stream_open(dir.file("no/such/dir/f").c_str(), "a+", 10), nullptr);
    EXPECT_EQ(ox::descriptor_stream_open(dir.file("no/such/dir/f").c_str()), nullptr);

    std::string path = dir.file("f.txt");
    Stream* s = ox::file_stream_open(path.c_str(), "w+");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ox::stream_printf(s, "%s=%d\n", "n", 7), 4);
    EXPECT_EQ(s->rewind(s), 0);
    char buffer[16];
    ASSERT_NE(s->gets(s, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "n=7\n");
    // After close the stream object still exists: writes return negative, gets returns null and
    // flush returns -1, and release is still needed.
    EXPECT_EQ(s->close(s), 0);
    EXPECT_LT(s->puts(s, "late"), 0);
    EXPECT_EQ(s->gets(s, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(s->flush(s), -1);
    s->release(s);
    // Text written before close stays in the file; the refused write added nothing.
    EXPECT_EQ(read_file(path), "n=7\n");
}

TEST(MemoryStream, CollectsTextAndWritesItsFileOnClose) {
    ScratchDir dir;
    std::string path = dir.file("listing.err");
    // A memory stream keeps its text in memory and writes the file only on close or release.
    Stream* s = ox::memory_stream_open(path.c_str(), "w");
    ASSERT_NE(s, nullptr);
    s->puts(s, "first ");
    s->putc(s, 'x');
    s->write(s, "yz", 1, 2);
    std::string big(5000, 'q');  // beyond the 4096-byte formatting area
    // The formatted result is longer than the 4096-byte formatting area yet arrives whole; the
    // return counts all 5002 bytes.
    EXPECT_EQ(ox::stream_printf(s, "|%s|", big.c_str()), 5002);
    EXPECT_FALSE(file_exists(path));  // nothing is written before close

    // the unsupported operations are stubs
    char buffer[8];
    EXPECT_EQ(s->gets(s, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(s->read(s, buffer, 1, 1), -1);
    EXPECT_EQ(s->flush(s), -1);
    EXPECT_EQ(s->setbuf(s, nullptr, 0, 0), -1);
    EXPECT_EQ(s->seek(s, 0, SEEK_SET), -1);

    EXPECT_EQ(s->close(s), 0);
    std::string expected = "first xyz|" + big + "|";
    EXPECT_EQ(read_file(path), expected);
    s->release(s);  // already closed: neither rewrites nor removes the file
    EXPECT_EQ(read_file(path), expected);
}

TEST(MemoryStream, RewindStartsTheTextAgain) {
    ScratchDir dir;
    std::string path = dir.file("out.txt");
    Stream* s = ox::memory_stream_open(path.c_str(), "w");
    ASSERT_NE(s, nullptr);
    s->puts(s, "discarded");
    s->rewind(s);
    s->puts(s, "kept");
    size_t size = 0;
    // Only text written after the rewind is kept, both in the data and in the file written at
    // release.
    const char* data = ox::memory_stream_data(s, &size);
    EXPECT_EQ(std::string(data, size), "kept");
    s->release(s);
    EXPECT_EQ(read_file(path), "kept");
}

TEST(MemoryStream, AnEmptyStreamRemovesAStaleFileButNeverAnAppendTarget) {
    ScratchDir dir;
    std::string stale = dir.file("stale.err");
    write_file(stale, "from an earlier run\n");
    // Closing an empty "w" stream removes a file already at its path; releasing one never closed
    // creates nothing; an "a" stream leaves the existing file as it was.
    Stream* s = ox::memory_stream_open(stale.c_str(), "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->close(s), 0);
    EXPECT_FALSE(file_exists(stale));
    s->release(s);

    std::string fresh = dir.file("never.err");
    s = ox::memory_stream_open(fresh.c_str(), "w");
    s->release(s);
    EXPECT_FALSE(file_exists(fresh));

    std::string appended = dir.file("journal.txt");
    write_file(appended, "keep me\n");
    s = ox::memory_stream_open(appended.c_str(), "a");
    s->release(s);
    EXPECT_EQ(read_file(appended), "keep me\n");
}

TEST(MemoryStream, RefusesANameLongerThanItsArea) {
    // A name of exactly kMemoryStreamNameMax characters is refused with null; one character fewer
    // is accepted.
    std::string name(ox::kMemoryStreamNameMax, 'n');
    EXPECT_EQ(ox::memory_stream_open(name.c_str(), "w"), nullptr);
    name.pop_back();
    Stream* s = ox::memory_stream_open(name.c_str(), "w");
    ASSERT_NE(s, nullptr);
    s->release(s);  // empty: removes nothing that exists, writes nothing
}

TEST(DescriptorStream, CreatesOrTruncatesAndWritesPutsAndPrintf) {
    ScratchDir dir;
    std::string path = dir.file("ryxdump.txt");
    // The old text is longer than what follows, so the final comparison also shows the file was
    // truncated on open.
    write_file(path, "an older and much longer dump\n");
    Stream* s = ox::descriptor_stream_open(path.c_str());
    ASSERT_NE(s, nullptr);
    // The return counts every byte written, here 37 and for the 6001-byte line below as well.
    EXPECT_EQ(ox::stream_printf(s, "/* Ryx crash dump (got signal %d) */\n", 11), 37);
    s->puts(s, "trace\n");
    std::string big(6000, 'b');
    EXPECT_EQ(ox::stream_printf(s, "%s\n", big.c_str()), 6001);
    // everything else is a stub
    EXPECT_EQ(s->putc(s, 'x'), 0);
    EXPECT_EQ(s->flush(s), -1);
    EXPECT_EQ(s->seek(s, 0, SEEK_SET), -1);
    char buffer[4];
    EXPECT_EQ(s->read(s, buffer, 1, 1), -1);
    EXPECT_EQ(s->release(s), 0);
    EXPECT_EQ(read_file(path), "/* Ryx crash dump (got signal 11) */\ntrace\n" + big + "\n");
}

TEST(StandardStream, CloseOnlyFlushesAndReleaseKeepsIt) {
    // The standard error stream wraps the process's stderr; close and release both return 0 and
    // leave it usable on the same handle.
    Stream* err = ox::std_err();
    EXPECT_EQ(err->handle, stderr);
    EXPECT_EQ(err->close(err), 0);
    EXPECT_EQ(err->release(err), 0);
    EXPECT_GE(err->puts(err, ""), 0);  // still usable
    EXPECT_EQ(err->handle, stderr);
    EXPECT_EQ(ox::std_out()->handle, stdout);
    EXPECT_EQ(ox::std_in()->handle, stdin);
    // A null stream makes stream_printf return -1.
    EXPECT_EQ(ox::stream_printf(nullptr, "x"), -1);
}

}  // namespace
