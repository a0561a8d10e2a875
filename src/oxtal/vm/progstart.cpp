// progstart.cpp - the outermost frame of a run.
#include "vm/progstart.h"

#include <strings.h>

#include "books/book.h"
#include "launcher/log.h"
#include "objmem/valueops.h"
#include "vm/globals.h"
#include "vm/profiler.h"
#include "vm/vm.h"

namespace ox {

namespace {

// A null name and any case of "main", such as "MAIN", both select the main code.
bool is_main_name(const char* function) { return !function || strcasecmp(function, "main") == 0; }

// The book's own function of that name, without the log line.
FunctionRecord* own_function(BookRegistry* registry, Book* book, const char* name) {
    // An index of -1 from name_find skips function_lookup and gives null.
    int32_t index = name_find(&book->names, name);
    return index >= 0 ? function_lookup(registry, book, index) : nullptr;
}

// Assigns the first arguments on the stack to the book's parameter variables.
void assign_book_parameters(VM* vm, Book* book, int argc) {
    const PairList& params = book->main.params;
    // Arguments sit just below the top, first lowest; with argc 3 and top at slot 10, they are
    // slots 8, 9 and 10.
    Slot* first = vm->top - argc + 1;
    // Arguments beyond the declared parameters are ignored; null values and parameters with no
    // global are skipped.
    for (int i = 0; i < argc && i < params.count; ++i) {
        Value* target = global_lookup(nullptr, book, params.items[i].name);
        if (target && first[i].value) assign(target, first[i].value);
    }
}

// With an existing profiler, the run is only charged to it, and its owner writes the report;
// otherwise a profiler lives exactly for this run.
int run_charged(VM* vm, const char* label) {
    if (vm->profiler) {
        profiler_switch(vm->profiler, label, true);
        return run(vm);
    }
    if (!vm->profiling) return run(vm);
    vm->profiler = profiler_open(kProfileReportName);
    profiler_switch(vm->profiler, label, true);
    int result = run(vm);
    Profiler* p = vm->profiler;
    // Cleared before the report, because profiler_report deletes the profiler.
    vm->profiler = nullptr;
    profiler_report(p);
    return result;
}

}  // namespace

int program_start(VM* vm, Book* book, const char* function, int argc) {
    if (!vm || !book) return -1;
    vm->book = book;
    FunctionRecord* record = nullptr;
    Book* code_book = book;
    uint32_t entry = 0;
    if (!is_main_name(function)) {
        int32_t index = name_find(&book->names, function);
        if (index < 0) {
            if (trace_level() >= 3) log_line("VM: function \"%s\" not found", function);
            return -1;
        }
        record = function_lookup(vm->registry, book, index);
        if (!record) return -1;
        // Code of a function owned by another book runs from that book's code, while the frame
        // keeps this record.
        if (record->owner) code_book = record->owner;
        entry = record->code;
    } else {
        // A function named "main" takes the place of the main code; the frame
        // is the book's main record either way.
        if (FunctionRecord* main_fn = own_function(vm->registry, book, "main")) {
            if (main_fn->owner) code_book = main_fn->owner;
            entry = main_fn->code;
        }
        record = &book->main;
        assign_book_parameters(vm, book, argc);
    }
    // An entry equal to code_length is allowed; only entries past it are refused.
    if (!code_book->code || entry > uint32_t(code_book->code_length)) return -1;
    // Resetting fp to the base makes the new frame's saved frame pointer the base, which ends the
    // chain, and the null return address marks it as outermost.
    vm->fp = vm->base;
    if (!push_frame(vm, argc, nullptr, record)) return -1;
    vm->book = code_book;
    vm->pc = code_book->code + entry;
    reset_line_state(vm);
    if (trace_level() >= 6) {
        const char* path = book->source_path ? book->source_path : book->image_path ? book->image_path : "(null)";
        log_write("VM", "Starting program \"%s\", function \"%s\"", path, function ? function : "main");
    }
    // The main record is passed as null, so a main run is labelled "book:main" whether or not a
    // function named main exists.
    return run_charged(vm, profile_label(book, record == &book->main ? nullptr : record).c_str());
}

}  // namespace ox
