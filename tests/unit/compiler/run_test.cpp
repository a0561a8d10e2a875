// Programs compiled from source and run in the virtual machine: what they
// print and what they return.
#include "compiler/compile.h"
#include "vm/vm_harness.h"

namespace oxtest {
namespace {

class CompileRun : public VmTest {
protected:
    // Compiles and runs `source`; the run's result, or -1000 when it did
    // not compile (the diagnostics are in log.text).
    int run_source(const std::string& source) {
        Book* book = keep(book_new("run.ryb"));
        SourceUnit unit;
        unit.book = book;
        unit.source_name = "run.ryx";
        unit.text = source;
        if (compile_source(unit) != CompileStatus::Ok) return -1000;
        return run_main(book);
    }
};

struct RunCase {
    const char* name;
    const char* source;
    const char* output;
    int result;
};

const RunCase kCases[] = {
    {"hello", "vprint Hello\n", "Hello \n", 0},
    {"arith", "x = 2 + 3 * 4\nvprint(x)\n", "14 \n", 0},
};

TEST_F(CompileRun, Scratch) {
    for (const RunCase& c : kCases) {
        out.text.clear();
        log.text.clear();
        int r = run_source(c.source);
        EXPECT_EQ(out.text, c.output) << c.name << "\nlog:\n" << log.text;
        EXPECT_EQ(r, c.result) << c.name;
    }
}

}  // namespace
}  // namespace oxtest
