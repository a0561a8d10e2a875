// driver.cpp - loading the program and running one request around it.
#include "launcher/driver.h"

#include "books/book.h"
#include "books/filemgr.h"
#include "launcher/crashdump.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "launcher/startup.h"
#include "launcher/stream.h"
#include "objmem/gc.h"
#include "objmem/value.h"
#include "objmem/valueops.h"
#include "prims/primmgr.h"
#include "vm/globals.h"
#include "vm/profiler.h"
#include "vm/progstart.h"
#include "vm/vm.h"

namespace ox {

namespace {

const char* const kWrap = "VMWRAP";

// The collector's roots: for every runtime context, its machine's stack and
// its book registry (system variables and the globals of every book).
void visit_context_roots(RootVisitor visit, void* closure) {
    for (RuntimeContext* c = context_list(); c; c = c->next) {
        if (c->vm) vm_visit_roots(c->vm, visit, closure);
        if (c->books) registry_visit_roots(c->books, visit, closure);
    }
}

void log_entry_call(const char* name) {
    if (trace_level() >= 6) log_line("VMWRAP: calling pre-defined Interface function \"%s\".", name);
}

// Runs an entry function with no arguments from an empty stack; a missing
// one is no error here. The end of an entry function is not the end of the
// program, so the debugger's end-of-execution wait is held back meanwhile.
void call_entry(VM* vm, Book* book, const char* name) {
    log_entry_call(name);
    reset_stack(vm);
    void (*end_wait)(VM*) = vm->debug_end;
    vm->debug_end = nullptr;
    program_start(vm, book, name, 0);
    vm->debug_end = end_wait;
    reset_stack(vm);
}

// An argument string as a value: an encoded container or scalar is decoded,
// any other text becomes a string.
Value* argument_value(const char* text) {
    unsigned char first = static_cast<unsigned char>(text ? text[0] : 0);
    Value* v = (first == 0x03 || first == 0x06) ? deserialize(text) : nullptr;
    return v ? v : new_string(text ? text : "");
}

Book* choose_and_load(RuntimeContext* c, const char* name) {
    bool image_only = (c->flags & kFlagImageOnly) != 0;
    bool compile = (c->flags & kFlagCompile) != 0;
    if (image_only == compile) return book_request(c->books, name);
    if (image_only) return book_load_image(c->books, name);
    Book* compiled = book_compile(c->books, name);
    if (!compiled) return nullptr;
    if (book_save_image(compiled) != 0) return compiled;
    Book* loaded = book_request(c->books, name);
    return loaded ? loaded : compiled;
}

// Report of a profiled request (one report for the whole request).
void finish_profile(VM* vm) {
    if (!vm->profiler) return;
    Profiler* p = vm->profiler;
    vm->profiler = nullptr;
    profiler_report(p);
}

}  // namespace

Book* load_program(RuntimeContext* c, const char* name, bool pin, bool compile_only) {
    if (!c || !name || !*name || !c->books) return nullptr;
    Book* book = book_find_loaded(c->books, name);
    if (!book) {
        book = choose_and_load(c, name);
        if (!book) return nullptr;
        if (pin) book_pin(c->books, book);
    }
    if (compile_only) return book;
    if (book_init_resources(c->books, c->vm, book) != 0) {
        if (trace_level() >= 1) log_write(kWrap, "initializing book resources failed.");
        return nullptr;
    }
    set_current_context(c);
    set_current_vm(c->vm);
    // A profiled request is measured as a whole, from OnServiceStart on.
    if ((c->flags & kFlagProfile) && !c->vm->profiler) c->vm->profiler = profiler_open(kProfileReportName);
    call_entry(c->vm, book, "OnServiceStart");
    return book;
}

int run_request(RuntimeContext* c, ProgramRequest* request) {
    install_crash_handler();
    if (!request || !c || !c->vm) return -1;
    if (trace_level() >= 6)
        log_line("VMWRAP: starting program \"%s\" with function name(%s).",
                 request->program_file ? request->program_file : "(null)",
                 request->function_name ? request->function_name : "(null)");
    if (!request->book) request->book = load_program(c, request->program_file, false, false);
    if (!request->book) return -1;
    Book* book = request->book;
    VM* vm = c->vm;

    c->request = request;
    set_current_context(c);
    set_current_vm(vm);
    vm->profiling = (c->flags & kFlagProfile) != 0;
    if (vm->profiling && !vm->profiler) vm->profiler = profiler_open(kProfileReportName);

    reset_stack(vm);
    notify_request_start(vm);
    call_entry(vm, book, "OnRequestStart");

    for (int i = 0; i < request->arg_count; ++i) {
        const char* text = request->args[i];
        Value* v = argument_value(text);
        if (trace_level() >= 6) log_write(kWrap, "argstring[%d]\"%s\"", i, text ? text : "");
        if (!push(vm, v)) break;
    }
    if (trace_level() >= 6) log_line("VMWRAP: Starting user defined program.");
    int argc = int(vm->top - vm->base);
    int result = program_start(vm, book, request->function_name, argc);

    call_entry(vm, book, "OnRequestEnd");
    notify_request_end(vm);
    collect_garbage(nullptr);
    finish_profile(vm);
    if (vm->std_out) vm->std_out->flush(vm->std_out);
    return result;
}

int prepare_memory(int cells_per_block) {
    if (init_object_memory(cells_per_block) != 0) return -1;
    set_root_enumerator(visit_context_roots);
    return 0;
}

int create_machine(RuntimeContext* c, int stack_slots) {
    VM* vm = create_vm(stack_slots);
    if (!vm) return -1;
    c->vm = vm;
    c->books = registry_new(c);
    vm->context = c;
    vm->registry = c->books;
    vm->std_in = std_in();
    vm->std_out = std_out();
    vm->std_err = std_err();
    if (create_standard_contexts(vm) != 0) return -1;
    install_file_manager_loader();
    return 0;
}

void install_run_driver() {
    run_driver.prepare_memory = prepare_memory;
    run_driver.load_default_library = [] { return load_default_library(); };
    run_driver.create_machine = create_machine;
    run_driver.load_program = load_program;
    run_driver.run_request = run_request;
}

}  // namespace ox
