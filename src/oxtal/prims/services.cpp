// services.cpp - the services of a LibContext, the ValueOps and HostOps
// tables, and the context template they are copied from.
#include <strings.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

#include "books/book.h"
#include "vm/globals.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "objmem/alloc.h"
#include "objmem/array.h"
#include "objmem/value.h"
#include "objmem/valueops.h"
#include "prims/context.h"
#include "prims/primmgr.h"
#include "vm/eval.h"
#include "vm/scope.h"
#include "vm/vm.h"

namespace ox {

namespace {

// Every service gets its machine back through the context's vm slot, which new_lib_context sets
// when the library is bound.
VM* vm_of(LibContext* c) { return static_cast<VM*>(c->vm); }

// The frame of the primitive being called, or null outside a call.
Slot* call_frame(VM* vm) {
    Slot* fp = vm->fp;
    // A frame counts as a primitive's own frame only when it lies above the stack base and has no
    // function record, because user function frames carry one; anything else reads as outside a
    // call.
    return fp && fp > vm->base && !frame_record(fp) ? fp : nullptr;
}

// --- arguments and variables ----------------------------------------------------

Value* svc_get_arg(LibContext* c, int i) {
    // Outside a primitive call, every argument reads as null, so a library never reads arguments
    // from a user function's frame.
    Slot* frame = call_frame(vm_of(c));
    return frame ? frame_argument(frame, i) : nullptr;
}

Value* svc_get_caller_param(LibContext* c, const char* name) {
    VM* vm = vm_of(c);
    // Parameters are looked up in the frame of the user function that called the primitive, not in
    // the primitive's own frame.
    Slot* s = frame_param_by_text(vm, primitive_caller(vm), name);
    return s ? s->value : nullptr;
}

Value* svc_get_local(LibContext* c, const char* name) {
    VM* vm = vm_of(c);
    Slot* s = frame_local_by_text(vm, primitive_caller(vm), name);
    return s ? s->value : nullptr;
}

Value* svc_get_global(LibContext* c, const char* name) {
    VM* vm = vm_of(c);
    return global_by_text(vm, vm->book, name);
}

Value* svc_get_var(LibContext* c, const char* name) {
    // A caller local of the same name shadows a global, and the global is consulted only when the
    // local lookup gives null.
    Value* v = svc_get_local(c, name);
    return v ? v : svc_get_global(c, name);
}

int svc_new_local(LibContext* c, const char* name) {
    VM* vm = vm_of(c);
    Slot* caller = primitive_caller(vm);
    FunctionRecord* record = caller ? frame_record(caller) : nullptr;
    // Returns -1 when the primitive was not called from a user function with a record, when the
    // name is null, or when no book is loaded.
    if (!name || !record || !vm->book) return -1;
    int32_t index = name_add(&vm->book->names, name);
    // The slot number is computed from the count before local_add registers the local, so with two
    // locals the new one takes slot 3.
    int32_t slot = record->locals.count + 1;
    // The value is made before the slot opens, so a collection it triggers
    // never sees an empty slot on the stack.
    Value* nil = new_value();
    // On failure, -1 is returned before local_add, so the record never names a slot that does not
    // exist.
    Slot* s = insert_slots(vm, caller, 1);
    if (!s) return -1;
    s->value = nil;
    local_add(record, index, slot);
    return 0;
}

int svc_new_global(LibContext* c, const char* name) {
    VM* vm = vm_of(c);
    if (!name || !vm->book) return -1;
    int32_t index = name_add(&vm->book->names, name);
    global_declare(vm->registry, vm->book, uint32_t(index));
    return 0;
}

int svc_in_function(LibContext* c) {
    VM* vm = vm_of(c);
    Slot* fp = vm->fp;
    // No frame, or only the base frame, means top level.
    if (!fp || fp <= vm->base) return 0;
    FunctionRecord* record = frame_record(fp);
    // 1 only when the current frame has a record whose code is nonzero.
    return record && record->code != 0 ? 1 : 0;
}

Stream* svc_get_stream(LibContext* c, int which) {
    VM* vm = vm_of(c);
    // Streams 0 to 2 prefer the machine's own streams and fall back to the process-wide ones. 3 is
    // the log, 4 is the debug output, which may be null, and any other number gives null.
    switch (which) {
    case 0: return vm->std_in ? vm->std_in : std_in();
    case 1: return vm->std_out ? vm->std_out : std_out();
    case 2: return vm->std_err ? vm->std_err : std_err();
    case 3: return log_stream();
    case 4: return vm->debug_out;
    default: return nullptr;
    }
}

// --- expressions -------------------------------------------------------------------

// Expressions run with the debugger switched off: a library's own
// evaluations are not stepped through.
struct DebuggerPause {
    // Only the DebugActive bit is cleared, but all flags are saved, and the destructor restores
    // every bit, including any changed during the evaluation.
    explicit DebuggerPause(VM* vm) : vm(vm), flags(vm->debug_flags) { vm->debug_flags &= ~uint32_t(DebugActive); }
    ~DebuggerPause() { vm->debug_flags = flags; }
    VM* vm;
    uint32_t flags;
};

// A library evaluates on behalf of the user function that called it (its
// own frame has no function record), so the text sees that function's
// locals and arguments, as the CORE eval does.
Value* svc_eval(LibContext* c, const char* text) {
    VM* vm = vm_of(c);
    DebuggerPause pause(vm);
    Value* out = nullptr;
    // out stays null when the evaluation produces no value.
    evaluate(vm, text, &out, true);
    return out;
}

void* svc_compile_expr(LibContext* c, const char* text) {
    // The handle is opaque to the library. It is meant for svc_run_expr and, once no longer
    // needed, svc_free_expr.
    return expression_compile(vm_of(c), text, false);
}

Value* svc_run_expr(LibContext* c, void* handle) {
    if (!handle) return nullptr;
    VM* vm = vm_of(c);
    DebuggerPause pause(vm);
    Value* out = nullptr;
    // The debugger is paused here as in svc_eval, so stored expressions are not stepped through
    // either.
    expression_run(vm, static_cast<CompiledExpression*>(handle), &out, false);
    return out;
}

int svc_free_expr(LibContext* c, void* handle) {
    // A null handle is accepted, and the result is 0 in every case.
    if (handle) expression_free(vm_of(c), static_cast<CompiledExpression*>(handle));
    return 0;
}

// --- log, status, program ------------------------------------------------------------

int svc_log(LibContext*, int level, const char* component, const char* format, ...) {
    // A message is written only when the trace level reaches its level; for example, level 6 needs
    // trace_level() of 6 or more. A null format is dropped, and 0 is returned either way.
    if (trace_level() < level || !format) return 0;
    va_list args;
    va_start(args, format);
    // A null component is logged as an empty string.
    log_write_va(component ? component : "", format, args);
    va_end(args);
    return 0;
}

int svc_set_status(LibContext* c, int code) {
    vm_of(c)->last_status = code;
    return 0;
}

const char* svc_source_path(LibContext* c) {
    Book* book = vm_of(c)->book;
    // Null when no book is loaded.
    return book ? book->source_path : nullptr;
}

// The program's arguments: those of the nearest main frame, else the
// argument strings of the request.
const char* const* svc_get_program_args(LibContext* c, int* count) {
    VM* vm = vm_of(c);
    // The list is built once per machine, so later calls return the same cached array even after
    // the frames change.
    if (!vm->program_args_built) {
        vm->program_args_built = true;
        if (Slot* main = main_frame(vm, vm->fp)) {
            for (int i = 0, n = frame_argc(main); i < n; ++i) {
                // The converted text is copied into the std::string and then released with
                // free_text; a null conversion becomes an empty string.
                char* text = to_new_string(frame_argument(main, i));
                vm->program_args.emplace_back(text ? text : "");
                free_text(text);
            }
        } else if (const ProgramRequest* r = vm->context ? vm->context->request : nullptr) {
            // Null request arguments become empty strings.
            for (int i = 0; i < r->arg_count; ++i) vm->program_args.emplace_back(r->args[i] ? r->args[i] : "");
        }
        // The pointers are taken only after every string is in place, since growing the vector can
        // move short strings' buffers.
        for (const std::string& s : vm->program_args) vm->program_arg_texts.push_back(s.c_str());
        // The array ends with a null entry, which *count does not include.
        vm->program_arg_texts.push_back(nullptr);
    }
    if (count) *count = int(vm->program_args.size());
    return vm->program_arg_texts.data();
}

// --- environment table -------------------------------------------------------------------
//
// The interpreter's own environment: "NAME=value" entries of the program
// request, names compared without regard to case.

ProgramRequest* request_of(LibContext* c) {
    RuntimeContext* rc = vm_of(c)->context;
    return rc ? rc->request : nullptr;
}

const char* svc_env_get(LibContext* c, const char* name) {
    ProgramRequest* r = request_of(c);
    if (!r || !name) return nullptr;
    size_t len = std::strlen(name);
    for (int i = 0; i < r->env_count; ++i) {
        const char* e = r->env[i];
        // The prefix must be followed directly by '=', so "PATH" does not match "PATHEXT=..."; the
        // first match wins, and the result points into the request's own entry.
        if (e && strncasecmp(e, name, len) == 0 && e[len] == '=') return e + len + 1;
    }
    return nullptr;
}

int svc_env_put(LibContext* c, const char* assignment) {
    ProgramRequest* r = request_of(c);
    // -1 without a request or without an '=' in the assignment.
    if (!assignment || !std::strchr(assignment, '=') || !r) return -1;
    request_env_put(r, assignment);
    return 0;
}

int svc_env_set(LibContext* c, const char* name, const char* value) {
    // An empty name, or one containing '=', is refused. A null value becomes empty, so ("HOME",
    // "/x") is stored as "HOME=/x".
    if (!name || !*name || std::strchr(name, '=')) return -1;
    std::string assignment = std::string(name) + "=" + (value ? value : "");
    return svc_env_put(c, assignment.c_str());
}

const char* const* svc_env_list(LibContext* c) {
    VM* vm = vm_of(c);
    // The listing is rebuilt on every call, which invalidates the pointers returned by the
    // previous call.
    vm->env_listing.clear();
    vm->env_listing_texts.clear();
    if (ProgramRequest* r = request_of(c)) {
        for (int i = 0; i < r->env_count; ++i)
            if (r->env[i]) vm->env_listing.emplace_back(r->env[i]);
    }
    // Pointers are collected after all the copies, as in svc_get_program_args.
    for (const std::string& s : vm->env_listing) vm->env_listing_texts.push_back(s.c_str());
    vm->env_listing_texts.push_back(nullptr);
    return vm->env_listing_texts.data();
}

// --- system variables of other libraries ---------------------------------------------------

Value* svc_get_sysvar(LibContext* c, const char* name) {
    VM* vm = vm_of(c);
    Book* book = vm->book;
    if (!book || !name) return nullptr;
    // Libraries are tried in the book's table order, and the first one with a readable system
    // variable of that name answers.
    for (int i = 0; i < book->libraries.count; ++i) {
        LibraryEntry* entry = &book->libraries.items[i];
        if (!entry->library) continue;
        int row = find_primitive(entry->library, name, OX_KIND_SYS_GET);
        if (row < 0) continue;
        // The handler reads its (absent) arguments from a frame of its own.
        Slot* fp = vm->fp;
        Slot* top = vm->top;
        // The pushed frame has no function record, so call_frame treats it as the handler's frame,
        // and the handler's argument reads give null.
        if (!push_frame(vm, 0, nullptr, nullptr)) return nullptr;
        Value* result = nullptr;
        // call_book_primitive binds the entry on first use. Its status is ignored here, and result
        // may stay null.
        call_book_primitive(vm, book, entry, row, 0, &result);
        // fp and top are restored whatever the call did, which removes the pushed frame.
        vm->fp = fp;
        vm->top = top;
        return result;
    }
    return nullptr;
}

// Both trailing slots of the template share this, and it returns 0.
int svc_reserved(LibContext*) { return 0; }

// --- value and host tables -----------------------------------------------------------------

int op_to_int(Value* v) { return to_int(v); }
char* op_to_new_string(Value* v) { return to_new_string(v); }
double op_to_double(Value* v) { return to_double(v); }
int op_array_size(Value* v) { return array_size(v); }
Value* op_array_get(Value* v, int i) { return array_get(v, i); }
Value* op_hash_get(Value* v, const char* key) { return hash_get(v, key); }
int op_hash_keys(Value* v, const char** out) { return hash_keys(v, out); }
Value* op_new_value() { return new_value(); }
int op_make_hash(Value* v, const char** keys, int n) { return make_hash(v, keys, n); }

// The initializer order must match the ValueOps slots; the assertions below check the size and
// that make_hash sits at slot 14.
const ValueOps kValueOps = {
    op_to_int, op_to_new_string, free_text, op_to_double, op_array_size, op_array_get, op_hash_get,
    op_hash_keys, op_new_value, assign, set_int, set_double, set_string, make_array, op_make_hash,
};

RuntimeContext* runtime_of(LibContext* c) {
    RuntimeContext* rc = vm_of(c)->context;
    // When the machine has no runtime context, the current context is used.
    return rc ? rc : current_context();
}

const ParamRecord* host_cgi_params(LibContext* c) {
    RuntimeContext* rc = runtime_of(c);
    return rc ? rc->query_params : nullptr;
}

const ParamRecord* host_cgi_cookies(LibContext* c) {
    RuntimeContext* rc = runtime_of(c);
    return rc ? rc->cookies : nullptr;
}

char* host_serialize(Value* v, const ValueOps* ops) { return serialize(v, ops); }
Value* host_deserialize(const char* text, const ValueOps* ops) { return deserialize(text, ops); }

const HostOps kHostOps = {host_cgi_params, host_cgi_cookies, host_serialize, free_serialized, host_deserialize};

// The 29 initializers are 5 null slots followed by 24 services, and their order must match
// LibContext's layout.
const LibContext kTemplate = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    svc_get_arg, svc_get_caller_param, svc_get_local, svc_get_global, svc_get_var,
    svc_new_local, svc_new_global, svc_in_function, svc_get_stream,
    svc_eval, svc_compile_expr, svc_run_expr, svc_free_expr,
    svc_log, svc_set_status, svc_source_path, svc_get_program_args,
    svc_env_get, svc_env_set, svc_env_put, svc_env_list, svc_get_sysvar,
    svc_reserved, svc_reserved,
};

}  // namespace

// The binary contract: slots are 8 bytes, in this order, at these offsets.
static_assert(sizeof(PrimEntry) == 32, "a primitive row is 32 bytes");
static_assert(sizeof(PrimLibrary) == 80, "library descriptor layout");
static_assert(offsetof(PrimLibrary, primitives) == 24, "descriptor: primitives after the padding");
static_assert(offsetof(PrimLibrary, next) == 64, "descriptor: next");
static_assert(sizeof(ValueOps) == 15 * 8, "ValueOps has 15 slots");
static_assert(sizeof(HostOps) == 5 * 8, "HostOps has 5 slots");
// 29 slots matches the 29 initializers of kTemplate, so adding a service means changing both.
static_assert(sizeof(LibContext) == 29 * 8, "LibContext has 29 slots");
static_assert(offsetof(LibContext, get_arg) == 5 * 8, "LibContext: get_arg is slot 5");
static_assert(offsetof(LibContext, log) == 18 * 8, "LibContext: log is slot 18");
static_assert(offsetof(LibContext, get_sysvar) == 26 * 8, "LibContext: get_sysvar is slot 26");
static_assert(offsetof(ValueOps, make_hash) == 14 * 8, "ValueOps: make_hash is slot 14");

LibContext* new_lib_context(VM* vm, PrimLibrary* lib) {
    // The context is raw xmalloc memory, filled by copying the template, and free_lib_context
    // releases it with xfree.
    auto* c = static_cast<LibContext*>(xmalloc(sizeof(LibContext)));
    *c = kTemplate;
    c->vm = vm;
    c->library = lib;
    c->valueOps = &kValueOps;
    // Every context points to the same two static tables.
    c->hostOps = &kHostOps;
    return c;
}

// Only the context is freed; the library descriptor and the shared tables stay.
void free_lib_context(LibContext* context) { xfree(context); }

const ValueOps* value_ops() { return &kValueOps; }
const HostOps* host_ops() { return &kHostOps; }

}  // namespace ox
