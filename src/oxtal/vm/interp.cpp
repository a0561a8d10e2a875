// interp.cpp - the instruction loop.
//
// Dispatch. One table of 256 labels indexed by the opcode byte (bytes that
// name no instruction lead to the illegal-instruction handler). Every
// handler ends by dispatching the next instruction itself, so each
// instruction has its own indirect branch.
//
// One test per instruction. The loop keeps `fast_last`, the last code address
// from which any instruction (at most 9 bytes) still fits inside the code.
// The fast path only checks `pc <= fast_last`; everything else - the
// debugger hook, line tracing, the last few bytes of the code - goes through
// the slow path. Turning the hook on sets fast_last to 0, so the same single
// comparison also serves as the hook flag.
//
// Shortcuts. Two operations are answered in the loop itself: ARITH adding,
// subtracting or multiplying two int cells with a result in the 32-bit range
// (the most common instruction of counting loops), and a COMPARE of two
// numbers directly followed by a conditional jump, which then decides the
// jump without making the result cell. Both give exactly what the general
// operators give; everything else goes to them.
//
// Hostile code. Books from the image reader have been verified, but code can
// come from anywhere (the compiler, expression evaluation, tests), so the
// loop itself never trusts it: jumps, returns and error labels are checked
// against the code, operand indexes against their tables, pops against the
// current frame, pushes against the end of the stack. Each failure becomes an
// instruction error with a message saying what was wrong.
//
// Collections. Every allocation may run the collector, which finds the stack
// roots through vm->top and vm->fp. The loop keeps the top in a register and
// stores it back (SYNC) before anything that can allocate.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "books/book.h"
#include "books/bytes.h"
#include "books/line_table.h"
#include "books/opcodes.h"
#include "launcher/log.h"
#include "launcher/textfmt.h"
#include "objmem/array.h"
#include "objmem/value.h"
#include "objmem/valueops.h"
#include "prims/primmgr.h"
#include "vm/globals.h"
#include "vm/profiler.h"
#include "vm/scope.h"
#include "vm/vm.h"

#if defined(__GNUC__) || defined(__clang__)
#define OX_LIKELY(x) __builtin_expect(!!(x), 1)
#define OX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define OX_LIKELY(x) (x)
#define OX_UNLIKELY(x) (x)
#endif

namespace ox {

namespace {

const char* const kVM = "VM";

const char* or_null(const char* text) { return text ? text : "(null)"; }

// Sums, differences and products of two int cells that land in the 32-bit
// range: the loop makes the int cell itself instead of calling arith. The
// result is formed in doubles exactly as arith forms it, so the value is the same
// (and int(-0.0) is 0, so no -0 either); anything else goes to arith.
inline bool small_int_result(const Value* a, const Value* b, int op, double* whole) {
    if (!a || !b || value_tag(a) != TagInt || value_tag(b) != TagInt) return false;
    double r;
    switch (op) {
    case ARITH_ADD: r = a->num + b->num; break;
    case ARITH_SUB: r = a->num - b->num; break;
    case ARITH_MUL: r = a->num * b->num; break;
    default: return false;
    }
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
    *whole = r;
    return true;
}

// A temporary number cell the loop has just dropped from the stack is dead
// (nothing else held it): keep it for the next pushed constant.
inline void recycle(VM* vm, Value* v) {
    if (is_temporary_number(v) && vm->spare_count < VM::kSpareMax) vm->spare[vm->spare_count++] = v;
}

// A number cell marked temporary holding n (a spare, or a new cell).
inline Value* constant_cell(VM* vm, double n, uint32_t tag) {
    Value* v = vm->spare_count ? vm->spare[--vm->spare_count] : new_value();
    v->num = n;
    v->header = (v->header & 7u) | (tag << 3) | HdrTemp;
    return v;
}

// Records an instruction error: the message, logged at level 1, becomes the
// pending error and asks the debugger to stop.
void raise_error(VM* vm, const char* format, ...) __attribute__((format(printf, 2, 3)));
void raise_error(VM* vm, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vm->error_message = vformat(format, args);
    va_end(args);
    if (trace_level() >= 1) log_write(kVM, "%s", vm->error_message.c_str());
    vm->error_pending = true;
    vm->stop_request = true;
}

// The line tracker used when no debugger has installed its hook (line
// tracing at trace level 6): the source line of vm->pc, with the code range
// of that line cached in the machine.
int track_line(VM* vm) {
    Book* book = vm->book;
    const uint8_t* pc = vm->pc;
    if (vm->line_start && pc >= vm->line_start && pc < vm->line_end) return vm->current_line;
    if (!book || !book->code || !pc) return vm->current_line;
    int64_t start = 0, end = 0;
    LineEntry* e = line_table_find(book, pc - book->code, &start, &end);
    if (!e) return vm->current_line;
    vm->current_line = e->line;
    vm->line_start = book->code + start;
    vm->line_end = book->code + end;
    return vm->current_line;
}

// The hook runs when the debugger is active or lines are traced.
bool hook_wanted(const VM* vm) { return (vm->debug_flags & DebugActive) != 0 || trace_level() >= 6; }

// Calls the debugger hook (or the line tracker) with the pending error and
// the stop request, then clears both.
int call_hook(VM* vm) {
    const char* error = vm->error_pending ? vm->error_message.c_str() : nullptr;
    int line = vm->debug_hook ? vm->debug_hook(vm, error, vm->stop_request) : track_line(vm);
    vm->stop_request = false;
    return line;
}

// int(r) of a run's result; a null entry gives 0.
int result_of(Value* r) { return r ? to_int(r) : 0; }

// Assigns the arguments of a call that enters a book's main code to the
// book's parameter variables; surplus arguments are ignored.
void assign_book_params(Book* book, Slot* fp, int argc) {
    const PairList& params = book->main.params;
    Slot* args = fp - 3 - argc;
    for (int i = 0; i < argc && i < params.count; ++i) {
        Value* target = global_lookup(nullptr, book, params.items[i].name);
        if (target && args[i].value) assign(target, args[i].value);
    }
}

// The end of a run while the debugger is active, in the outermost frame of a
// book that is not included anywhere: the debugger lets the user see it.
void finish_run(VM* vm) {
    if ((vm->debug_flags & DebugActive) && vm->debug_end && vm->book && !vm->book->including &&
        (vm->fp == vm->base || frame_caller(vm->fp) == vm->base))
        vm->debug_end(vm);
}

}  // namespace

int run(VM* vm) {
    // Dispatch table: the 41 instructions in code order, then illegal.
    static void* const kLabels[] = {
#define OX_OPCODE(name, code, length, format) &&L_##name,
#include "books/opcodes.def"
#undef OX_OPCODE
#define OX_I1 &&L_ILLEGAL_13,
#define OX_I2 OX_I1 OX_I1
#define OX_I4 OX_I2 OX_I2
#define OX_I8 OX_I4 OX_I4
#define OX_I16 OX_I8 OX_I8
#define OX_I32 OX_I16 OX_I16
#define OX_I64 OX_I32 OX_I32
#define OX_I128 OX_I64 OX_I64
        // 215 bytes above the last instruction
        OX_I128 OX_I64 OX_I16 OX_I4 OX_I2 OX_I1
#undef OX_I1
#undef OX_I2
#undef OX_I4
#undef OX_I8
#undef OX_I16
#undef OX_I32
#undef OX_I64
#undef OX_I128
    };
    static_assert(sizeof kLabels / sizeof kLabels[0] == 256 && OpCount + 215 == 256, "one label per byte");

    Book* book = vm->book;
    if (!book || !book->code || !vm->pc || !vm->fp || vm->fp <= vm->base) {
        if (trace_level() >= 1) log_write(kVM, "nothing to run");
        return -1;
    }
    const uint8_t* code = nullptr;
    const uint8_t* code_end = nullptr;
    uintptr_t fast_last = 0;
    bool hooked = false;
    const uint8_t* pc = vm->pc;
    const uint8_t* op_pc = pc;  // opcode byte of the running instruction
    Slot* sp = vm->top;
    Slot* fp = vm->fp;
    int prev_line = -1;
    int result = 0;

    // The code bounds of the current book and the fast-path limit.
#define RELOAD_CODE()                                                                            \
    do {                                                                                         \
        code = book->code;                                                                       \
        code_end = code + (book->code_length > 0 ? book->code_length : 0);                       \
        hooked = hook_wanted(vm);                                                                \
        fast_last = !hooked && code_end - code >= MaxInstructionLength                           \
                        ? uintptr_t(code_end - MaxInstructionLength)                             \
                        : 0;                                                                     \
    } while (0)

#define SYNC() (vm->top = sp)
#define DISPATCH()                                                    \
    do {                                                              \
        if (OX_UNLIKELY(uintptr_t(pc) > fast_last)) goto slow_path;   \
        vm->pc = op_pc = pc;                                          \
        goto* kLabels[*pc];                                           \
    } while (0)
#define FAIL(...)                       \
    do {                                \
        raise_error(vm, __VA_ARGS__);   \
        goto fail;                      \
    } while (0)
#define NEED(n)                                                  \
    do {                                                         \
        if (OX_UNLIKELY(sp - fp < (n))) goto underflow;          \
    } while (0)
#define ROOM(n)                                                  \
    do {                                                         \
        if (OX_UNLIKELY(sp + (n) >= vm->end)) goto overflow;     \
    } while (0)
#define PUSH_FRESH(expr)       \
    do {                       \
        ROOM(1);               \
        SYNC();                \
        Value* fresh_ = (expr); \
        (++sp)->value = fresh_; \
    } while (0)

    RELOAD_CODE();
    if (pc < code || pc >= code_end) {
        if (trace_level() >= 1) log_write(kVM, "program counter outside the code");
        return -1;
    }
    DISPATCH();

slow_path : {
    vm->pc = pc;
    if (hooked) {
        SYNC();
        int line = call_hook(vm);
        if (line != prev_line && trace_level() >= 6) log_write(kVM, nullptr);
        prev_line = line;
        // The hook may have run code of its own (an evaluated expression)
        // or asked the run to end.
        sp = vm->top;
        fp = vm->fp;
        if (vm->error_pending) goto stop;
        RELOAD_CODE();
    }
    if (pc < code || pc >= code_end) {
        op_pc = pc;
        FAIL("execution ran past the end of the code");
    }
    uint8_t op = *pc;
    int length = op_is_legal(op) ? OpLength[op] : 1;
    op_pc = pc;
    if (code_end - pc < length) FAIL("instruction runs past the end of the code");
    goto* kLabels[op];
}

// --- stack and constants --------------------------------------------------------

L_NOP:
L_NOP_HOOK:
    pc += 1;
    DISPATCH();

L_PUSH_NIL:
    PUSH_FRESH(new_value());
    pc += 1;
    DISPATCH();

// A pushed constant is a temporary: an operator may store its result there.
L_PUSH_INT:
    PUSH_FRESH(constant_cell(vm, double(get_i32(pc + 1)), TagInt));
    pc += 5;
    DISPATCH();

L_PUSH_DOUBLE:
    PUSH_FRESH(constant_cell(vm, get_f64le(pc + 1), TagDouble));
    pc += 9;
    DISPATCH();

L_PUSH_STRING : {
    uint32_t index = get_u16(pc + 1);
    const char* text = string_text(book, index);
    if (OX_UNLIKELY(!text)) FAIL("string constant %u not found", index);
    PUSH_FRESH(new_literal(text));
    pc += 3;
    DISPATCH();
}

L_PUSH_LOCAL : {
    uint32_t slot = get_u16(pc + 1);
    if (OX_UNLIKELY(slot < 1 || int64_t(slot) > sp - fp)) FAIL("local slot %u outside the frame", slot);
    ROOM(1);
    Value* v = fp[slot].value;
    (++sp)->value = v;
    pc += 3;
    DISPATCH();
}

L_PUSH_ARG : {
    int index = pc[1];
    int argc = frame_argc(fp);
    ROOM(1);
    if (index < argc) {
        Value* v = fp[-3 - argc + index].value;
        (++sp)->value = v;
    } else {
        FunctionRecord* record = frame_record(fp);
        Slot* s = nullptr;
        if (record && index < record->params.count) {
            s = fp + record->locals.count + 1 + (index - argc);
            if (s > sp) s = nullptr;
        }
        if (s) {
            Value* v = s->value;
            (++sp)->value = v;
        } else {
            if (trace_level() >= 4)
                log_write(kVM, "requested argument has not passed(%d'th requested/%d passed)", index, argc);
            PUSH_FRESH(new_value());
        }
    }
    pc += 2;
    DISPATCH();
}

L_PUSH_NAME : {
    uint32_t name = get_u16(pc + 1);
    ROOM(1);
    SYNC();
    Slot* local = frame_local_slot(vm, fp, int32_t(name));
    Value* v = local ? local->value : global_lookup(vm->registry, book, int32_t(name));
    if (!local && !v) FAIL("named variable \"%s\" not found", or_null(name_text(&book->names, name)));
    (++sp)->value = v;
    pc += 3;
    DISPATCH();
}

L_PUSH_GLOBAL : {
    uint32_t name = get_u16(pc + 1);
    ROOM(1);
    GlobalEntry* g = global_entry_lookup(vm->registry, book, int32_t(name));
    if (!g) FAIL("global variable \"%s\" not found", or_null(name_text(&book->names, name)));
    (++sp)->value = g->value;
    pc += 3;
    DISPATCH();
}

L_PUSH_EXTERN_VAR : {
    uint32_t name = get_u16(pc + 1);
    NEED(1);
    SYNC();
    int id = to_int(sp->value);
    Book* other = nullptr;
    int32_t there = id < 0 ? -1 : extern_symbol(vm->registry, book, id, &other, int32_t(name));
    GlobalEntry* g = there >= 0 && other ? global_entry_lookup(nullptr, other, there) : nullptr;
    if (!g) FAIL("named variable \"%s\" not found in external file", or_null(name_text(&book->names, name)));
    sp->value = g->value;
    pc += 3;
    DISPATCH();
}

L_ASSIGN:
    NEED(2);
    SYNC();
    assign_temporary(sp[-1].value, sp[0].value);
    if (sp[0].value != sp[-1].value) recycle(vm, sp[0].value);
    --sp;
    pc += 1;
    DISPATCH();

L_ASSIGN_REV:
    NEED(2);
    SYNC();
    assign_temporary(sp[0].value, sp[-1].value);
    if (sp[0].value != sp[-1].value) recycle(vm, sp[-1].value);
    sp[-1] = sp[0];
    --sp;
    pc += 1;
    DISPATCH();

L_SWAP : {
    NEED(2);
    Slot t = sp[0];
    sp[0] = sp[-1];
    sp[-1] = t;
    pc += 1;
    DISPATCH();
}

L_POP:
    NEED(1);
    recycle(vm, sp->value);
    --sp;
    pc += 1;
    DISPATCH();

L_DUP:
    NEED(1);
    ROOM(1);
    clear_temporary(sp[0].value);  // now held twice
    sp[1] = sp[0];
    ++sp;
    pc += 1;
    DISPATCH();

L_DROP_N : {
    int32_t n = get_i32(pc + 1);
    if (OX_UNLIKELY(n < 0)) FAIL("invalid drop count %d", n);
    NEED(n);
    sp -= n;
    pc += 5;
    DISPATCH();
}

L_BURY : {
    int n = pc[1];
    NEED(n + 1);
    Slot t = sp[0];
    for (int i = 0; i < n; ++i) sp[-i] = sp[-i - 1];
    sp[-n] = t;
    pc += 2;
    DISPATCH();
}

L_DUP_N : {
    int n = pc[1];
    NEED(n);
    ROOM(n);
    for (int i = 1; i <= n; ++i) {
        clear_temporary(sp[i - n].value);  // now held twice
        sp[i] = sp[i - n];
    }
    sp += n;
    pc += 2;
    DISPATCH();
}

// A jump relative to the opcode byte of the running instruction (the
// conditional jump when a comparison decides it), checked against the code.
#define JUMP_TO(offset)                                                              \
    do {                                                                             \
        int64_t target_ = (op_pc - code) + int64_t(offset);                          \
        if (OX_UNLIKELY(target_ < 0 || target_ >= code_end - code))                   \
            FAIL("jump outside the code (offset %d)", int(offset));                  \
        pc = code + target_;                                                         \
    } while (0)

// --- operators ---------------------------------------------------------------------

L_ARITH : {
    NEED(2);
    SYNC();
    Value* a = sp[-1].value;
    Value* b = sp[0].value;
    int op = pc[1];
    Value* r;
    double whole;
    if (small_int_result(a, b, op, &whole))
        r = int_temporary(a, b, int(whole));
    else
        r = arith_temporary(a, b, op);
    if (r != a) recycle(vm, a);
    if (r != b) recycle(vm, b);
    (--sp)->value = r;
    pc += 2;
    DISPATCH();
}

L_UNARY : {
    NEED(1);
    SYNC();
    sp->value = unary(sp->value, pc[1]);
    pc += 2;
    DISPATCH();
}

L_COMPARE : {
    NEED(2);
    {
        // A comparison of two numbers whose result only feeds the conditional
        // jump right after it decides the jump here, without a result cell.
        // fast_last is 0 while the hook runs, so the hook still sees the jump
        // as an instruction of its own; and a jump that lands on the
        // conditional jump directly finds it as usual.
        const uint8_t* next = pc + 2;
        Value* a = sp[-1].value;
        Value* b = sp[0].value;
        if (uintptr_t(next) <= fast_last &&
            (*next == uint8_t(Op::JUMP_IF_FALSE) || *next == uint8_t(Op::JUMP_IF_TRUE)) && a && b &&
            is_number_tag(value_tag(a)) && is_number_tag(value_tag(b))) {
            bool holds = compare_numbers(a->num, b->num, pc[1]);
            recycle(vm, a);
            recycle(vm, b);
            sp -= 2;
            vm->pc = op_pc = pc = next;
            if (holds == (*pc == uint8_t(Op::JUMP_IF_TRUE)))
                JUMP_TO(get_i32(pc + 1));
            else
                pc += 5;
            DISPATCH();
        }
    }
    SYNC();
    Value* r = compare(sp[-1].value, sp[0].value, pc[1]);
    (--sp)->value = r;
    pc += 2;
    DISPATCH();
}

L_STRING_OP : {
    NEED(2);
    SYNC();
    Value* r = pc[1] == SOP_CONCAT ? concat_temporary(sp[-1].value, sp[0].value)
                                   : string_op(sp[-1].value, sp[0].value, pc[1]);
    (--sp)->value = r;
    pc += 2;
    DISPATCH();
}

L_RESIZE : {
    NEED(2);
    SYNC();
    Value* v = sp[0].value;
    int n = to_int(sp[-1].value);
    if (v) make_array(v, n < 0 ? 0 : n);
    (--sp)->value = v;
    pc += 1;
    DISPATCH();
}

L_ELEMENT : {
    NEED(2);
    SYNC();
    Value* e = element_by_key(sp[0].value, sp[-1].value);
    (--sp)->value = e;
    pc += 1;
    DISPATCH();
}

// --- jumps ------------------------------------------------------------------------------

L_JUMP:
    JUMP_TO(get_i32(pc + 1));
    DISPATCH();

L_JUMP_IF_FALSE : {
    NEED(1);
    Value* cond = (sp--)->value;
    recycle(vm, cond);  // still readable: recycling only lists it
    if (is_false(cond)) JUMP_TO(get_i32(pc + 1));
    else pc += 5;
    DISPATCH();
}

L_JUMP_IF_TRUE : {
    NEED(1);
    Value* cond = (sp--)->value;
    recycle(vm, cond);  // still readable: recycling only lists it
    if (!is_false(cond)) JUMP_TO(get_i32(pc + 1));
    else pc += 5;
    DISPATCH();
}

// --- calls ------------------------------------------------------------------------------

    {
        // Shared tail of CALL and CALL_EXTERN: push the frame over the argc
        // arguments and enter `callee` in `callee_book`.
        FunctionRecord* callee;
        Book* callee_book;
        int call_argc;
        const uint8_t* return_address;
        bool external;

    L_CALL : {
        uint32_t name = get_u16(pc + 1);
        call_argc = pc[3];
        NEED(call_argc);
        ROOM(4);
        callee = function_lookup(vm->registry, book, int32_t(name));
        if (!callee) {
            const char* text = name_text(&book->names, name);
            if (text && strcasecmp(text, "main") == 0) callee = &book->main;
            else FAIL("function \"%s\" not found", or_null(text));
        }
        callee_book = callee->owner ? callee->owner : book;
        return_address = pc + 4;
        external = false;
        goto enter_call;
    }

    L_CALL_EXTERN : {
        uint32_t name = get_u16(pc + 1);
        call_argc = pc[3];
        NEED(call_argc + 1);
        SYNC();
        int id = to_int(sp->value);
        if (id < 0) FAIL("invalid external file");
        Book* other = nullptr;
        int32_t there = extern_symbol(vm->registry, book, id, &other, int32_t(name));
        const char* text = name_text(&book->names, name);
        callee = other && there >= 0 ? function_lookup(vm->registry, other, there) : nullptr;
        if (!callee) {
            if (other && text && strcasecmp(text, "main") == 0) callee = &other->main;
            else FAIL("function \"%s\" not found", or_null(text));
        }
        ROOM(3);
        --sp;  // the external-file number
        callee_book = callee->owner ? callee->owner : other;
        return_address = pc + 4;
        external = true;
        goto enter_call;
    }

    enter_call : {
        if (OX_UNLIKELY(!callee_book->code || callee->code >= uint32_t(callee_book->code_length) ||
                        callee_book->code_length <= 0))
            FAIL("function \"%s\" has no code", function_name(callee_book, callee));
        // Arguments are the callee's variables from here on: no longer temporaries.
        for (Slot* a = sp - call_argc + 1; a <= sp; ++a) clear_temporary(a->value);
        const char* fname = function_name(callee_book, callee);
        if (trace_level() >= 6) {
            if (external && callee_book != book) log_write(kVM, "Entering to book : %s", or_null(callee_book->name));
            log_write(kVM, "Entering to User function : %s", fname);
        }
        if (vm->profiler) profiler_switch(vm->profiler, profile_label(callee_book, callee).c_str(), true);
        sp[1].word = call_argc;
        sp[2].code = return_address;
        sp[3].record = callee;
        sp[4].frame = fp;
        sp += 4;
        fp = sp;
        vm->fp = fp;
        if (callee_book != book || external) {
            book = callee_book;
            vm->book = book;
            reset_line_state(vm);
            RELOAD_CODE();
        }
        pc = code + callee->code;
        if (callee == &book->main && call_argc > 0) {
            SYNC();
            assign_book_params(book, fp, call_argc);
        }
        DISPATCH();
    }
    }

L_RETURN : {
    if (OX_UNLIKELY(fp <= vm->base || sp <= fp)) goto underflow;
    if (trace_level() >= 6)
        log_write(kVM, "Leaving from User function : %s", function_name(book, frame_record(fp)));
    Value* r = sp->value;
    int argc = frame_argc(fp);
    const uint8_t* ret = frame_return_address(fp);
    Slot* caller = frame_caller(fp);
    sp = fp - 3 - argc;
    sp->value = r;
    fp = caller;
    vm->fp = fp;
    if (!ret) {
        result = result_of(r);
        goto finish;
    }
    if (OX_UNLIKELY(fp <= vm->base)) {
        op_pc = pc;
        FAIL("return into a missing frame");
    }
    FunctionRecord* record = frame_record(fp);
    Book* caller_book = record && record->owner ? record->owner : book;
    if (caller_book != book) {
        if (trace_level() >= 6) log_write(kVM, "Leaving from book : %s", or_null(caller_book->name));
        book = caller_book;
        vm->book = book;
        reset_line_state(vm);
        RELOAD_CODE();
    }
    if (OX_UNLIKELY(ret < code || ret >= code_end)) FAIL("return address outside the code");
    if (vm->profiler) profiler_switch(vm->profiler, profile_label(book, record).c_str(), false);
    pc = ret;
    DISPATCH();
}

L_ENTER : {
    FunctionRecord* record = frame_record(fp);
    if (OX_UNLIKELY(fp <= vm->base || !record)) FAIL("ENTER outside a function");
    int argc = frame_argc(fp);
    int missing = record->params.count > argc ? record->params.count - argc : 0;
    int n = record->locals.count + missing;
    ROOM(n);
    for (int i = 0; i < n; ++i) {
        SYNC();
        Value* v = new_value();
        (++sp)->value = v;
    }
    pc += 3;
    DISPATCH();
}

L_DECLARE_LOCAL : {
    uint32_t name = get_u16(pc + 1);
    FunctionRecord* record = frame_record(fp);
    if (OX_UNLIKELY(fp <= vm->base || !record)) FAIL("local declared outside a function");
    PUSH_FRESH(new_value());
    local_add(record, int32_t(name), int32_t(sp - fp));
    pc += 3;
    DISPATCH();
}

L_FORGET_LOCALS : {
    FunctionRecord* record = frame_record(fp);
    if (OX_UNLIKELY(fp <= vm->base || !record)) FAIL("locals forgotten outside a function");
    locals_drop(record, int32_t(get_u16(pc + 1)));
    pc += 3;
    DISPATCH();
}

L_CALL_PRIM : {
    uint32_t lib = pc[1];
    int row = int(get_u16(pc + 2));
    int argc = pc[4];
    if (OX_UNLIKELY(lib >= uint32_t(book->libraries.count)))
        FAIL("library %u not in the book's library table", lib);
    LibraryEntry* entry = &book->libraries.items[lib];
    if (entry->context < 0) {
        if (trace_level() >= 1)
            log_write(kVM, "primitive library \"%s\" is not loaded", or_null(string_text(book, entry->name)));
        result = -1;
        SYNC();
        goto finish;
    }
    NEED(argc);
    ROOM(4);
    // A primitive may keep its arguments (in an array, a state of its own).
    for (Slot* a = sp - argc + 1; a <= sp; ++a) clear_temporary(a->value);
    sp[1].word = argc;
    sp[2].code = pc + 5;
    sp[3].record = nullptr;
    sp[4].frame = fp;
    sp += 4;
    fp = sp;
    vm->fp = fp;
    SYNC();
    vm->book = book;
    const ptrdiff_t at = pc - code;  // the primitive may swap the book's code area
    int level = sticky_level();
    sticky_enter();
    Value* value = nullptr;
    int status = call_primitive(vm, entry->context, row, argc, &value);
    sticky_leave();
    // The primitive may have moved the stack (new locals) or run code.
    vm->book = book;
    fp = vm->fp;
    sp = vm->top;
    RELOAD_CODE();
    pc = code + at;
    if (OX_UNLIKELY(sticky_level() != level)) FAIL("**** Sticky count mismatch!!");
    // Whatever the primitive ran, its own frame must be the current one again.
    if (OX_UNLIKELY(fp <= vm->base || frame_record(fp) != nullptr || sp < fp))
        FAIL("the primitive left the stack in disorder");
    {
        int n = frame_argc(fp);
        Slot* caller = frame_caller(fp);
        sp = fp - 3 - n;
        sp->value = value;
        fp = caller;
        vm->fp = fp;
        SYNC();
    }
    if (OX_UNLIKELY(vm->error_pending)) goto stop;
    pc += 5;
    if (status != 0 && fp > vm->base) {
        FunctionRecord* caller = frame_record(fp);
        if (caller && caller->error_label) {
            if (OX_UNLIKELY(caller->error_label >= uint32_t(code_end - code))) FAIL("error label outside the code");
            pc = code + caller->error_label;
        }
    }
    DISPATCH();
}

// --- ends of a run ------------------------------------------------------------------

L_HALT:
    result = 0;
    goto finish;

L_EXIT:
    NEED(1);
    SYNC();
    result = result_of(sp->value);
    --sp;
    goto finish;

L_BREAK:
    vm->stop_request = true;
    pc += 1;
    DISPATCH();

L_ILLEGAL_13:
L_ILLEGAL_35:
L_ILLEGAL_36:
    FAIL("Illegal instruction found.");

// --- failures -------------------------------------------------------------------------

underflow:
    FAIL("stack underflow");

overflow:
    SYNC();
    vm->pc = op_pc;
    if (trace_level() >= 1) log_write(kVM, "stack overflow at line %d", vm->current_line);
    return -1;

fail:
    // The failing instruction stays the current one, for the debugger.
    pc = op_pc;
    vm->pc = pc;
    SYNC();
    vm->fp = fp;
    if (hook_wanted(vm)) {
        int line = call_hook(vm);
        if (line != prev_line && trace_level() >= 6) log_write(kVM, nullptr);
    }
    goto stop;

stop:
    if (trace_level() >= 1) log_write(kVM, "stopping execution on fatal error");
    vm->error_pending = false;
    vm->stop_request = false;
    result = -1;
    finish_run(vm);
    return result;

finish:
    vm->pc = pc;
    SYNC();
    vm->fp = fp;
    finish_run(vm);
    return result;

#undef RELOAD_CODE
#undef SYNC
#undef DISPATCH
#undef FAIL
#undef NEED
#undef ROOM
#undef PUSH_FRESH
#undef JUMP_TO
}

}  // namespace ox
