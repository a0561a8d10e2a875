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
    {"exit code", "exit 5\nvprint not reached\n", "", 5},
    {"returns", "function f()\nendfunction\nfunction g()\nreturn\nendfunction\nvprint(isnull(f()), g())\n",
     "1 0 \n", 0},
    {"break 2", "loop ; ;\nloop ; ;\nbreak 2\nendloop\nvprint inner\nendloop\nvprint out\n", "out \n", 0},
    {"goto", "goto b\nvprint a\nb:\nvprint b\n", "b \n", 0},
    {"locals", "function f(p)\nq = p * 2\nlocal r = q + 1\nreturn r\nendfunction\nvprint(f(4))\n", "9 \n", 0},
    {"foreach", "t = 0\nforeach v in {1, 2, 3}\nt += v\nendfor\nvprint(t)\n", "6 \n", 0},
};

TEST_F(CompileRun, ProgramsPrintAndReturn) {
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
