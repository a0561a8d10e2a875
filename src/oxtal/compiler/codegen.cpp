// codegen.cpp - code buffer, name resolution, loops and labels of one
// compilation.
#include "compiler/codegen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "books/instr.h"
#include "books/line_table.h"
#include "compiler/prim_resolver.h"
#include "launcher/log.h"
#include "launcher/textfmt.h"
#include "objmem/alloc.h"
#include "vm/globals.h"

namespace ox {

namespace {

constexpr uint32_t kCodeStep = 4096;
constexpr uint32_t kCodeSlack = 16;  // room for the longest instruction and then some
// Code offsets are signed 32-bit jump distances; stay well inside them.
constexpr uint32_t kCodeLimit = 1u << 30;

}  // namespace

CodeGen::CodeGen(Book* b, const char* source_name, Lexer* lx, PrimitiveResolver* p)
    : book(b), source(source_name ? source_name : ""), lexer(lx), prims(p) {
    capacity_ = kCodeStep;
    code_ = static_cast<uint8_t*>(xmalloc(capacity_));
}

CodeGen::~CodeGen() { xfree(code_); }

// --- diagnostics -------------------------------------------------------------------

void CodeGen::warning(const char* message) {
    compile_diagnostic_at(source, diag_line >= 0 ? diag_line + 1 : (lexer ? lexer->line() + 1 : 0), message);
}

void CodeGen::warningf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    warning(text.c_str());
}

void CodeGen::error(const char* message) {
    warning(message);
    failed = true;
}

void CodeGen::errorf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    error(text.c_str());
}

void CodeGen::abort(const char* message) {
    warning(message);
    failed = true;
    aborted = true;
}

void CodeGen::abortf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    abort(text.c_str());
}

// --- code buffer ---------------------------------------------------------------------

void CodeGen::grow() {
    if (capacity_ - end_ >= kCodeSlack) return;
    if (capacity_ >= kCodeLimit) {
        // Keep writing into the slack so emitters never overrun; the unit
        // is failed and its code is thrown away.
        if (!aborted) abort("program too large");
        end_ = capacity_ - kCodeSlack;
        return;
    }
    capacity_ += kCodeStep;
    code_ = static_cast<uint8_t*>(xrealloc(code_, capacity_));
}

void CodeGen::overflow(Op op) {
    // An operand that does not fit its field (more than 65535 names or
    // string constants, a parameter beyond 255, ...). Storing it wrapped
    // would run the wrong code, so the unit fails instead.
    if (!aborted) abortf("program too large: operand of %s out of range", OpName[int(op)]);
}

uint32_t CodeGen::emit(Op op, int32_t a, int32_t b, int32_t c) {
    uint32_t n = encode_op(code_ + end_, op, a, b, c);
    if (n == 0) {
        overflow(op);
        n = encode_op(code_ + end_, Op::NOP);
    }
    end_ += n;
    grow();
    return end_;
}

uint32_t CodeGen::emit_double(double d) {
    end_ += encode_push_double(code_ + end_, d);
    grow();
    return end_;
}

void CodeGen::emit_jump_to(Op op, uint32_t target) {
    emit(op, int32_t(int64_t(target) - int64_t(end_)));
}

uint32_t CodeGen::emit_jump_placeholder(Op op) {
    uint32_t at = end_;
    emit(op, 0);
    return at;
}

void CodeGen::patch(uint32_t at, uint32_t target) {
    if (at + 5 > end_) return;  // only after an overflow reset
    Op op = Op(code_[at]);
    encode_op(code_ + at, op, int32_t(int64_t(target) - int64_t(at)));
}

void CodeGen::encode_op_at(uint32_t at, Op op, int32_t a) {
    if (at + OpLength[int(op)] > end_) return;
    encode_op(code_ + at, op, a);
}

void CodeGen::store_code() {
    book_set_code(book, code_, int32_t(end_), int32_t(capacity_));
    code_ = nullptr;
    capacity_ = 0;
    end_ = 0;
}

void CodeGen::line_mark(int32_t line) {
    // The lexer's own counter is left alone: messages take their line from
    // the token locations, and rewinding the counter after a look-ahead
    // would misnumber the lines that follow.
    line_table_mark_at(book, line, end_);
}

// --- names -----------------------------------------------------------------------------

const char* CodeGen::name_of(int32_t name) const {
    const char* t = name_text(&book->names, name);
    return t ? t : "(null)";
}

int32_t CodeGen::cached_local(int32_t name) {
    if (cache_owner_ != function) {
        local_cache_.clear();
        cache_owner_ = function;
        cache_count_ = 0;
    }
    // Take in the locals added since the last look (the first of a name wins).
    for (; cache_count_ < function->locals.count; ++cache_count_) {
        const NamePair& p = function->locals.items[cache_count_];
        local_cache_.emplace(p.name, p.value);
    }
    auto found = local_cache_.find(name);
    return found == local_cache_.end() ? -1 : found->second;
}

VarRef CodeGen::resolve(int32_t name) {
    if (function) {
        int32_t slot = cached_local(name);
        if (slot >= 0) return {VarKind::Local, slot};
        int32_t param = param_position(function, name);
        if (param >= 0) return {VarKind::Param, param};
    }
    if (global_find(book, uint32_t(name)) >= 0 || global_find(book, uint32_t(name) | GlobalSysvarBit) >= 0)
        return {VarKind::Global, name};
    return {VarKind::Unknown, name};
}

VarRef CodeGen::resolve_read(int32_t name) {
    VarRef ref = resolve(name);
    if (ref.kind == VarKind::Unknown) warningf("WARNING: unknown variable name \"%s\" is used", name_of(name));
    return ref;
}

VarRef CodeGen::resolve_assign(int32_t name) {
    VarRef ref = resolve(name);
    if (ref.kind != VarKind::Unknown) return ref;
    if (eval_mode) {
        // The running program gets the variable; the code finds it by name.
        if (eval) {
            if (function)
                eval->declare_local(book, name);
            else
                eval->declare_global(book, name);
        }
        return {VarKind::Global, name};
    }
    if (!function) {
        global_add(book, uint32_t(name));
        return {VarKind::Global, name};
    }
    return {VarKind::Local, local_for(name)};
}

void CodeGen::emit_push(const VarRef& ref, int32_t name) {
    switch (ref.kind) {
    case VarKind::Local: emit(Op::PUSH_LOCAL, ref.index); break;
    case VarKind::Param: emit(Op::PUSH_ARG, ref.index); break;
    case VarKind::Global:
    case VarKind::Unknown: emit(Op::PUSH_NAME, name); break;
    }
}

void CodeGen::assign_name(int32_t name) {
    emit_push(resolve_assign(name), name);
    emit(Op::ASSIGN_REV);
}

int32_t CodeGen::local_for(int32_t name) {
    int32_t slot = cached_local(name);
    if (slot >= 0) return slot;
    slot = function->locals.count + 1;
    local_add(function, name, slot);
    return slot;
}

int32_t CodeGen::global_for(int32_t name) {
    int32_t at = global_find(book, uint32_t(name));
    if (at < 0) at = global_find(book, uint32_t(name) | GlobalSysvarBit);
    if (at < 0) at = global_add(book, uint32_t(name));
    return at;
}

// --- primitives ------------------------------------------------------------------------

int32_t CodeGen::core_primitive(const char* name) {
    for (const CoreCache& c : core_)
        if (std::strcmp(c.name, name) == 0) return c.function;
    int32_t fn = -1;
    if (prims) {
        PrimitiveInfo info = prims->find_in(0, name);
        if (info.kinds != 0 && info.function >= 0) fn = info.function;
    }
    if (fn < 0 && trace_level() >= 1) log_line("no such primitive (%s)\n", name);
    core_.push_back({name, fn});
    return fn;
}

bool CodeGen::call_core(const char* name, int32_t argc, const char* missing) {
    int32_t fn = core_primitive(name);
    if (fn < 0) {
        abort(missing);
        return false;
    }
    emit(Op::CALL_PRIM, 0, fn, argc);
    return true;
}

void CodeGen::call_setter(const PrimRef& p, int32_t argc) {
    // A system variable without a second form has no setter; the getter row
    // then receives the value, which a library answers with its error.
    emit(Op::CALL_PRIM, p.library, p.companion == kNoRow ? p.function : p.companion, argc);
}

void CodeGen::reserved(const PrimRef& p) {
    std::string name = prims ? prims->primitive_name(p.library, p.function) : std::string();
    if (p.token == TK_SYSVAR || p.token == TK_SYSVAR_ARRAY)
        errorf("\"%s\" is reserved name (system variable)", name.c_str());
    else
        errorf("\"%s\" is reserved name (system function)", name.c_str());
}

// --- expressions ------------------------------------------------------------------------

void CodeGen::end_expression_statement() {
    if (element_read) {
        emit(Op::NOP_HOOK);
        element_read = false;
    }
    emit(Op::POP);
}

void CodeGen::push_text(char* text) {
    emit(Op::PUSH_STRING, string_add(book, text ? text : ""));
    xfree(text);
}

void CodeGen::push_literal(const LiteralValue& lit) {
    switch (lit.kind) {
    case LiteralKind::Integer: emit(Op::PUSH_INT, lit.integer); break;
    case LiteralKind::Real: emit_double(lit.real); break;
    case LiteralKind::String: push_text(lit.text); break;
    }
}

// --- loops -------------------------------------------------------------------------------

bool CodeGen::loop_enter(bool foreach) {
    if (depth >= kMaxLoopDepth) return false;
    int32_t parent = current_loop();
    LoopLevel& level = loops[++depth];
    level.continue_at = 0;
    level.breaks.clear();
    level.node = int32_t(loop_nodes.size());
    loop_nodes.push_back(LoopNode{parent, depth, foreach, {}});
    return true;
}

void CodeGen::loop_leave() {
    if (depth <= 0) return;
    LoopLevel& level = loops[depth];
    for (uint32_t at : level.breaks) patch(at, end_);
    level.breaks.clear();
    level.node = -1;
    --depth;
}

void CodeGen::release_foreach(const LoopNode& loop) {
    if (!loop.is_foreach) return;
    emit(Op::PUSH_INT, 2147483647);
    for (int32_t var : loop.vars) emit(Op::PUSH_INT, var);
    emit(Op::PUSH_INT, -1);
    if (!call_core("foreach", int32_t(loop.vars.size()) + 2, "primitive not found")) return;
    emit(Op::POP);
}

void CodeGen::emit_break(int32_t count) {
    if (depth == 0) {
        error("BREAK is not in any loop");
        return;
    }
    int target = count >= depth ? 1 : depth - count + 1;
    for (int level = depth; level >= target; --level) release_foreach(loop_nodes[size_t(loops[level].node)]);
    loops[target].breaks.push_back(emit_jump_placeholder(Op::JUMP));
}

// --- labels --------------------------------------------------------------------------------

Label& CodeGen::label(int32_t name) {
    auto found = label_index.find(name);
    if (found != label_index.end()) return labels[found->second];
    label_index.emplace(name, labels.size());
    labels.push_back(Label{});
    labels.back().name = name;
    labels.back().first_use = diag_line;
    return labels.back();
}

void CodeGen::emit_goto(int32_t name) {
    label(name).gotos.push_back(GotoRef{position(), current_loop()});
    emit(Op::JUMP, 0);
}

namespace {

// The innermost loop that encloses both a and b (-1: none).
int32_t common_loop(const std::vector<LoopNode>& nodes, int32_t a, int32_t b) {
    auto depth_of = [&](int32_t n) { return n < 0 ? 0 : nodes[size_t(n)].depth; };
    while (depth_of(a) > depth_of(b)) a = nodes[size_t(a)].parent;
    while (depth_of(b) > depth_of(a)) b = nodes[size_t(b)].parent;
    while (a != b) {
        a = nodes[size_t(a)].parent;
        b = nodes[size_t(b)].parent;
    }
    return a;
}

}  // namespace

uint32_t CodeGen::goto_target(const GotoRef& ref, const Label& target) {
    // Loop variables of a foreach hold references into the array while the
    // loop runs; leaving by goto must turn them into copies, as break does.
    // Only a goto that leaves a foreach gets a stub; every other keeps its
    // direct jump.
    int32_t common = common_loop(loop_nodes, ref.loop, target.loop);
    bool leaves_foreach = false;
    for (int32_t n = ref.loop; n != common; n = loop_nodes[size_t(n)].parent)
        leaves_foreach = leaves_foreach || loop_nodes[size_t(n)].is_foreach;
    if (!leaves_foreach) return target.position;

    // The stub lies after the main code's end and takes the goto's line, so
    // that a fault in a release call is reported where the goto stands.
    uint32_t stub = position();
    for (int32_t n = ref.loop; n != common; n = loop_nodes[size_t(n)].parent)
        release_foreach(loop_nodes[size_t(n)]);
    emit_jump_to(Op::JUMP, target.position);
    const LineEntry* line = line_table_find(book, ref.at, nullptr, nullptr);
    if (line) line_mark(line->line);
    return stub;
}

void CodeGen::resolve_labels() {
    // Most recently created first; the first undefined one ends the unit.
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        Label& l = *it;
        if (!l.referenced()) continue;
        if (!l.defined) {
            if (l.first_use >= 0) diag_line = l.first_use;
            abortf("Unresolved GOTO found, LABEL \"%s\" is required.", name_of(l.name));
            return;
        }
        for (const GotoRef& ref : l.gotos) patch(ref.at, goto_target(ref, l));
        for (FunctionRecord* f : l.onerrors) {
            if (f)
                set_error_label(f, l.position);
            else
                set_error_label(book, l.position);
        }
    }
    labels.clear();
    label_index.clear();
}

}  // namespace ox
