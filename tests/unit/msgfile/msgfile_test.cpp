// Message files: placement, the .msg syntax, occurrence selection, the
// compiled .mex file and its currency rule.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "books/book.h"
#include "books/filemgr.h"
#include "books/msgfile.h"
#include "launcher/runtime.h"
#include "objmem/alloc.h"
#include "vm/globals.h"
#include "support/test_files.h"

namespace ox {
using oxtest::file_exists;
using oxtest::read_file;
using oxtest::set_mtime;
namespace {

// Parent directories are made first so paths under ".ryxmsg" can be written into a fresh temporary
// directory.
void write_text(const std::string& path, const std::string& text) {
    make_parent_dirs(path.c_str());
    oxtest::write_file(path, text);
}

// A book with the given string constants (held one by one, as compiled).
Book* book_with(const std::vector<std::string>& strings, const std::string& source) {
    Book* b = book_new("x.ryb");
    // One call per text, so repeated texts such as three "Hello" stay separate constants that
    // occurrence numbers can tell apart.
    for (const std::string& s : strings) string_add(b, s.c_str());
    b->source_path = xstrdup(source.c_str());
    return b;
}

// Copies the constants in index order, so results compare position by position.
std::vector<std::string> strings_of(const Book* b) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < b->strings.count; ++i) out.emplace_back(b->strings.texts[i]);
    return out;
}

// Each test runs in its own directory from mkdtemp, which fills the "XXXXXX" in place; TearDown
// removes it with "rm -rf" and fails if that command fails.
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ox_msgfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string at(const std::string& rel) const { return dir_ + "/" + rel; }

    // Parses `msg` against a book of `strings`; the resulting strings.
    std::vector<std::string> translate(const std::vector<std::string>& strings, const std::string& msg) {
        // Message file and book source sit in the same directory; messages_parse rewrites the
        // book's strings, which are copied out before book_free.
        write_text(at("m.msg"), msg);
        Book* b = book_with(strings, at("x.ryx"));
        messages_parse(b, at("m.msg").c_str());
        std::vector<std::string> out = strings_of(b);
        book_free(b);
        return out;
    }

    std::string dir_;
};

// Columns: source, image, language, root, then the expected .mex and .msg paths. A nullptr or
// "HIDDEN" root uses ".ryxmsg" beside the source, "CURRENT" the source's own directory, and a
// directory root a name from the source path with each "/" as "~". A source's ".ryx" or an image's
// ".ryb" is replaced, other extensions kept; with no source the image's directory serves, and an
// empty language leaves a trailing dot.
TEST(MessagePaths, PlacementAndNames) {
    struct {
        const char* source;
        const char* image;
        const char* lang;
        const char* root;
        const char* mex;
        const char* msg;
    } cases[] = {
        {"/a/calc.ryx", "/a/.ryxbin/calc.ryb", "ja", nullptr, "/a/.ryxmsg/calc.mex.ja", "/a/.ryxmsg/calc.msg.ja"},
        {"/a/calc.ryx", nullptr, "ja", "HIDDEN", "/a/.ryxmsg/calc.mex.ja", "/a/.ryxmsg/calc.msg.ja"},
        {"/a/calc.ryx", nullptr, "", "CURRENT", "/a/calc.mex.", "/a/calc.msg."},
        {"/a/calc.ryx", nullptr, "C", "/m", "/m/~a~calc.mex.C", "/m/~a~calc.msg.C"},
        {nullptr, "/b/.ryxbin/calc.ryb", "fr", "CURRENT", "/b/.ryxbin/calc.mex.fr", "/b/.ryxbin/calc.msg.fr"},
        {"/a/page.htm", nullptr, "fr", "CURRENT", "/a/page.htm.mex.fr", "/a/page.htm.msg.fr"},
        {"/a/odd.ryb", nullptr, "fr", "CURRENT", "/a/odd.ryb.mex.fr", "/a/odd.ryb.msg.fr"},
    };
    for (auto& c : cases) {
        MessagePath mex, msg;
        ASSERT_TRUE(message_paths(c.source, c.image, c.lang, c.root, &mex, &msg));
        EXPECT_EQ(mex.path, c.mex);
        EXPECT_EQ(msg.path, c.msg);
        // None of these paths exist, so exists is false in every row.
        EXPECT_FALSE(mex.exists);
    }
}

// The empty text is bucket 0, and every result stays below the 101 buckets.
TEST(MessagePaths, ElfHashBuckets) {
    // h("A") = 65; h("AB") = 65*16 + 66 = 1106 -> 1106 % 101 = 96.
    EXPECT_EQ(message_bucket(""), 0u);
    EXPECT_EQ(message_bucket("A"), 65u);
    EXPECT_EQ(message_bucket("AB"), 96u);
    // Long texts fold the high nibble back in and never exceed 28 bits.
    EXPECT_LT(message_bucket("a rather long text that overflows the hash"), 101u);
}

// "#N" picks the Nth matching constant counting from 1, so "#2" changes index 2, the second
// "Hello". "#0" or no number changes every match, and the keywords match in any case.
TEST_F(MessageTest, EntriesTranslateEveryOrTheNthConstant) {
    std::vector<std::string> s = {"Hello", "World", "Hello", "Hello"};
    EXPECT_EQ(translate(s, "MSGID: \"Hello\"\nMSG: \"Bonjour\"\n"),
              (std::vector<std::string>{"Bonjour", "World", "Bonjour", "Bonjour"}));
    EXPECT_EQ(translate(s, "msgid: \"Hello\" #2\nmsg: \"Bonjour\"\n"),
              (std::vector<std::string>{"Hello", "World", "Bonjour", "Hello"}));
    EXPECT_EQ(translate(s, "MSGID: \"Hello\" #0\nMSG: \"Salut\"\n"),
              (std::vector<std::string>{"Salut", "World", "Salut", "Salut"}));
    // A later entry for the same constant replaces an earlier one.
    EXPECT_EQ(translate(s, "MSGID: \"World\"\nMSG: \"Monde\"\nMSGID: \"World\"\nMSG: \"Terre\"\n"),
              (std::vector<std::string>{"Hello", "Terre", "Hello", "Hello"}));
    // No match changes nothing; unrelated lines are ignored.
    EXPECT_EQ(translate(s, "# comment\nMSGID: \"Nobody\"\nMSG: \"Personne\"\nnoise\n"), s);
}

TEST_F(MessageTest, QuotingEscapesAndLines) {
    std::vector<std::string> s = {"say \"hi\"", "a\\b", "two\nlines", "plain"};
    EXPECT_EQ(translate(s,
                        "MSGID: \"say \\\"hi\\\"\"\nMSG: \"dis \\\"salut\\\"\"\n"
                        "MSGID: \"a\\\\b\"\nMSG: \"a\\nb\"\n"
                        "MSGID: \"two\nlines\"\nMSG:\n\n  \"deux\nlignes\"\n"),
              (std::vector<std::string>{"dis \"salut\"", "anb", "deux\nlignes", "plain"}));
}

TEST_F(MessageTest, TwoByteCharactersKeepTheirSecondByte) {
    // 0x83 0x5C: the second byte is '\'; 0x83 0x22: the second byte is '"'.
    std::string key = "\x83\x5C" "A";
    // Both literals are split so the following letter is not read into the preceding hex escape.
    std::string other = "\x83\x22" "B";
    std::vector<std::string> s = {key, other};
    std::string msg = "MSGID: \"" + key + "\"\nMSG: \"one\"\nMSGID: \"" + other + "\"\nMSG: \"" + other + "x\"\n";
    // The lead byte makes its second byte plain text, so neither "\" nor '"' escapes or ends the
    // quoted text.
    EXPECT_EQ(translate(s, msg), (std::vector<std::string>{"one", other + "x"}));
}

// An entry needs a quoted MSGID and a closed MSG; anything less leaves the strings unchanged.
TEST_F(MessageTest, IncompleteEntriesAreDropped) {
    std::vector<std::string> s = {"Hello"};
    EXPECT_EQ(translate(s, "MSGID: \"Hello\"\n"), s);
    EXPECT_EQ(translate(s, "MSGID: \"Hello\"\nMSG: \"never closed\n"), s);
    EXPECT_EQ(translate(s, "MSGID: no quote\nMSG: \"x\"\n"), s);
    Book* b = book_with(s, at("x.ryx"));
    // A missing message file returns -1 and changes no constant.
    EXPECT_EQ(messages_parse(b, at("missing.msg").c_str()), -1);
    EXPECT_EQ(strings_of(b), s);
    book_free(b);
}

// With language "fr" and a nullptr root the message source sits in ".ryxmsg" beside x.ryx; the
// source's time of 100 makes the compiled file written now newer.
TEST_F(MessageTest, AttachWritesTheCompiledFileAndUsesItLater) {
    RuntimeContext* c = runtime_context_new();
    BookRegistry* registry = registry_new(c);
    replace_text(&c->language, "fr");
    replace_text(&c->message_root, nullptr);
    write_text(at("x.ryx"), "source\n");
    set_mtime(at("x.ryx"), 100);
    write_text(at(".ryxmsg/x.msg.fr"), "MSGID: \"Hello\"\nMSG: \"Bonjour\"\n");

    Book* b = book_with({"Hello", "other"}, at("x.ryx"));
    messages_attach(registry, b);
    EXPECT_EQ(strings_of(b), (std::vector<std::string>{"Bonjour", "other"}));
    // Attaching wrote the compiled file beside the message source.
    ASSERT_TRUE(file_exists(at(".ryxmsg/x.mex.fr")));
    book_free(b);

    // The compiled file is current: the message source is not read again.
    write_text(at(".ryxmsg/x.msg.fr"), "MSGID: \"Hello\"\nMSG: \"Salut\"\n");
    b = book_with({"Hello", "other"}, at("x.ryx"));
    messages_attach(registry, b);
    EXPECT_EQ(strings_of(b), (std::vector<std::string>{"Bonjour", "other"}));
    book_free(b);

    // A newer program source makes it stale.
    set_mtime(at("x.ryx"), 1000000000);  // later than the compiled file
    b = book_with({"Hello", "other"}, at("x.ryx"));
    messages_attach(registry, b);
    EXPECT_EQ(strings_of(b), (std::vector<std::string>{"Salut", "other"}));
    book_free(b);

    // A damaged compiled file is rebuilt from the message source.
    write_text(at(".ryxmsg/x.mex.fr"), "garbage");
    // This damaged file is newer than the source, yet it is still rebuilt, giving "Salut".
    set_mtime(at(".ryxmsg/x.mex.fr"), 1100000000);
    b = book_with({"Hello", "other"}, at("x.ryx"));
    messages_attach(registry, b);
    EXPECT_EQ(strings_of(b), (std::vector<std::string>{"Salut", "other"}));
    book_free(b);

    registry_free(registry);
}

// With no language stored, attaching records "C" in the context and reads the ".C" message file.
TEST_F(MessageTest, NoLanguageStoredMeansC) {
    RuntimeContext* c = runtime_context_new();
    BookRegistry* registry = registry_new(c);
    replace_text(&c->language, nullptr);
    write_text(at("x.ryx"), "source\n");
    write_text(at(".ryxmsg/x.msg.C"), "MSGID: \"Hello\"\nMSG: \"Hi\"\n");
    Book* b = book_with({"Hello"}, at("x.ryx"));
    messages_attach(registry, b);
    EXPECT_STREQ(c->language, "C");
    EXPECT_EQ(strings_of(b), (std::vector<std::string>{"Hi"}));
    book_free(b);
    registry_free(registry);
}

}  // namespace
}  // namespace ox
