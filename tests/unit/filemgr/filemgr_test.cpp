// File manager: paths and placement, the image-or-compile decision, the
// compile listing, search order, the cache's eviction and concurrent
// compiles by separate processes.
//
// A small stand-in compiler keeps these tests independent of the language:
// it turns every line of the source into a string constant and emits one
// HALT; a source containing "syntax error" fails with a diagnostic.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "books/book.h"
#include "books/cache.h"
#include "books/filemgr.h"
#include "books/image.h"
#include "books/instr.h"
#include "books/line_table.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "objmem/value.h"
#include "vm/globals.h"
#include "vm/vm.h"
#include "support/test_files.h"

namespace ox {
using oxtest::file_exists;
using oxtest::read_file;
using oxtest::write_file;
using oxtest::set_mtime;
namespace {

// Counts the calls to fake_compile; tests compare it across book_request calls to tell a fresh
// compile from a load of the image. SetUp resets it because it outlives each test.
int g_compiles = 0;
// Microseconds fake_compile sleeps before doing any work. Only the concurrent test sets it, to
// 2000 in its odd-numbered children, so their compiles overlap other processes' image writes.
int g_compile_delay_us = 0;

// Fails with 1 after logging one diagnostic when the text contains "syntax error"; otherwise fills
// the book and returns 0. Each source line becomes one string constant in order, so "one\ntwo\n"
// gives strings 0 "one" and 1 "two". A template source also gets "<template>" as its last string,
// and the code is a single HALT.
int fake_compile(Book* book, const char* source_name, std::string_view text, int kind) {
    ++g_compiles;
    if (g_compile_delay_us) usleep(g_compile_delay_us);
    if (text.find("syntax error") != std::string_view::npos) {
        // The line is always reported as 1, which is why the listing test looks for "path(1) :
        // syntax error".
        log_line("%s(%d) : %s", source_name, 1, "syntax error");
        return 1;
    }
    std::istringstream lines{std::string(text)};
    // std::getline drops each '\n' and yields no empty last line for text ending in '\n', so
    // strings.count equals the number of lines; the tests compare it exactly.
    for (std::string line; std::getline(lines, line);) string_add(book, line.c_str());
    // The kind comes from the file manager, which picks SourceTemplate by extension;
    // TemplatesCompileInTemplateMode checks for this last string.
    if (kind == SourceTemplate) string_add(book, "<template>");
    line_table_create(book);
    // The buffer is 16 bytes, and n is the length encode_op reports for HALT; both the used length
    // and the 16-byte capacity are handed to book_set_code, and the buffer is not freed here.
    auto* code = static_cast<uint8_t*>(xmalloc(16));
    uint32_t n = encode_op(code, Op::HALT);
    line_table_mark_at(book, 1, n);
    book_set_code(book, code, int32_t(n), 16);
    return 0;
}

// Each test runs in its own temporary directory, made current so relative names such as "x.ryx"
// resolve inside it, with object memory, a VM and a registry linked through the runtime context
// and fake_compile installed as the source compiler.
class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so tmpl holds the created directory's name
        // afterwards.
        char tmpl[] = "/tmp/ox_filemgr_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Saved so TearDown can leave the temporary directory before deleting it.
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        init_object_memory(1000);
        context_ = runtime_context_new();
        context_->vm = create_vm(1000);
        // The registry, the context and the VM point at one another; book_request reads the VM's
        // current book to decide where to search first, as
        // SearchOrderCurrentBookThenDotThenConfigured shows.
        registry_ = registry_new(context_);
        context_->books = registry_;
        context_->vm->registry = registry_;
        context_->vm->context = context_;
        set_source_compiler(fake_compile);
        // Both globals persist between tests in the same process, hence the reset.
        g_compiles = 0;
        g_compile_delay_us = 0;
        // The eviction test raises this to 6 for its log message and sets it back to 2.
        set_trace_level(2);
    }
    void TearDown() override {
        // Cache, then registry, then VM are freed; the context's pointers are cleared afterwards.
        book_cache_free(registry_);
        registry_free(registry_);
        free_vm(context_->vm);
        context_->vm = nullptr;
        context_->books = nullptr;
        set_source_compiler(nullptr);
        // The process returns to its old directory before the temporary one is removed.
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Book paths are stored absolute, so expected paths are built with at().
    std::string at(const std::string& rel) const { return dir_ + "/" + rel; }

    std::string dir_, old_cwd_;
    RuntimeContext* context_ = nullptr;
    BookRegistry* registry_ = nullptr;
};

// --- paths ---------------------------------------------------------------------

TEST(FileManagerPaths, NormalizeTable) {
    // A plain TEST, so the working directory is the runner's; relative inputs are resolved against
    // it and expected values are prefixed with it.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    // Worked cases: "/a//b/./c/" loses the doubled slash, the "." and the trailing slash; "/../.."
    // cannot climb above the root and ends as "/"; with '~' the drive colon also becomes '~',
    // giving "C~~apps~x.ryx". After the lead bytes \x81 and \xE0 the next byte is taken as part of
    // the character, so that '\' is not turned into '/' and that trailing '/' is kept.
    struct Case {
        const char* in;
        char sep;
        std::string want;
    } cases[] = {
        {"/a/b/c", '/', "/a/b/c"},
        {"/a//b/./c/", '/', "/a/b/c"},
        {"/a/b/../c", '/', "/a/c"},
        {"/../..", '/', "/"},
        {"\\a\\b", '/', "/a/b"},
        {"/a/b", '\\', "\\a\\b"},
        {"C:/apps/x.ryx", '~', "C~~apps~x.ryx"},
        {"C:\\apps\\..\\x", '/', "C:/x"},
        {"rel/x.ryx", '/', here + "/rel/x.ryx"},
        {"./x", '/', here + "/x"},
        // A two-byte character whose second byte is '\' stays one character.
        {"/d/\x81\\x/y", '/', "/d/\x81\\x/y"},
        {"/d/\xE0/", '/', "/d/\xE0/"},
    };
    for (const Case& c : cases) {
        char buf[kPathMax];
        // normalize_path rewrites the buffer in place; every input here is far shorter than
        // kPathMax.
        std::strcpy(buf, c.in);
        // 0 means success; the message names the failing input.
        ASSERT_EQ(normalize_path(buf, sizeof buf, c.sep), 0) << c.in;
        EXPECT_EQ(std::string(buf), c.want) << c.in;
    }
}

TEST(FileManagerPaths, NormalizeRefusesWhatDoesNotFit) {
    // Seven characters plus the terminator fill the eight-byte buffer exactly, and that still
    // succeeds.
    char small[8] = "/abc/de";
    EXPECT_EQ(normalize_path(small, sizeof small, '/'), 0);
    char tiny[8] = "/abcdef";
    // The buffer is declared as five bytes, too small for the seven-character path: -1, and the
    // text is left as it was.
    EXPECT_EQ(normalize_path(tiny, 5, '/'), -1);
    EXPECT_STREQ(tiny, "/abcdef");  // unchanged
    std::string longer = "/" + std::string(600, 'x');
    std::string out;
    // A 601-character path is refused by the string form too.
    EXPECT_FALSE(normalized(longer, &out));
}

// Only an exact lowercase .html, .htm, .rht or .vht at the end of the last path component makes a
// template: "a.HTM", "a.htm.txt" and "dir.htm/a" are scripts, as is a name with no extension.
TEST(FileManagerPaths, SourceKinds) {
    struct {
        const char* name;
        int kind;
    } cases[] = {{"a.ryx", SourceScript}, {"a.html", SourceTemplate}, {"a.htm", SourceTemplate},
                 {"a.rht", SourceTemplate}, {"a.vht", SourceTemplate}, {"a.HTM", SourceScript},
                 {"a", SourceScript}, {"a.htm.txt", SourceScript}, {"dir.htm/a", SourceScript}};
    for (auto& c : cases) EXPECT_EQ(source_kind(c.name), c.kind) << c.name;
}

// With no root or HIDDEN the image goes into .ryxbin beside the source; CURRENT puts it beside the
// source. A ".ryx" extension is replaced by ".ryb", while others are kept, so "page.htm" gives
// "page.htm.ryb". A directory root gets the whole source path flattened with '~', so "/apps/x.ryx"
// under "/img/" becomes "/img/~apps~x.ryb", with no doubled slash.
TEST(FileManagerPaths, ImagePlacement) {
    struct {
        const char* source;
        const char* root;
        const char* want;
    } cases[] = {
        {"/apps/x.ryx", nullptr, "/apps/.ryxbin/x.ryb"},
        {"/apps/x.ryx", "HIDDEN", "/apps/.ryxbin/x.ryb"},
        {"/apps/page.htm", nullptr, "/apps/.ryxbin/page.htm.ryb"},
        {"/apps/x.ryx", "CURRENT", "/apps/x.ryb"},
        {"/apps/x.ryx", "/img", "/img/~apps~x.ryb"},
        {"/apps/x.ryx", "/img/", "/img/~apps~x.ryb"},
        {"C:/apps/x.ryx", "D:/img", "D:/img/C~~apps~x.ryb"},
        {"/apps/noext", "CURRENT", "/apps/noext.ryb"},
    };
    for (auto& c : cases) {
        std::string out;
        ASSERT_TRUE(image_location(c.source, c.root, &out)) << c.source;
        EXPECT_EQ(out, c.want) << c.source << " root " << (c.root ? c.root : "none");
    }
}

// 0 when every directory above the file exists afterwards, including when nothing had to be made;
// -1 when a regular file sits in the chain.
TEST_F(FileManagerTest, MakeParentDirsCreatesTheWholeChain) {
    std::string file = at("a/b/c/file.txt");
    EXPECT_EQ(make_parent_dirs(file.c_str()), 0);
    EXPECT_TRUE(file_exists(at("a/b/c")));
    EXPECT_EQ(make_parent_dirs(file.c_str()), 0);  // already there
    write_file(at("plain"), "x");
    EXPECT_EQ(make_parent_dirs(at("plain/sub/f").c_str()), -1);  // a file in the way
}

// --- request: image or compile -------------------------------------------------------

TEST_F(FileManagerTest, ImageCreatedReusedAndRecompiledAfterChange) {
    write_file(at("x.ryx"), "one\ntwo\n");
    // 100 seconds after the epoch is far older than any image written now, so the first request
    // compiles.
    set_mtime(at("x.ryx"), 100);
    Book* first = book_request(registry_, "x.ryx");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g_compiles, 1);
    ASSERT_TRUE(file_exists(at(".ryxbin/x.ryb")));
    EXPECT_STREQ(first->name, "x.ryb");
    EXPECT_EQ(std::string(first->source_path), at("x.ryx"));
    EXPECT_EQ(std::string(first->image_path), at(".ryxbin/x.ryb"));
    // The .err listing is only written when the compile produces diagnostics.
    EXPECT_FALSE(file_exists(at("x.ryx.err")));  // a quiet compile leaves no listing

    // The image is now newer than the source (200 against 100), so the next request loads it
    // instead of compiling.
    set_mtime(at(".ryxbin/x.ryb"), 200);
    Book* second = book_request(registry_, "x.ryx");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_compiles, 1);  // loaded from the image
    // Loading the image yields a Book object distinct from the compiled one, carrying the same
    // source path.
    EXPECT_NE(second, first);
    EXPECT_EQ(std::string(second->source_path), at("x.ryx"));
    ASSERT_EQ(second->strings.count, 2);
    EXPECT_STREQ(second->strings.texts[1], "two");

    // Equal times keep the image.
    set_mtime(at("x.ryx"), 200);
    // With equal times the image is kept: only a strictly newer source triggers a compile.
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    EXPECT_EQ(g_compiles, 1);

    // A later source is compiled again and its image rewritten.
    write_file(at("x.ryx"), "changed\n");
    // Source at 300 is newer than the image at 200, so it compiles again; the image is then dated
    // 400 to prove, through the next load, that it was rewritten with "changed".
    set_mtime(at("x.ryx"), 300);
    Book* third = book_request(registry_, "x.ryx");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(g_compiles, 2);
    set_mtime(at(".ryxbin/x.ryb"), 400);
    Book* fourth = book_request(registry_, "x.ryx");
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(g_compiles, 2);
    EXPECT_STREQ(fourth->strings.texts[0], "changed");
}

// Ids count up from 0 in request order and the most recent book heads the registry's list; an
// unknown id or an unrequested name finds nothing.
TEST_F(FileManagerTest, IdsGrowAndNewestBookComesFirst) {
    write_file(at("a.ryx"), "a\n");
    write_file(at("b.ryx"), "b\n");
    Book* a = book_request(registry_, "a.ryx");
    Book* b = book_request(registry_, "b.ryx");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(registry_->first, b);
    EXPECT_EQ(book_by_id(registry_, 0), a);
    EXPECT_EQ(book_by_id(registry_, 7), nullptr);
    EXPECT_EQ(book_find_loaded(registry_, "a.ryx"), a);
    EXPECT_EQ(book_find_loaded(registry_, "nothing.ryx"), nullptr);
}

TEST_F(FileManagerTest, ImageOnlyAndMissingFiles) {
    // Neither source nor image exists, so the request returns null.
    EXPECT_EQ(book_request(registry_, "none.ryx"), nullptr);
    write_file(at("x.ryx"), "text\n");
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    ASSERT_EQ(std::remove(at("x.ryx").c_str()), 0);
    Book* image = book_request(registry_, "x.ryx");
    ASSERT_NE(image, nullptr);
    // With the source deleted the image still loads without compiling, and the book then has no
    // source path.
    EXPECT_EQ(image->source_path, nullptr);  // only the image exists
    EXPECT_EQ(g_compiles, 1);
    EXPECT_EQ(book_compile(registry_, "x.ryx"), nullptr);  // no source to compile
}

TEST_F(FileManagerTest, RootPlacements) {
    write_file(at("x.ryx"), "text\n");
    // binary_root lives in the runtime context; CURRENT writes x.ryb beside the source and no
    // .ryxbin directory is made.
    replace_text(&context_->binary_root, "CURRENT");
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    EXPECT_TRUE(file_exists(at("x.ryb")));
    EXPECT_FALSE(file_exists(at(".ryxbin")));

    // The images directory does not exist beforehand; the request creates it.
    std::string root = at("images");
    replace_text(&context_->binary_root, root.c_str());
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    // The expected name is the absolute CURRENT-style image path with every '/' turned into '~',
    // e.g. "/tmp/ox_filemgr_ab12/x.ryb" becomes "~tmp~ox_filemgr_ab12~x.ryb".
    std::string flat = at("x.ryb");
    for (char& ch : flat)
        if (ch == '/') ch = '~';
    EXPECT_TRUE(file_exists(root + "/" + flat)) << root + "/" + flat;
    replace_text(&context_->binary_root, nullptr);
}

TEST_F(FileManagerTest, ErrorListingCreatedAndRemoved) {
    // The log goes to a file so the test can check what reached it.
    log_configure(context_, at("ryxlog.txt").c_str(), 2, 0);
    write_file(at("x.ryx"), "syntax error here\n");
    // A failed compile returns null and leaves "x.ryx.err" beside the source, holding the
    // compiler's diagnostic and the file manager's failure line.
    EXPECT_EQ(book_request(registry_, "x.ryx"), nullptr);
    ASSERT_TRUE(file_exists(at("x.ryx.err")));
    std::string listing = read_file(at("x.ryx.err"));
    EXPECT_NE(listing.find(at("x.ryx") + "(1) : syntax error"), std::string::npos) << listing;
    EXPECT_NE(listing.find("FileManager: failed to compile source"), std::string::npos) << listing;
    // Diagnostics went to the listing, not to the log.
    EXPECT_EQ(read_file(at("ryxlog.txt")).find("syntax error"), std::string::npos);

    write_file(at("x.ryx"), "fixed\n");
    // A successful compile removes the stale listing.
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    EXPECT_FALSE(file_exists(at("x.ryx.err")));
    // The log is switched back to standard error before the directory is deleted.
    log_configure(context_, "STDERR", 1, 0);
}

// Once a root directory is configured no listing is written beside the source; the compiler's
// diagnostic lands in the log.
TEST_F(FileManagerTest, WithARootDirectoryDiagnosticsGoToTheLog) {
    log_configure(context_, at("ryxlog.txt").c_str(), 2, 0);
    std::string root = at("images");
    replace_text(&context_->binary_root, root.c_str());
    write_file(at("x.ryx"), "syntax error\n");
    EXPECT_EQ(book_request(registry_, "x.ryx"), nullptr);
    EXPECT_FALSE(file_exists(at("x.ryx.err")));
    EXPECT_NE(read_file(at("ryxlog.txt")).find("(1) : syntax error"), std::string::npos);
    replace_text(&context_->binary_root, nullptr);
    log_configure(context_, "STDERR", 1, 0);
}

TEST_F(FileManagerTest, DamagedOrForeignImageIsRecompiledOrRefused) {
    write_file(at("x.ryx"), "text\n");
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    std::string image = read_file(at(".ryxbin/x.ryb"));
    ASSERT_GT(image.size(), 8u);
    // Another format version: the byte after the version tag changes.
    std::string foreign = image;
    // Changing byte 1 alters the version tag, as the comment above explains.
    foreign[1] = char(foreign[1] + 1);
    write_file(at(".ryxbin/x.ryb"), foreign);
    set_mtime(at("x.ryx"), 100);
    // The image is newer than the source, so only its content, not its date, can cause the
    // recompile.
    set_mtime(at(".ryxbin/x.ryb"), 200);
    EXPECT_EQ(book_load_image(registry_, "x.ryx"), nullptr);  // -l refuses it
    Book* again = book_request(registry_, "x.ryx");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(g_compiles, 2);  // recompiled, and the image repaired
    // fake_compile is deterministic, so the repaired image equals the first one byte for byte.
    EXPECT_EQ(read_file(at(".ryxbin/x.ryb")), image);

    // Half an image with a current date is also rejected and compiled again.
    write_file(at(".ryxbin/x.ryb"), image.substr(0, image.size() / 2));  // truncated
    set_mtime(at(".ryxbin/x.ryb"), 200);
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    EXPECT_EQ(g_compiles, 3);
}

TEST_F(FileManagerTest, LoadImageOnly) {
    log_configure(context_, at("ryxlog.txt").c_str(), 2, 0);
    // An empty name and a missing image each fail with a log line; the second names the image path
    // that was looked for.
    EXPECT_EQ(book_load_image(registry_, ""), nullptr);
    EXPECT_EQ(book_load_image(registry_, "x.ryx"), nullptr);
    std::string log = read_file(at("ryxlog.txt"));
    EXPECT_NE(log.find("FileManager : file not specified."), std::string::npos);
    EXPECT_NE(log.find("FileManager : binary file \"" + at(".ryxbin/x.ryb") + "\" not found."), std::string::npos)
        << log;
    write_file(at("x.ryx"), "text\n");
    ASSERT_NE(book_request(registry_, "x.ryx"), nullptr);
    // The source is rewritten after the image, yet book_load_image never compiles: it returns the
    // old "text", and the book's source path is the image path.
    write_file(at("x.ryx"), "newer source is never looked at\n");
    Book* b = book_load_image(registry_, "x.ryx");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(g_compiles, 1);
    EXPECT_STREQ(b->source_path, b->image_path);
    EXPECT_STREQ(b->strings.texts[0], "text");
    log_configure(context_, "STDERR", 1, 0);
}

TEST_F(FileManagerTest, CompileAndSave) {
    write_file(at("x.ryx"), "text\n");
    Book* b = book_compile(registry_, "x.ryx");
    ASSERT_NE(b, nullptr);
    // book_compile only builds the book in memory; book_save_image writes it and returns 0.
    EXPECT_FALSE(file_exists(at(".ryxbin/x.ryb")));  // compiling alone writes nothing
    EXPECT_EQ(book_save_image(b), 0);
    EXPECT_TRUE(file_exists(at(".ryxbin/x.ryb")));
    // No temporary file is left beside the image.
    std::string listing;
    // ls -A lists hidden entries as well, so a leftover temporary file would show up here.
    FILE* ls = popen(("ls -A '" + at(".ryxbin") + "'").c_str(), "r");
    char line[256];
    while (fgets(line, sizeof line, ls)) listing += line;
    pclose(ls);
    EXPECT_EQ(listing, "x.ryb\n");
}

// --- search order ---------------------------------------------------------------------

TEST_F(FileManagerTest, SearchOrderCurrentBookThenDotThenConfigured) {
    mkdir(at("A").c_str(), 0777);
    mkdir(at("conf").c_str(), 0777);
    write_file(at("A/sub.ryx"), "from A\n");
    write_file(at("sub.ryx"), "from dot\n");
    write_file(at("conf/sub.ryx"), "from conf\n");
    write_file(at("conf/only.ryx"), "only in conf\n");
    // The configured search path has empty entries around it; the test shows they do not stop the
    // lookup from reaching conf.
    replace_text(&context_->search_path, (";;" + at("conf") + ";").c_str());

    // The caller book is never run; it only has to be the VM's current book so its directory A is
    // searched first.
    Book caller;
    caller.source_path = xstrdup(at("A/main.ryx").c_str());
    context_->vm->book = &caller;
    Book* sub = book_request(registry_, "sub.ryx");
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->strings.texts[0], "from A");

    // With no current book the current directory comes before the configured path.
    context_->vm->book = nullptr;
    sub = book_request(registry_, "sub.ryx");
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->strings.texts[0], "from dot");

    Book* only = book_request(registry_, "only.ryx");
    ASSERT_NE(only, nullptr);
    EXPECT_STREQ(only->strings.texts[0], "only in conf");

    // An absolute name is its own and only candidate.
    Book* abs = book_request(registry_, at("conf/sub.ryx").c_str());
    ASSERT_NE(abs, nullptr);
    EXPECT_STREQ(abs->strings.texts[0], "from conf");
    // The remembered answer of a name follows the requesting book.
    Book* from_a = book_find_loaded(registry_, "sub.ryx");
    context_->vm->book = &caller;
    Book* in_a = book_find_loaded(registry_, "sub.ryx");
    ASSERT_TRUE(from_a && in_a);
    EXPECT_STREQ(in_a->strings.texts[0], "from A");
    context_->vm->book = nullptr;
    EXPECT_EQ(book_find_loaded(registry_, "sub.ryx"), from_a);
    EXPECT_STREQ(from_a->strings.texts[0], "from dot");
    // The test allocated caller's source path, so it frees it and clears the field before caller
    // goes out of scope.
    xfree(caller.source_path);
    caller.source_path = nullptr;
    replace_text(&context_->search_path, nullptr);
}

TEST_F(FileManagerTest, TemplatesCompileInTemplateMode) {
    write_file(at("page.htm"), "<p>hi</p>\n");
    Book* b = book_request(registry_, "page.htm");
    ASSERT_NE(b, nullptr);
    // A .htm name is compiled as a template, so its last string is "<template>", and its image
    // name keeps ".htm".
    EXPECT_STREQ(b->strings.texts[b->strings.count - 1], "<template>");
    EXPECT_TRUE(file_exists(at(".ryxbin/page.htm.ryb")));
}

// --- the cache ------------------------------------------------------------------------

TEST_F(FileManagerTest, EvictionAfter256Books) {
    // Level 6 is needed for the eviction message to reach the log.
    set_trace_level(6);
    log_configure(context_, at("ryxlog.txt").c_str(), 6, 0);
    std::vector<Book*> books;
    // Fills the cache exactly to kBookCacheSize books with ids 0 to kBookCacheSize - 1.
    for (int i = 0; i < kBookCacheSize; ++i) {
        std::string name = "b" + std::to_string(i) + ".ryx";
        write_file(at(name), name + "\n");
        Book* b = book_request(registry_, name.c_str());
        ASSERT_NE(b, nullptr);
        books.push_back(b);
    }
    EXPECT_EQ(book_cache_count(registry_), kBookCacheSize);
    EXPECT_EQ(book_find_loaded(registry_, "b2.ryx"), books[2]);  // remembered answer
    book_pin(registry_, books[0]);      // pinned: stays
    context_->vm->book = books[1];      // running: stays
    write_file(at("extra.ryx"), "extra\n");
    // One request over the limit evicts one book: ids 0 (pinned) and 1 (current) are passed over,
    // so id 2 goes and the count stays at kBookCacheSize.
    ASSERT_NE(book_request(registry_, "extra.ryx"), nullptr);
    EXPECT_EQ(book_cache_count(registry_), kBookCacheSize);
    EXPECT_EQ(book_by_id(registry_, books[0]->id), books[0]);
    EXPECT_EQ(book_by_id(registry_, books[1]->id), books[1]);
    EXPECT_EQ(book_by_id(registry_, 2), nullptr);  // the oldest evictable book
    // The evicted book is also forgotten by name, not only by id.
    EXPECT_EQ(book_find_loaded(registry_, "b2.ryx"), nullptr);
    EXPECT_NE(read_file(at("ryxlog.txt")).find("FileManager : now deleting LRU book\"" + at("b2.ryx") + "\"."),
              std::string::npos);

    // Unpinned, the first book goes next.
    book_unpin(registry_, books[0]);
    context_->vm->book = nullptr;
    write_file(at("extra2.ryx"), "extra2\n");
    // With nothing protected the oldest book, id 0, is evicted.
    ASSERT_NE(book_request(registry_, "extra2.ryx"), nullptr);
    EXPECT_EQ(book_by_id(registry_, 0), nullptr);
    log_configure(context_, "STDERR", 1, 0);
    set_trace_level(2);
}

// When every cached book is pinned the cache exceeds kBookCacheSize (here by 2) rather than
// evicting, and id 0 is still found.
TEST_F(FileManagerTest, CacheGrowsWhenNothingCanBeEvicted) {
    for (int i = 0; i < kBookCacheSize + 2; ++i) {
        std::string name = "p" + std::to_string(i) + ".ryx";
        write_file(at(name), name + "\n");
        Book* b = book_request(registry_, name.c_str());
        ASSERT_NE(b, nullptr);
        book_pin(registry_, b);
    }
    EXPECT_EQ(book_cache_count(registry_), kBookCacheSize + 2);
    EXPECT_NE(book_by_id(registry_, 0), nullptr);
}

// --- concurrent compiles ------------------------------------------------------------------

// Several processes start on the same fresh source at the same moment: each
// compiles (slowly, to widen the window) and writes the image while the
// others read. Every one must get a sound book and one valid image remains.
TEST_F(FileManagerTest, ConcurrentCompilesLeaveOneValidImage) {
    std::string text;
    // 2000 lines make the image large, widening the time a write and a read can overlap.
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    for (int round = 0; round < 5; ++round) {
        write_file(at("c.ryx"), text);
        // Removing the image makes every round start from a fresh compile.
        std::remove(at(".ryxbin/c.ryb").c_str());
        int go[2];
        // A start gate: children block reading the pipe until the parent closes the write end and
        // read returns end-of-file.
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int k = 0; k < 4; ++k) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Each child must close its own copy of the write end, or its read would never see
                // end-of-file.
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1);  // start together
                g_compile_delay_us = 2000 * (k % 2);
                int bad = 0;
                for (int i = 0; i < 20; ++i) {
                    Book* b = book_request(registry_, "c.ryx");
                    // Counts a request as bad when it fails, or when the book lacks the full 2000
                    // strings or the right last one, which would come from a partly written image.
                    if (!b || b->strings.count != 2000 || std::strcmp(b->strings.texts[1999], "line 1999") != 0) ++bad;
                    // Let the source look newer now and then, forcing more writes.
                    if (i % 3 == 0) utimensat(AT_FDCWD, "c.ryx", nullptr, 0);
                }
                // _exit reports the bad count (0 to 20) as the exit status and skips the test
                // framework's teardown in the forked child.
                _exit(bad);
            }
            children.push_back(pid);
        }
        close(go[0]);
        // The parent's copy of the write end is the last one open, so closing it releases all four
        // children.
        close(go[1]);  // releases every child at once
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }
        // After all children exit, the remaining image must parse and hold all 2000 lines.
        std::string image = read_file(at(".ryxbin/c.ryb"));
        Book* b = book_load_bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size());
        ASSERT_NE(b, nullptr) << "round " << round;
        EXPECT_EQ(b->strings.count, 2000);
        book_free(b);
    }
}

}  // namespace
}  // namespace ox
