// primmgr_test.cpp - loading real libraries (tests/testlib built as .olb
// modules), name lookup, binding, and the services of a library context.
#include <unistd.h>

#include "launcher/runtime.h"
#include "prims/context.h"
#include "vm/vm_harness.h"

namespace oxtest {
namespace {

// Rows of tests/testlib/testlib.c.
enum TestRow {
    // The values are row indexes into the test library's table. No row 22 is named, and TAfterEnd
    // lies past the table's end; both are used as invalid rows.
    TDescribe = 0, TDescribe2 = 1, TParam = 2, TLocal = 3, TGlobal = 4, TVar = 5, TNewLocal = 6,
    TNewGlobal = 7, TInFunction = 8, TStreams = 9, TLogIt = 10, TStatus = 11, TProgArgs = 12,
    TEnvTrip = 13, TSysvar = 14, TArgBounds = 15, TLibData = 16, TSource = 17, THashes = 18,
    TDupFirst = 19, TTestVar = 20, TDupLast = 21, TAfterEnd = 23,
};

// Replaces the process's library search path for the duration of a test.
class SearchPath {
public:
    // Saves the current path first so the destructor can restore it; nested instances restore in
    // reverse order.
    explicit SearchPath(std::vector<std::string> dirs) : saved_(library_search_path()) {
        library_search_path() = std::move(dirs);
    }
    ~SearchPath() { library_search_path() = saved_; }

private:
    std::vector<std::string> saved_;
};

// Loads the library once per process; the search path points at the build directory only while the
// load runs. A failed load yields null, and every later call returns that same pointer.
PrimLibrary* testlib() {
    static PrimLibrary* lib = [] {
        SearchPath path({OX_TEST_BIN_DIR});
        return load_library("testlib.olb");
    }();
    return lib;
}

TEST(LibraryLoading, FindsTheLibraryInTheLastDirectorySilently) {
    // The two missing directories come first; because the last one succeeds, nothing is printed
    // for the earlier ones.
    SearchPath path({"/nonexistent/one", "/nonexistent/two", OX_TEST_BIN_DIR});
    testing::internal::CaptureStderr();
    PrimLibrary* lib = load_library("testlib.olb");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(lib, nullptr);
    EXPECT_STREQ(lib->name, "TESTLIB");
    EXPECT_NE(lib->module, nullptr);
    EXPECT_EQ(err, "");
}

TEST(LibraryLoading, MissingEverywhereGivesOneLinePerDirectory) {
    SearchPath path({"/nonexistent/one", "/nonexistent/two"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_library("none.olb"), nullptr);
    // Each failing directory gives two lines: the path, then a tab-indented line with the loader's
    // reason, empty here.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "loading primitive library failed. (\"/nonexistent/one/none.olb\")\n\t\n"
              "loading primitive library failed. (\"/nonexistent/two/none.olb\")\n\t\n");
}

TEST(LibraryLoading, InterfaceVersionTwoIsRefused) {
    SearchPath path({OX_TEST_BIN_DIR});
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_library("testlib_v2.olb"), nullptr);
    // A wrong interface version gives a single line, with no reason line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("primitive interface version incorrect. (\"") + OX_TEST_BIN_DIR + "/testlib_v2.olb\")\n");
}

TEST(LibraryLoading, TooLongDirectoryIsSkipped) {
    // With "/testlib.olb" or "/stocklib.olb" appended, the pathname reaches 522 or 523 characters.
    std::string long_dir = "/" + std::string(509, 'd');  // 510 characters
    {
        SearchPath path({long_dir, OX_TEST_BIN_DIR});
        testing::internal::CaptureStderr();
        EXPECT_NE(load_library("testlib.olb"), nullptr);
        // A skipped long directory stays silent when a later directory succeeds.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    SearchPath path({long_dir, "/nonexistent"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_library("stocklib.olb"), nullptr);
    // The too-long message takes one line; the ordinary failure for the next directory still adds
    // its tab line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "primitive pathname too long. (\"" + long_dir + "/stocklib.olb\")\n"
              "loading primitive library failed. (\"/nonexistent/stocklib.olb\")\n\t\n");
}

TEST(LibraryLoading, AFileThatIsNoLibrarySaysWhy) {
    char dir[] = "/tmp/oxtal_prims_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/junk.olb";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a shared object", f);
    std::fclose(f);
    SearchPath path({dir});
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_library("junk.olb"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 succeeds only at index 0, so this checks that the output starts with
    // this text.
    EXPECT_EQ(err.rfind("loading primitive library failed. (\"" + file + "\")\n\t", 0), 0u) << err;
    EXPECT_GT(err.size(), file.size() + 40);  // the loader's reason follows the tab
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(PrimitiveNames, LookupsAreCaselessAndRespectTheKinds) {
    PrimLibrary* lib = testlib();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lookup_primitive(lib, "DESCRIBE", OX_KIND_FUNCTION), TDescribe);
    EXPECT_EQ(lookup_primitive(lib, "describe", OX_KIND_RAW_LINE), TDescribe2);
    // "Dup" names two rows; the function lookup returns the later one, TDupLast.
    EXPECT_EQ(lookup_primitive(lib, "Dup", OX_KIND_FUNCTION), TDupLast);
    // Even with every kind bit set, a name past the table's end is not found.
    EXPECT_EQ(find_primitive(lib, "afterend", 0xff), -1);
    EXPECT_EQ(find_primitive(lib, "testvar", OX_KIND_FUNCTION), -1);
    // "testvar" exists only as a system-variable getter, so only that kind finds it.
    EXPECT_EQ(find_primitive(lib, "testvar", OX_KIND_SYS_GET), TTestVar);

    int row = -2, second = -2;
    // Returns the union of the kinds of every row with the name, plus the first and second
    // matching rows through the pointers.
    EXPECT_EQ(lookup_primitive_forms(lib, "describe", &row, &second),
              uint32_t(OX_KIND_FUNCTION | OX_KIND_STATEMENT | OX_KIND_RAW_LINE));
    EXPECT_EQ(row, TDescribe);
    EXPECT_EQ(second, TDescribe2);
    EXPECT_EQ(lookup_primitive_forms(lib, "param", &row, &second), uint32_t(OX_KIND_FUNCTION));
    EXPECT_EQ(second, -1);
    // An unknown name gives kinds 0 and resets both rows to -1.
    EXPECT_EQ(lookup_primitive_forms(lib, "nothing", &row, &second), 0u);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(second, -1);
    EXPECT_STREQ(primitive_name(lib, TDescribe2), "describe");

    // CORE: "VPRINT" as a function is its second form; "litarray" is found
    // with 0x01 although the lexer never offers it.
    EXPECT_EQ(lookup_primitive(nullptr, "VPRINT", OX_KIND_FUNCTION), CoreVprint + 1);
    EXPECT_EQ(lookup_primitive(nullptr, "litarray", OX_KIND_FUNCTION), CoreLitarray);
    EXPECT_EQ(lookup_primitive(nullptr, "trace", OX_KIND_SYS_SET), CoreTrace + 1);
    // The kinds of include combine to 0x09.
    EXPECT_EQ(lookup_primitive_forms(nullptr, "include", &row, &second), uint32_t(0x09));
}

TEST(PrimitiveNames, UnknownNameIsLogged) {
    CaptureStream log;
    log_set_stream(&log.stream);
    EXPECT_EQ(lookup_primitive(nullptr, "nosuchthing", OX_KIND_FUNCTION), -1);
    log_set_stream(nullptr);
    // The message is logged under the manager's own module name.
    EXPECT_NE(log.text.find("PrimitivManager"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("no such primitive (nosuchthing)"), std::string::npos) << log.text;
}

// --- a machine with the test library bound as library-table entry 2 ----------------------

class ServicesTest : public VmTest {
protected:
    // The context index that bind_library hands back in SetUp.
    int context_number = -1;
    void SetUp() override {
        VmTest::SetUp();
        ASSERT_NE(testlib(), nullptr);
        ASSERT_EQ(bind_library(vm, testlib(), &context_number), 0);
    }
    Book* with_testlib(Assembler& a) {
        Book* book = a.finish();
        // The book's library table gets one entry at index 2 that points at the test library; rows
        // called with library 2 go there.
        LibraryEntry* e = table_push(book->libraries.count, book->libraries.capacity, book->libraries.items, 4, 4);
        e->name = string_add(book, "testlib.olb");
        e->library = testlib();
        e->version = 7;
        // -1 marks the entry as not yet bound to a context.
        e->context = -1;  // bound by the global manager before the run
        return book;
    }
    bool logged(const char* text) { return log.text.find(text) != std::string::npos; }
};

TEST_F(ServicesTest, BindingIsOncePerMachine) {
    int again = -1;
    // Binding the same library again returns the existing context instead of adding one, so the
    // table size stays context_number + 1.
    EXPECT_EQ(bind_library(vm, testlib(), &again), 0);
    EXPECT_EQ(again, context_number);
    EXPECT_EQ(vm->libraries.size(), size_t(context_number + 1));
    // "created" is the data the library stored when its context was created.
    EXPECT_STREQ(static_cast<const char*>(vm->libraries[size_t(context_number)]->libData), "created");
    PrimLibrary no_handler = *testlib();
    no_handler.onEvent = nullptr;
    // A library without an event handler is refused, and so is a null library.
    EXPECT_EQ(bind_library(vm, &no_handler, &again), -1);
    EXPECT_EQ(bind_library(vm, nullptr, &again), -1);
}

TEST_F(ServicesTest, SecondFormRowPassesTheNamedRowAndItsOwnKinds) {
    Assembler a;
    a.global("r1");
    a.global("r2");
    // Called through the second-form row; the result text names the row the call resolved to.
    a.push_global("r1").push_int(1).push_int(2).prim(2, TDescribe2, 2).op(Op::ASSIGN).op(Op::POP);
    a.push_global("r2").prim(2, TDescribe, 0).op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
    Book* book = with_testlib(a);
    EXPECT_EQ(run_main(book), 0);
    EXPECT_EQ(text(global_value(book, "r1")), "describe:10:2");
    EXPECT_EQ(text(global_value(book, "r2")), "describe:1:0");
}

TEST_F(ServicesTest, RowsBeyondTheTableAreRefused) {
    for (int row : {int(TAfterEnd), 22, 500}) {
        Assembler a;
        // An invalid row is logged and the run goes on, so EXIT still takes the 5.
        a.prim(2, row, 0).push_int(5).op(Op::EXIT);
        log.text.clear();
        EXPECT_EQ(run_main(with_testlib(a)), 5);
        EXPECT_TRUE(logged(("specified primitive is invalid (" + std::to_string(row) + ")").c_str())) << log.text;
    }
}

TEST_F(ServicesTest, VariablesOfTheCallingFunction) {
    // main: g = "G"; f("P"); f(p) has local loc = "L".
    Assembler a;
    for (const char* g : {"g", "rp", "rl", "rg", "rv1", "rv2", "rmiss", "rin"}) a.global(g);
    a.push_global("g").push_string("G").op(Op::ASSIGN).op(Op::POP);
    a.push_string("P").call("f", 1).op(Op::POP);
    // Called from main, outside any function, the primitive reports 0.
    a.push_global("rin").prim(2, TInFunction, 0).op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
    a.function("f", {"p"}, {"loc"});
    // Local slot 1 is loc, which is set to "L" before the lookups.
    a.op(Op::ENTER, 0).op(Op::PUSH_LOCAL, 1).push_string("L").op(Op::ASSIGN).op(Op::POP);
    a.push_global("rp").push_string("p").prim(2, TParam, 1).op(Op::ASSIGN).op(Op::POP);
    // "LOC" finds loc, so names are matched without regard to case.
    a.push_global("rl").push_string("LOC").prim(2, TLocal, 1).op(Op::ASSIGN).op(Op::POP);
    a.push_global("rg").push_string("g").prim(2, TGlobal, 1).op(Op::ASSIGN).op(Op::POP);
    a.push_global("rv1").push_string("loc").prim(2, TVar, 1).op(Op::ASSIGN).op(Op::POP);
    a.push_global("rv2").push_string("g").prim(2, TVar, 1).op(Op::ASSIGN).op(Op::POP);
    // An unknown name gives null, and isnull turns that into 1.
    a.push_global("rmiss").push_string("nothing").prim(2, TVar, 1).prim(0, CoreIsnull, 1).op(Op::ASSIGN);
    a.op(Op::POP);
    // a new local and a new global, reached by name afterwards
    a.push_string("extra").prim(2, TNewLocal, 1).op(Op::POP);
    a.push_name("extra").push_int(30).op(Op::ASSIGN).op(Op::POP);
    a.push_string("fresh_global").prim(2, TNewGlobal, 1).op(Op::POP);
    // The new global gets the value of extra, 30; RETURN hands the assignment's result back to
    // main, which pops it.
    a.push_global("fresh_global").push_name("extra").op(Op::ASSIGN).op(Op::RETURN);
    Book* book = with_testlib(a);
    EXPECT_EQ(run_main(book), 0);
    EXPECT_EQ(text(global_value(book, "rp")), "P");
    EXPECT_EQ(text(global_value(book, "rl")), "L");
    EXPECT_EQ(text(global_value(book, "rg")), "G");
    EXPECT_EQ(text(global_value(book, "rv1")), "L");
    EXPECT_EQ(text(global_value(book, "rv2")), "G");
    EXPECT_EQ(text(global_value(book, "rmiss")), "1");
    EXPECT_EQ(text(global_value(book, "rin")), "0");  // the primitive's own frame has no record
    EXPECT_EQ(text(global_value(book, "fresh_global")), "30");
}

TEST_F(ServicesTest, StreamsLogStatusAndArguments) {
    Assembler a;
    for (const char* g : {"streams", "err", "args", "bounds", "data", "src", "hashes", "trace"}) a.global(g);
    a.push_global("streams").prim(2, TStreams, 0).op(Op::ASSIGN).op(Op::POP);
    a.push_int(1).prim(2, TLogIt, 1).op(Op::POP);
    a.push_int(5).prim(2, TLogIt, 1).op(Op::POP);
    a.push_int(12).prim(2, TStatus, 1).op(Op::POP);  // status 3, no label: goes on
    a.push_global("err").prim(0, CoreError, 0).op(Op::ASSIGN).op(Op::POP);
    a.push_global("args").prim(2, TProgArgs, 0).op(Op::ASSIGN).op(Op::POP);
    a.push_global("bounds").push_int(1).push_int(2).prim(2, TArgBounds, 2).op(Op::ASSIGN).op(Op::POP);
    a.push_global("data").prim(2, TLibData, 0).op(Op::ASSIGN).op(Op::POP);
    a.push_global("src").prim(2, TSource, 0).op(Op::ASSIGN).op(Op::POP);
    a.push_global("hashes").prim(2, THashes, 0).op(Op::ASSIGN).op(Op::POP);
    a.push_global("trace").push_string("TRACE").prim(2, TSysvar, 1).op(Op::ASSIGN).op(Op::POP);
    a.op(Op::HALT);
    Book* book = with_testlib(a);
    book->source_path = xstrdup("/src/prog.ryx");
    // The strings are passed as program arguments, which TProgArgs returns joined by commas.
    EXPECT_EQ(run_main(book, {"first", "second"}), 0);
    // stdin, stdout, stderr and the log exist; no debugger link; 5 is none
    EXPECT_EQ(text(global_value(book, "streams")), "15");
    EXPECT_TRUE(logged("TestLib")) << log.text;
    EXPECT_TRUE(logged("test line 42"));
    // The level-5 call is filtered, so the text occurs only once.
    EXPECT_EQ(log.text.find("test line 42"), log.text.rfind("test line 42"));  // level 5 filtered
    EXPECT_EQ(text(global_value(book, "err")), "12");
    EXPECT_EQ(text(global_value(book, "args")), "first,second");
    EXPECT_EQ(text(global_value(book, "bounds")), "11");
    EXPECT_EQ(text(global_value(book, "data")), "created");
    EXPECT_EQ(text(global_value(book, "src")), "/src/prog.ryx");
    EXPECT_EQ(text(global_value(book, "hashes")), "2 alpha beta 5 -1");
    EXPECT_EQ(text(global_value(book, "trace")), "1");
}

TEST_F(ServicesTest, EnvironmentTable) {
    Assembler a;
    a.global("env");
    a.push_global("env").prim(2, TEnvTrip, 0).op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
    Book* book = with_testlib(a);
    EXPECT_EQ(run_main(book), 0);
    EXPECT_EQ(text(global_value(book, "env")), "two|-1|1");
}

TEST_F(ServicesTest, StatusRoutesToTheErrorLabel) {
    Assembler a;
    a.push_int(4).prim(2, TStatus, 1).op(Op::EXIT);
    uint32_t label = a.pos();
    // The error label pops one value before it exits with 77.
    a.op(Op::POP).push_int(77).op(Op::EXIT);
    Book* book = with_testlib(a);
    set_error_label(book, label);
    EXPECT_EQ(run_main(book), 77);
    EXPECT_EQ(vm->last_status, 4);
}

// --- notifications ------------------------------------------------------------------------

std::vector<int>* g_events = nullptr;
// Records each event while g_events is set and always reports success.
int record_event(LibContext*, int event) {
    if (g_events) g_events->push_back(event);
    return 0;
}
// A table with only the terminating entry: no rows.
const PrimEntry kNoRows[] = {{nullptr, 0, 0, nullptr, 0}};
// A library made in memory that has only an event handler, so binding it sends the creation event.
PrimLibrary kEventLib = {"EVENTS", 1, OX_PRIM_INTERFACE_VERSION, 0, 0, kNoRows,
                         record_event, nullptr, nullptr, nullptr, nullptr, 0};
PrimLibrary kOtherLib = {"OTHER", 1, OX_PRIM_INTERFACE_VERSION, 0, 0, kNoRows,
                         record_event, nullptr, nullptr, nullptr, nullptr, 0};

TEST_F(VmTest, RequestEventsGoToTheFirstTwoContexts) {
    std::vector<int> events;
    g_events = &events;
    int n = -1;
    ASSERT_EQ(bind_library(vm, &kEventLib, &n), 0);
    // Context 0 is CORE, so the two new libraries get contexts 1 and 2.
    EXPECT_EQ(n, 1);
    ASSERT_EQ(bind_library(vm, &kOtherLib, &n), 0);
    EXPECT_EQ(n, 2);
    notify_request_start(vm);
    notify_request_end(vm);
    g_events = nullptr;
    // creation of both, then 3 and 4 for context 1 only (CORE ignores them)
    EXPECT_EQ(events, (std::vector<int>{OX_EVENT_CONTEXT_CREATED, OX_EVENT_CONTEXT_CREATED, OX_EVENT_REQUEST_START,
                                        OX_EVENT_REQUEST_END}));
}

TEST(DefaultLibrary, WithoutStocklibTheBuiltInDefaultCannotBeBound) {
    char dir[] = "/tmp/oxtal_nolib_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    SearchPath path({dir});
    testing::internal::CaptureStderr();
    int status = load_default_library();
    std::string err = testing::internal::GetCapturedStderr();
    rmdir(dir);
    // The default library loads only once per process, so an earlier success makes the check
    // impossible here.
    if (status == 0) GTEST_SKIP() << "a default library was loaded earlier in this process";
    EXPECT_EQ(err, std::string("loading primitive library failed. (\"") + dir + "/stocklib.olb\")\n\t\n");
    EXPECT_STREQ(default_library()->name, "DEFAULT");
    // The built-in DEFAULT follows CORE in the library chain.
    EXPECT_EQ(core_library()->next, default_library());
    EXPECT_EQ(find_library("CORE"), core_library());
    VM* vm = create_vm(100);
    // The standard contexts cannot be created without stocklib.
    EXPECT_EQ(create_standard_contexts(vm), -1);
    free_vm(vm);
}

}  // namespace
}  // namespace oxtest
