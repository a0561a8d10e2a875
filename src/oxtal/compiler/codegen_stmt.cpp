// codegen_stmt.cpp - code of functions, loops, labels, simple declarations and
// the update forms (++, --, op=) of every kind of target.
#include <cstdio>
#include <cstring>

#include "compiler/codegen.h"
#include "compiler/prim_resolver.h"
#include "objmem/alloc.h"
#include "vm/globals.h"

namespace ox {

// --- arguments, require, labels ----------------------------------------------------------

void CodeGen::define_arguments(bool parenthesised) {
    // The first arguments statement wins. A later one only warns, and the wording differs by
    // whether the list was parenthesised.
    if (arguments_defined) {
        warning(parenthesised ? "WARNING : program arguments are already defined"
                              : "WARNING : program arguments are already defined, first definition is used");
    } else {
        // Each name is declared as a book global through global_for and is then recorded as a book
        // parameter, in the order the statement listed them.
        for (int32_t name : pending_arguments) {
            global_for(name);
            book_param_add(book, name);
        }
        arguments_defined = true;
    }
    // Cleared in both branches, so names of a rejected statement never reach the next arguments
    // statement.
    pending_arguments.clear();
}

// Takes ownership of name and frees it on every path. The free comes after the warning so the
// message can still print the text.
void CodeGen::require_library(char* name) {
    if (name && library_require(book, name) < 0)
        warningf("WARNING: library \"%s\" not found", name);
    xfree(name);
}

// Stores the position and the innermost open loop. goto_target compares that loop with each goto's
// loop to find the foreach loops a jump leaves.
void CodeGen::define_label(int32_t name) {
    Label& l = label(name);
    // A repeated definition is reported only while nothing references the label. Otherwise the
    // later position replaces the earlier one.
    if (l.defined && !l.referenced()) error("invalid label");
    l.position = position();
    l.defined = true;
    l.loop = current_loop();
}

// --- functions -------------------------------------------------------------------------------

void CodeGen::function_begin(int32_t name, int64_t* jump, int64_t* enter) {
    *jump = emit_jump_placeholder(Op::JUMP);
    // The record is added after the jump over the body, so the function's start is the ENTER that
    // follows, not the jump.
    function = function_add(book, name, position());
    *enter = position();
    // ENTER starts with operand 0. function_end rewrites it with the final local count once the
    // body has declared all its locals.
    emit(Op::ENTER, 0);
}

// function_end expects the jump and ENTER positions from function_begin. A negative value skips
// that patch.
void CodeGen::function_end(int64_t jump, int64_t enter) {
    if (!function) {
        error("invalid function declare");
        return;
    }
    // Falling off the end of the body returns nil.
    emit(Op::PUSH_NIL);
    emit(Op::RETURN);
    // The jump emitted by function_begin now lands after the RETURN, so top-level code steps over
    // the body.
    if (jump >= 0) patch(uint32_t(jump), position());
    // The bounds check skips the rewrite when an overflow reset has moved the buffer end back
    // before the ENTER.
    if (enter >= 0 && uint32_t(enter) + 3 <= position()) {
        int32_t locals = function->locals.count;
        // The count is clamped to 65535 so it fits the operand field.
        encode_op_at(uint32_t(enter), Op::ENTER, locals > 0xffff ? 0xffff : locals);
    }
    // Cleared so that the code that follows resolves names at top level again.
    function = nullptr;
}

void CodeGen::add_param(int32_t name) {
    if (function) param_add(function, name);
}

bool CodeGen::require_function() {
    if (function) return true;
    error("can not declare local variable outside of function");
    return false;
}

// --- loop -----------------------------------------------------------------------------------

void CodeGen::loop_begin() {
    // After one refused level, every nested loop is counted too, so each loop_end call can undo
    // exactly one refusal. For example, at depth 255 a loop and one inside it raise loop_overflow
    // to 2.
    if (loop_overflow > 0 || !loop_enter(false)) {
        error("loop nest count exceeded");
        ++loop_overflow;
    }
}

void CodeGen::loop_condition_end(TokenValue* out, int64_t condition_start) {
    out->gen.a = condition_start;
    // gen.b jumps into the body and loop_step_end patches it. gen.c leaves the loop and loop_end
    // patches it. The layout is condition, JUMP_IF_TRUE body, JUMP exit, step, JUMP condition,
    // body, JUMP step.
    out->gen.b = emit_jump_placeholder(Op::JUMP_IF_TRUE);
    out->gen.c = emit_jump_placeholder(Op::JUMP);
    // The step code starts here, so a continue in the body re-runs the step before the condition.
    if (loop_overflow == 0 && depth > 0) loops[depth].continue_at = position();
}

void CodeGen::loop_step_end(int64_t condition_start, int64_t body_jump) {
    emit_jump_to(Op::JUMP, uint32_t(condition_start));
    patch(uint32_t(body_jump), position());
}

void CodeGen::loop_end(int64_t exit_jump) {
    // A refused level emitted no loop frame, so it has no jump back and no breaks to patch.
    if (loop_overflow > 0) {
        --loop_overflow;
        return;
    }
    // The back jump goes to the step, not the condition. The step itself jumps on to the
    // condition.
    if (depth > 0) emit_jump_to(Op::JUMP, loops[depth].continue_at);
    if (exit_jump >= 0) patch(uint32_t(exit_jump), position());
    // loop_leave patches pending breaks to this point, which is after the exit patch.
    loop_leave();
}

// --- foreach --------------------------------------------------------------------------------

int64_t CodeGen::foreach_begin() {
    if (loop_overflow > 0 || !loop_enter(true)) {
        abort("max nest count exceeded");
        return 0;
    }
    char counter_name[16];
    // The counter is named after the depth, so nested foreach loops get distinct counters, while
    // sibling loops at the same depth share one.
    std::snprintf(counter_name, sizeof counter_name, "#i%d", depth);
    int32_t counter = intern(counter_name);
    VarRef ref;
    if (function) {
        ref = {VarKind::Local, local_for(counter)};
    } else {
        global_for(counter);
        ref = {VarKind::Global, counter};
    }
    emit_push(ref, counter);
    emit(Op::PUSH_INT, 0);
    emit(Op::ASSIGN);
    // Only the counter's reset to 0 is wanted, so the assignment's result is dropped.
    emit(Op::POP);
    // The loop top re-pushes the counter on each pass. continue and the back jump both return
    // here.
    int64_t top = position();
    emit_push(ref, counter);
    return top;
}

void CodeGen::foreach_binding(int32_t name) {
    if (function)
        local_for(name);
    else
        global_for(name);
    // The name id itself is pushed as an integer argument for the foreach primitive.
    emit(Op::PUSH_INT, name);
    // Recorded so that break and goto can pass the same variables to release_foreach.
    if (depth > 0) loop_nodes[size_t(loops[depth].node)].vars.push_back(name);
}

int64_t CodeGen::foreach_head_end(int64_t top, int32_t bindings) {
    // Example: two bindings give 6 arguments. On failure the unit is aborted and -1 tells
    // foreach_end to skip the patch.
    if (!call_core("foreach", 2 * bindings + 2, "primitive not found")) return -1;
    if (depth > 0) loops[depth].continue_at = uint32_t(top);
    // The exit is taken when the primitive's result is false.
    return emit_jump_placeholder(Op::JUMP_IF_FALSE);
}

void CodeGen::foreach_end(int64_t top, int64_t exit_jump) {
    emit_jump_to(Op::JUMP, uint32_t(top));
    if (exit_jump >= 0) patch(uint32_t(exit_jump), position());
    loop_leave();
}

// --- names: ++, --, op= -----------------------------------------------------------------------

void CodeGen::name_step(int32_t name, bool increment, bool prefix) {
    VarRef x = resolve_read(name);
    uint8_t op = increment ? ARITH_ADD : ARITH_SUB;
    if (prefix) {
        emit(Op::PUSH_INT, 1);
        emit_push(x, name);
        // For a decrement, SWAP reorders [1, x] into [x, 1], so ARITH computes x - 1 rather than 1
        // - x.
        if (!increment) emit(Op::SWAP);
        emit(Op::ARITH, op);
    } else {
        // The copy of the old value (+ 0) stays under the update.
        emit_push(x, name);
        // Adding 0 leaves a separate old value on the stack. The final POP drops the assignment
        // result and keeps it.
        emit(Op::PUSH_INT, 0);
        emit(Op::ARITH, ARITH_ADD);
        emit_push(x, name);
        emit(Op::PUSH_INT, 1);
        emit(Op::ARITH, op);
    }
    emit_push(x, name);
    emit(Op::ASSIGN_REV);
    if (!prefix) emit(Op::POP);
}

void CodeGen::name_update(int32_t name, uint8_t op) {
    VarRef x = resolve_read(name);
    emit_push(x, name);
    // The right-hand value lies under x. SWAP makes x -= 3 compute x - 3.
    if (op == ARITH_SUB || op == ARITH_DIV) emit(Op::SWAP);
    emit(Op::ARITH, op);
    emit_push(x, name);
    emit(Op::ASSIGN_REV);
}

// --- external variables and elements ------------------------------------------------------

void CodeGen::target_step(bool increment, bool prefix) {
    uint8_t op = increment ? ARITH_ADD : ARITH_SUB;
    // Traced with the target t on the stack, the prefix form ends as [t, 1, t] before ARITH. The
    // postfix form ends as [v0, t, 1, t], with the old value v0 buried under the assignment.
    emit(Op::PUSH_INT, 1);
    emit(Op::SWAP);
    emit(Op::DUP);
    if (prefix) {
        emit(Op::BURY, 2);
    } else {
        emit(Op::DUP);
        emit(Op::PUSH_INT, 0);
        emit(Op::ARITH, ARITH_ADD);
        emit(Op::BURY, 3);
        emit(Op::BURY, 2);
    }
    if (!increment) emit(Op::SWAP);
    emit(Op::ARITH, op);
    emit(Op::ASSIGN);
    if (!prefix) emit(Op::POP);
}

void CodeGen::target_update(uint8_t op) {
    // The stack [t, v] becomes [t, v, t], so ARITH combines the old value with v, and ASSIGN
    // stores into t.
    emit(Op::SWAP);
    emit(Op::DUP);
    emit(Op::BURY, 2);
    if (op == ARITH_SUB || op == ARITH_DIV) emit(Op::SWAP);
    emit(Op::ARITH, op);
    emit(Op::ASSIGN);
}

// --- system variables ------------------------------------------------------------------------

void CodeGen::sysvar_step(const PrimRef& p, bool increment, bool prefix) {
    uint8_t op = increment ? ARITH_ADD : ARITH_SUB;
    if (prefix) {
        emit(Op::PUSH_INT, 1);
        call_prim(p, 0);
        if (!increment) emit(Op::SWAP);
        emit(Op::ARITH, op);
        call_setter(p, 1);
    } else {
        // The first getter call is the result. The second is the one updated and passed to the
        // setter, whose result is popped.
        call_prim(p, 0);
        call_prim(p, 0);
        emit(Op::PUSH_INT, 1);
        emit(Op::ARITH, op);
        call_setter(p, 1);
        emit(Op::POP);
    }
}

void CodeGen::sysvar_update(const PrimRef& p, uint8_t op) {
    call_prim(p, 0);
    if (op == ARITH_SUB || op == ARITH_DIV) emit(Op::SWAP);
    emit(Op::ARITH, op);
    call_setter(p, 1);
}

// --- elements ----------------------------------------------------------------------------------

namespace {

PrimRef prim_of(int64_t word) {
    PrimRef p;
    // The static_assert guarantees that the 64-bit word of the element record copies into PrimRef
    // byte for byte.
    static_assert(sizeof p == sizeof word, "a primitive reference packs into one word");
    std::memcpy(&p, &word, sizeof p);
    return p;
}

}  // namespace

// A count of 1 uses the shorter DUP. Any other count is emitted as DUP_N with that count as
// operand.
void CodeGen::copy_top(int64_t count) {
    if (count == 1)
        emit(Op::DUP);
    else
        emit(Op::DUP_N, int32_t(count));
}

void CodeGen::bury_under(int64_t count) {
    if (count == 1)
        emit(Op::SWAP);
    else
        emit(Op::BURY, int32_t(count));
}

void CodeGen::element_step_code(int64_t kind, int64_t prim, int64_t k, bool increment, bool prefix) {
    uint8_t op = increment ? ARITH_ADD : ARITH_SUB;
    if (kind == int64_t(ElementKind::Array)) {
        // The element reference is copied. One copy is read by ARITH and the other receives the
        // ASSIGN.
        emit(Op::DUP);
        if (prefix) {
            emit(Op::PUSH_INT, 1);
        } else {
            emit(Op::PUSH_INT, 0);
            emit(Op::ARITH, ARITH_ADD);
            emit(Op::SWAP);
            emit(Op::DUP);
            emit(Op::PUSH_INT, 1);
        }
        emit(Op::ARITH, op);
        emit(Op::ASSIGN);
        if (!prefix) emit(Op::POP);
        return;
    }
    // A subscripted system variable: its k subscripts are on the stack and
    // become the getter's and the setter's arguments.
    PrimRef p = prim_of(prim);
    int32_t argc = int32_t(k);
    if (prefix) {
        // The subscripts are copied, and the 1 is buried under the copies. The getter consumes the
        // copies, and the originals stay for the setter, which receives them plus the new value as
        // k + 1 arguments.
        copy_top(k);
        emit(Op::PUSH_INT, 1);
        bury_under(k);
        call_prim(p, argc);
        if (!increment) emit(Op::SWAP);
        emit(Op::ARITH, op);
        call_setter(p, argc + 1);
        return;
    }
    // Postfix: keep a copy of the old value under the subscripts.
    copy_top(k);
    call_prim(p, argc);
    emit(Op::PUSH_INT, 0);
    emit(Op::ARITH, ARITH_ADD);
    // The old value sinks beneath the k original subscripts, so it survives the setter call and
    // the POP.
    bury_under(k);
    copy_top(k);
    call_prim(p, argc);
    emit(Op::PUSH_INT, 1);
    emit(Op::ARITH, op);
    call_setter(p, argc + 1);
    emit(Op::POP);
}

void CodeGen::element_update_begin_code(int64_t kind, int64_t prim, int64_t k) {
    if (kind == int64_t(ElementKind::Array)) {
        emit(Op::DUP);
        return;
    }
    copy_top(k);
    // Leaves [subscripts, old value]. The right-hand side is pushed next, and
    // element_update_end_code combines them.
    call_prim(prim_of(prim), int32_t(k));
}

void CodeGen::element_update_end_code(int64_t kind, int64_t prim, int64_t k, uint8_t op) {
    // Unlike name_update, no SWAP is needed here, because the old value was pushed before the
    // right-hand side.
    emit(Op::ARITH, op);
    if (kind == int64_t(ElementKind::Array))
        emit(Op::ASSIGN);
    else
        call_setter(prim_of(prim), int32_t(k) + 1);
}

// --- misc ----------------------------------------------------------------------------------------

int32_t CodeGen::intern(const char* text) { return name_add(&book->names, text); }

std::string CodeGen::primitive_name(const PrimRef& p) {
    return prims ? prims->primitive_name(p.library, p.function) : std::string();
}

}  // namespace ox
