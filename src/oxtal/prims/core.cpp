// core.cpp - the CORE table and its handlers.
//
// Every handler stores its result on every path (the slot is not cleared
// before the call) and returns 0 unless a required argument is missing.
// Handlers run inside the sticky section of CALL_PRIM, so the values they
// build survive any collection their own allocations trigger.
#include "prims/core.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "books/book.h"
#include "vm/globals.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "objmem/array.h"
#include "objmem/gc.h"
#include "objmem/value.h"
#include "objmem/valueops.h"
#include "prims/context.h"
#include "vm/bookload.h"
#include "vm/eval.h"
#include "vm/scope.h"
#include "vm/vm.h"

extern char** environ;

namespace ox {

namespace {

const char* const kComponent = "CorePrimitives";

VM* vm_of(LibContext* c) { return static_cast<VM*>(c->vm); }
Value* arg(LibContext* c, int i) { return c->get_arg(c, i); }

// The whole text of a value ("" for nil, arrays and missing values).
std::string text_of(const Value* v) {
    if (!v) return std::string();
    size_t len = 0;
    if (const char* s = string_chars(v, &len)) return std::string(s, len);
    int n = 0;
    value_text(v, nullptr, &n);
    if (n <= 0) return std::string();
    std::string out(size_t(n) + 1, '\0');
    value_text(v, out.data(), &n);
    out.resize(size_t(n));
    return out;
}

bool is_assignment(uint64_t kinds) { return (kinds & OX_KIND_SYS_SET) != 0; }

// --- printing ------------------------------------------------------------------

// An array that holds no element other than nil (at any depth, arrays count
// through their own elements) prints nothing at all.
bool prints_nothing(const Value* v) {
    int n = array_size(v);
    for (int i = 0; i < n; ++i) {
        const Value* e = array_get(v, i);
        if (!e) continue;
        if (is_array(e) ? !prints_nothing(e) : !is_nil(e)) return false;
    }
    return true;
}

void print_scalar(Stream* out, const Value* v) {
    std::string text = text_of(v);
    out->write(out, text.data(), 1, text.size());
}

// The texts of an array's scalar elements, depth first, each followed by a
// space (a nil element gives only the space).
void print_elements(Stream* out, const Value* a) {
    if (prints_nothing(a)) return;
    int n = array_size(a);
    for (int i = 0; i < n; ++i) {
        const Value* e = array_get(a, i);
        if (e && is_array(e)) {
            print_elements(out, e);
            continue;
        }
        if (e && !is_nil(e)) print_scalar(out, e);
        out->putc(out, ' ');
    }
}

int core_vprint(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    Stream* out = c->get_stream(c, 1);
    if (out) {
        for (int i = 0; i < argc; ++i) {
            Value* v = arg(c, i);
            if (v && is_array(v)) {
                if (prints_nothing(v)) continue;
                print_elements(out, v);
            } else if (!v || is_nil(v)) {
                out->puts(out, "(null)");
            } else {
                print_scalar(out, v);
            }
            out->putc(out, ' ');
        }
        out->putc(out, '\n');
        out->flush(out);
    }
    *result = new_int(1);
    return 0;
}

// --- evaluation and books -----------------------------------------------------------

int core_eval(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 1;
    std::string text = text_of(arg(c, 0));
    Value* out = nullptr;
    int status = evaluate(vm_of(c), text.c_str(), &out, true);
    *result = out;
    return status;
}

// Finds the named book in the cache or loads it; null on failure (logged by
// the caller).
Book* find_or_load(VM* vm, const std::string& name, bool trace) {
    const BookLoader& loader = book_loader();
    Book* book = loader.find_loaded ? loader.find_loaded(vm, name.c_str()) : nullptr;
    if (!book) {
        if (trace && trace_level() >= 6) log_write(kComponent, "no preloaded found, now load\"%s\".", name.c_str());
        book = loader.load ? loader.load(vm, name.c_str()) : nullptr;
    }
    return book;
}

int core_loadbook(LibContext* c, uint64_t, int, const PrimEntry*, Value** result) {
    *result = nullptr;
    VM* vm = vm_of(c);
    std::string name = text_of(arg(c, 0));
    if (trace_level() >= 6) log_write(kComponent, "aimed to load program file \"%s\".", name.c_str());
    Book* book = find_or_load(vm, name, true);
    if (!book) {
        if (trace_level() >= 2) log_write(kComponent, "loading external file \"%s\" failed.", name.c_str());
        *result = new_int(-1);
        return 0;
    }
    if (book_init_resources(vm->registry, vm, book) != 0) {
        if (trace_level() >= 1) log_write(kComponent, "initializing book resources failed:\"%s\"", name.c_str());
        *result = new_int(-1);
        return 0;
    }
    *result = new_int(book->id);
    return 0;
}

int core_include(LibContext* c, uint64_t, int, const PrimEntry*, Value** result) {
    *result = nullptr;
    VM* vm = vm_of(c);
    // The raw statement text: leading blanks and tabs skipped, cut at the
    // first space (or, when there is none, at the first tab).
    std::string text = text_of(arg(c, 0));
    size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) return 0;
    text.erase(0, from);
    size_t cut = text.find(' ');
    if (cut == std::string::npos) cut = text.find('\t');
    if (cut != std::string::npos) text.resize(cut);
    Book* book = find_or_load(vm, text, false);
    if (!book) {
        if (trace_level() >= 2) log_write(kComponent, "loading external file failed.");
        *result = new_int(0);
        return 0;
    }
    if (book_init_resources(vm->registry, vm, book) != 0) {
        if (trace_level() >= 1) log_write(kComponent, "initializing book resources failed.");
        *result = new_int(0);
        return 0;
    }
    book_include_run(vm, book);
    *result = new_int(book->id);
    return 0;
}

int pin_books(LibContext* c, int argc, bool pin) {
    const BookLoader& loader = book_loader();
    if (!loader.pin) return 0;
    for (int i = 0; i < argc; ++i) loader.pin(vm_of(c), text_of(arg(c, i)).c_str(), pin);
    return 0;
}

int core_lock(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    return pin_books(c, argc, true);
}

int core_unlock(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    return pin_books(c, argc, false);
}

// --- values and arrays ------------------------------------------------------------------

int core_count(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 1;
    *result = new_int(array_size(arg(c, 0)));
    return 0;
}

int core_isarray(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 1;
    Value* v = arg(c, 0);
    if (v) *result = new_int(is_array(v) ? 1 : 0);
    return 0;
}

int core_isnull(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 1;
    Value* v = arg(c, 0);
    *result = new_int(!v || is_nil(v) ? 1 : 0);
    return 0;
}

int core_litarray(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 0;
    Value* a = make_array(new_value(), argc);
    for (int i = 0; i < argc; ++i) assign(array_get(a, i), arg(c, i));
    *result = a;
    return 0;
}

int core_litarray2(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 2) return 0;
    int n = to_int(arg(c, 0));
    if (n < 1) n = 0;
    Value* fill = arg(c, 1);
    Value* a = make_array(new_value(), n);
    for (int i = 0; i < n; ++i) assign(array_get(a, i), fill);
    *result = a;
    return 0;
}

int core_litassoc(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 0;
    Value* a = make_array(new_value(), argc / 2);
    std::unordered_set<const Value*> written;
    for (int i = 0; i + 1 < argc; i += 2) {
        // An invalid key gives no element; assign logs the assertion.
        Value* e = element_by_key(a, arg(c, i));
        assign(e, arg(c, i + 1));
        if (e) written.insert(e);
    }
    // A repeated key leaves fewer elements than pairs: the array ends at
    // the last element a pair wrote, so (x, 1), (y, 2), (x, 3) has two.
    int used = array_size(a);
    while (used > 0 && !written.count(array_get(a, used - 1))) --used;
    resize(a, used, 1);
    *result = a;
    return 0;
}

int core_keys(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 0;
    *result = keys_array(arg(c, 0));
    return 0;
}

int core_push(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 2) return 0;
    Value* a = arg(c, 0);
    Value* v = arg(c, 1);
    if (!a) return 0;
    if (v == a) v = copy_value(v);
    if (!is_array(a)) {
        Value* former = copy_value(a);
        make_array(a, 2);
        assign(array_get(a, 0), former);
        assign(array_get(a, 1), v);
        return 0;
    }
    int n = array_size(a);
    resize(a, n + 1, 1);
    assign(array_get(a, n), v);
    return 0;
}

int core_pop(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 0;
    Value* a = arg(c, 0);
    int n = array_size(a);
    if (n < 1) return 0;
    *result = array_get(a, n - 1);
    resize(a, -1, 0);
    return 0;
}

int core_shift(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 1) return 0;
    Value* a = arg(c, 0);
    int n = array_size(a);
    if (n < 1) return 0;
    *result = copy_value(array_get(a, 0));
    for (int i = 1; i < n; ++i) assign(array_get(a, i - 1), array_get(a, i));
    resize(a, -1, 0);
    return 0;
}

int core_unshift(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 2) return 0;
    Value* a = arg(c, 0);
    if (!a) return 0;
    // The value is copied first: it may be the array itself or one of its
    // elements, which the moves below overwrite.
    Value* v = copy_value(arg(c, 1));
    if (!is_array(a)) {
        Value* former = copy_value(a);
        make_array(a, 2);
        assign(array_get(a, 1), former);
    } else {
        int n = array_size(a);
        resize(a, n + 1, 1);
        for (int i = n; i > 0; --i) assign(array_get(a, i), array_get(a, i - 1));
    }
    assign(array_get(a, 0), v);
    return 0;
}

int core_arrayexpand(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 2) return 0;
    Value* a = arg(c, 0);
    int n = to_int(arg(c, 1));
    if (!a) return 0;
    if (!is_array(a)) {
        if (n < 1) {
            *result = new_int(-1);
            return 0;
        }
        make_array(a, n);
        *result = new_int(n);
        return 0;
    }
    int count = array_size(a);
    if (int64_t(count) + n < 1) {
        // The array collapses into (a copy of) its first element, or into nil
        // when it has none; the copy keeps the element from being torn apart
        // while its own array is overwritten.
        Value* first = count > 0 ? copy_value(array_get(a, 0)) : new_value();
        assign(a, first);
        *result = new_int(-1);
        return 0;
    }
    resize(a, n, 0);
    *result = new_int(array_size(a));
    return 0;
}

// --- loops ------------------------------------------------------------------------------

// Where a loop variable lives: a global of the running book when the loop is
// in main code, else a local slot of the calling function.
struct LoopVar {
    Value** cell = nullptr;
};

bool find_loop_var(VM* vm, Slot* caller, int32_t symbol, LoopVar* out, const char* missing_format) {
    FunctionRecord* record = caller ? frame_record(caller) : nullptr;
    if (!record || record->code == 0) {
        GlobalEntry* g = global_entry_for(vm, vm->book, symbol);
        if (!g) {
            if (trace_level() >= 1) {
                const char* name = name_text(&vm->book->names, symbol);
                log_write(kComponent, missing_format, name ? name : "(null)");
            }
            return false;
        }
        out->cell = &g->value;
        return true;
    }
    Slot* slot = frame_local_slot(vm, caller, symbol);
    if (!slot) {
        if (trace_level() >= 1) {
            const char* name = name_text(&vm->book->names, symbol);
            log_write(kComponent, missing_format, name ? name : "(null)");
        }
        return false;
    }
    out->cell = &slot->value;
    return true;
}

// Makes a loop variable stop aliasing an array element: it gets a copy.
void detach(LoopVar& var) { *var.cell = copy_value(*var.cell); }

// Releases the loop variables named by arguments first .. last (symbol
// numbers); status -1 when one cannot be found.
int release_vars(LibContext* c, Slot* caller, int first, int last) {
    VM* vm = vm_of(c);
    for (int i = first; i <= last; ++i) {
        LoopVar var;
        if (!find_loop_var(vm, caller, to_int(arg(c, i)), &var, "global var not found(%s)")) return -1;
        detach(var);
    }
    return 0;
}

// foreach(counter, array1, var1, ..., arrayk, vark, mode): binds each loop
// variable to element p of its array (aliasing it) and says whether the loop
// goes on. Mode -1 releases the variables (after a break), -2 runs while any
// array has elements, -3 while all have, -4 while the first has, n >= 1 for
// at most n rounds.
int core_foreach(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (argc < 3) return 0;
    VM* vm = vm_of(c);
    Slot* caller = primitive_caller(vm);
    int mode = to_int(arg(c, argc - 1));
    if (mode == -1) {
        // Finish (after a break): every argument between the counter and the
        // mode names a variable, whatever their number - also a single one.
        if (release_vars(c, caller, 1, argc - 2) != 0) return -1;
        *result = new_value();
        return 0;
    }
    if (argc < 4) return 0;
    Value* counter = arg(c, 0);
    int p = to_int(counter);
    int k = (argc - 2) / 2;
    int supplied = 0;
    bool first_exhausted = false;
    for (int j = 0; j < k; ++j) {
        Value* array = arg(c, 1 + 2 * j);
        LoopVar var;
        if (!find_loop_var(vm, caller, to_int(arg(c, 2 + 2 * j)), &var, "global variable not found(%s)"))
            return -1;
        if (p >= 0 && array_size(array) > p) {
            *var.cell = array_get(array, p);
            ++supplied;
        } else if (j == 0) {
            first_exhausted = true;
        }
    }
    bool go_on = false;
    if (supplied > 0) {
        if (mode == -2) go_on = true;
        else if (mode == -3) go_on = supplied == k;
        else if (mode == -4) go_on = !first_exhausted;
        else if (mode >= 1) go_on = p < mode;
    }
    if (go_on) {
        set_int(counter, p + 1);
        *result = new_int(1);
        return 0;
    }
    for (int j = 0; j < k; ++j) {
        LoopVar var;
        if (!find_loop_var(vm, caller, to_int(arg(c, 2 + 2 * j)), &var, "global var not found(%s)")) return -1;
        detach(var);
    }
    *result = new_value();
    return 0;
}

// --- system variables ----------------------------------------------------------------------

int core_argcount(LibContext* c, uint64_t, int, const PrimEntry*, Value** result) {
    Slot* caller = primitive_caller(vm_of(c));
    *result = new_int(caller ? frame_argc(caller) : 0);
    return 0;
}

int core_arg(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    VM* vm = vm_of(c);
    Slot* caller = primitive_caller(vm);
    if (!caller) return 0;
    if (argc < 1) {
        int n = frame_argc(caller);
        Value* all = make_array(new_value(), n);
        for (int i = 0; i < n; ++i) assign(array_get(all, i), frame_argument(caller, i));
        *result = all;
        return 0;
    }
    int i = to_int(arg(c, 0));
    Value* v = nullptr;
    if (i >= 0 && i < frame_argc(caller)) {
        v = frame_argument(caller, i);
    } else if (Slot* s = frame_param_slot(vm, caller, i)) {
        v = s->value;
    }
    for (int j = 1; v && j < argc; ++j) v = element_by_key(v, arg(c, j));
    *result = v;
    return 0;
}

int core_trace(LibContext* c, uint64_t kinds, int argc, const PrimEntry*, Value** result) {
    if (!is_assignment(kinds)) {
        *result = new_int(trace_level());
        return 0;
    }
    Value* v = argc > 0 ? arg(c, 0) : nullptr;
    *result = copy_value(v);
    set_trace_level(to_int(v));
    return 0;
}

// The stream TRACEOUT selects by number, null for numbers it ignores.
Stream* numbered_stream(VM* vm, int n, const char** name) {
    switch (n) {
    case 0: *name = "STDIN"; return vm->std_in ? vm->std_in : std_in();
    case 1: *name = "STDOUT"; return vm->std_out ? vm->std_out : std_out();
    case 2: *name = "STDERR"; return vm->std_err ? vm->std_err : std_err();
    case 4: *name = "STDDEB"; return vm->debug_out;
    default: return nullptr;
    }
}

const char* trace_out_name(VM* vm) {
    if (!vm->trace_out_name.empty()) return vm->trace_out_name.c_str();
    const RuntimeContext* rc = vm->context ? vm->context : current_context();
    return rc && rc->log_file_name ? rc->log_file_name : "";
}

int core_traceout(LibContext* c, uint64_t kinds, int argc, const PrimEntry*, Value** result) {
    VM* vm = vm_of(c);
    if (!is_assignment(kinds)) {
        const char* name = trace_out_name(vm);
        *result = *name ? new_string(name) : nullptr;
        return 0;
    }
    Value* v = argc > 0 ? arg(c, 0) : nullptr;
    if (!v || is_array(v) || is_nil(v)) {
        *result = new_value();
        return 0;
    }
    std::string text = text_of(v);
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        int n = std::atoi(text.c_str());
        const char* name = nullptr;
        if (n == 3) {
            vm->trace_out_name = "STDLOG";
        } else if (Stream* s = numbered_stream(vm, n, &name)) {
            Stream* previous = log_stream();
            // The debugger link is never closed from here: the debugger
            // still talks through it.
            if (previous && previous != s && previous != vm->debug_out && previous != vm->debug_in)
                previous->release(previous);
            log_set_stream(s);
            vm->trace_out_name = name;
        }
    } else if (Stream* s = file_stream_open(text.c_str(), "a+")) {
        log_set_stream(s);
        vm->trace_out_name = text;
    }
    *result = new_int(1);
    return 0;
}

int core_error(LibContext* c, uint64_t kinds, int, const PrimEntry*, Value** result) {
    *result = is_assignment(kinds) ? nullptr : new_int(vm_of(c)->last_status);
    return 0;
}

int core_line(LibContext* c, uint64_t kinds, int, const PrimEntry*, Value** result) {
    *result = is_assignment(kinds) ? nullptr : new_int(vm_source_line(vm_of(c)));
    return 0;
}

// The value part of the first "name=value" entry whose name equals `name`
// without regard to case, or null.
const char* find_assignment(const char* const* entries, const std::string& name) {
    if (!entries) return nullptr;
    for (const char* const* e = entries; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || size_t(eq - *e) != name.size()) continue;
        if (strncasecmp(*e, name.c_str(), name.size()) == 0) return eq + 1;
    }
    return nullptr;
}

// Stores each "name=value" entry as element `name` of the keyed array a.
void add_assignments(Value* a, const char* const* entries) {
    if (!entries) return;
    for (const char* const* e = entries; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        Value* slot = hash_get_n(a, *e, size_t(eq - *e));
        if (slot) set_string(slot, eq + 1);
    }
}

int core_env(LibContext* c, uint64_t kinds, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    if (is_assignment(kinds)) {
        if (argc < 2) return 0;
        std::string name = text_of(arg(c, 0));
        std::string value = text_of(arg(c, 1));
        if (name.empty() || name.find('=') != std::string::npos) return 0;
        if (std::getenv(name.c_str())) setenv(name.c_str(), value.c_str(), 1);
        else c->env_put(c, (name + "=" + value).c_str());
        return 0;
    }
    if (argc >= 1) {
        std::string name = text_of(arg(c, 0));
        const char* value = find_assignment(c->env_list(c), name);
        if (!value) value = find_assignment(environ, name);
        if (value) *result = new_string(value);
        return 0;
    }
    Value* all = make_array(new_value(), 0);
    add_assignments(all, environ);
    add_assignments(all, c->env_list(c));
    *result = all;
    return 0;
}

// --- object memory aids -----------------------------------------------------------------

int core_run_gc(LibContext*, uint64_t, int, const PrimEntry*, Value** result) {
    *result = nullptr;
    collect_garbage(nullptr);
    return 0;
}

int core_dump_mem_obj(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    std::string label = text_of(arg(c, 0));
    std::string file = text_of(arg(c, 1));
    dump_memory_objects(label.c_str(), argc > 1 ? file.c_str() : nullptr);
    return 0;
}

int core_dump_mem_stat(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = nullptr;
    std::string label = text_of(arg(c, 0));
    std::string file = text_of(arg(c, 1));
    dump_memory_stats(label.c_str(), argc > 1 ? file.c_str() : nullptr);
    return 0;
}

int core_event(LibContext*, int) { return 0; }

// Row order and numbers are fixed: generated code and book images refer to
// rows by number (CoreRow).
const PrimEntry kCoreTable[] = {
    {"vprint", 0x08, 0, core_vprint, 0},
    {nullptr, 0x01, 0, core_vprint, 0},
    {"eval", 0x01, 0, core_eval, 0},
    {"count", 0x01, 0, core_count, 0},
    {"loadbook", 0x41, 0, core_loadbook, 0},
    {"litarray", 0x41, 0, core_litarray, 0},
    {"litarray2", 0x41, 0, core_litarray2, 0},
    {"litassoc", 0x41, 0, core_litassoc, 0},
    {"foreach", 0x41, 0, core_foreach, 0},
    {"lock", 0x01, 0, core_lock, 0},
    {"unlock", 0x01, 0, core_unlock, 0},
    {"isarray", 0x01, 0, core_isarray, 0},
    {"isnull", 0x01, 0, core_isnull, 0},
    {"include", 0x08, 0, core_include, 0},
    {nullptr, 0x01, 0, core_include, 0},
    {"argcount", 0x20, 0, core_argcount, 0},
    {"arg", 0xa0, 0, core_arg, 0},
    {"TRACEOUT", 0x20, 0, core_traceout, 0},
    {nullptr, 0x10, 0, core_traceout, 0},
    {"TRACE", 0x20, 0, core_trace, 0},
    {nullptr, 0x10, 0, core_trace, 0},
    {"ERROR", 0x20, 0, core_error, 0},
    {"LINE", 0x20, 0, core_line, 0},
    {"ENV", 0xa0, 0, core_env, 0},
    {nullptr, 0x90, 0, core_env, 0},
    {"keys", 0x01, 0, core_keys, 0},
    {"push", 0x01, 0, core_push, 0},
    {"pop", 0x01, 0, core_pop, 0},
    {"shift", 0x01, 0, core_shift, 0},
    {"unshift", 0x01, 0, core_unshift, 0},
    {"arrayexpand", 0x01, 0, core_arrayexpand, 0},
    {"run_gc", 0x01, 0, core_run_gc, 0},
    {"dump_mem_obj", 0x01, 0, core_dump_mem_obj, 0},
    {"dump_mem_stat", 0x01, 0, core_dump_mem_stat, 0},
    {nullptr, 0, 0, nullptr, 0},
};
static_assert(sizeof(kCoreTable) / sizeof(kCoreTable[0]) == CoreRowCount, "CORE has 35 rows");

PrimLibrary g_core = {
    "CORE", 1, OX_PRIM_INTERFACE_VERSION, CoreRowCount, 0, kCoreTable,
    core_event, core_event, nullptr, nullptr, nullptr, 0,
};

}  // namespace

PrimLibrary* core_descriptor() { return &g_core; }

}  // namespace ox
