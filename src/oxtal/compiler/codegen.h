// codegen.h - the state of one compilation and the code generator the parser
// actions drive.
//
// There is no syntax tree: every grammar action appends instructions to the
// code buffer as its production completes, and forward jumps are emitted with
// offset 0 and patched in place once their target is known. Positions are
// plain offsets from the start of the code, so the buffer may move while it
// grows without any recorded position going stale.
//
// Three reactions to a problem exist: a warning (a diagnostic only), an error
// (a diagnostic and the unit fails, parsing goes on so later errors are
// reported too) and an abort (a diagnostic, the unit fails and the parse
// stops at once: `aborted` is set and the grammar action returns).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "books/book.h"
#include "books/opcodes.h"
#include "compiler/compile.h"
#include "compiler/lexer.h"
#include "compiler/token.h"

namespace ox {

inline constexpr int kMaxLoopDepth = 255;

// Every `loop` / `foreach` of the unit, kept after the loop has closed: a
// goto is resolved at the end of the unit and must know which loops it
// leaves, and which variables the foreach loops among them bind.
struct LoopNode {
    int32_t parent = -1;          // the enclosing loop, -1 outside every loop
    int32_t depth = 0;            // 1 for an outermost loop
    bool is_foreach = false;
    std::vector<int32_t> vars;    // foreach loop variables, in binding order
};

// One open nesting level of `loop` / `foreach`.
struct LoopLevel {
    uint32_t continue_at = 0;     // step start (loop) or loop top (foreach)
    std::vector<uint32_t> breaks; // pending break jumps
    int32_t node = -1;            // its entry in CodeGen::loop_nodes
};

// A goto jump and the innermost loop around it (-1 for none).
struct GotoRef {
    uint32_t at = 0;
    int32_t loop = -1;
};

// A goto/onerror target. An onerror reference remembers the function record
// that was current (null for top-level code).
struct Label {
    int32_t name = -1;
    uint32_t position = 0;
    bool defined = false;
    int32_t loop = -1;       // innermost loop around the definition
    int32_t first_use = -1;  // line of the first reference (messages)
    std::vector<GotoRef> gotos;
    std::vector<FunctionRecord*> onerrors;
    bool referenced() const { return !gotos.empty() || !onerrors.empty(); }
};

// Where a plain name resolves.
enum class VarKind : uint8_t { Local, Param, Global, Unknown };
struct VarRef {
    VarKind kind = VarKind::Unknown;
    int32_t index = 0;  // slot, parameter position or name id
};

// The l-value an `element` production describes: an element of a variable
// (its code leaves the element on the stack) or a subscripted system
// variable (its subscripts stay on the stack as arguments).
enum class ElementKind : int64_t { Array = 0, Sysvar = 1 };

class CodeGen {
public:
    CodeGen(Book* book, const char* source_name, Lexer* lexer, PrimitiveResolver* prims);
    ~CodeGen();
    CodeGen(const CodeGen&) = delete;
    CodeGen& operator=(const CodeGen&) = delete;

    // --- unit frame ------------------------------------------------------------
    Book* book;
    const char* source;
    Lexer* lexer;
    PrimitiveResolver* prims;
    EvalScope* eval = nullptr;  // set for an expression unit
    bool eval_mode = false;
    FunctionRecord* function = nullptr;  // current function; null at top level
    bool element_read = false;
    bool failed = false;
    bool aborted = false;
    bool export_mark = false;   // inside exglobal / exconst
    // The line messages name: the line counter value (0-based) of the
    // construct being reduced; -1 uses the lexer's own counter.
    int32_t diag_line = -1;

    // --- diagnostics -----------------------------------------------------------
    void warning(const char* message);
    void warningf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* message);
    void errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void abort(const char* message);
    void abortf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // --- code buffer -----------------------------------------------------------
    uint32_t position() const { return end_; }
    // Appends one instruction; returns the position after it.
    uint32_t emit(Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0);
    uint32_t emit_double(double d);
    // A jump to a known target.
    void emit_jump_to(Op op, uint32_t target);
    // A jump with offset 0; returns its position for patch().
    uint32_t emit_jump_placeholder(Op op);
    // Rewrites the jump at `at` so that it lands on `target`.
    void patch(uint32_t at, uint32_t target);
    // Hands the finished code to the book (the buffer belongs to it then).
    void store_code();

    // --- lines -----------------------------------------------------------------
    void line_mark(int32_t line);

    // --- names -----------------------------------------------------------------
    const char* name_of(int32_t name) const;
    VarRef resolve(int32_t name);
    // Resolution for a read or update; an unknown name is warned about.
    VarRef resolve_read(int32_t name);
    // Resolution for an assignment; an unknown name is declared implicitly.
    VarRef resolve_assign(int32_t name);
    void emit_push(const VarRef& ref, int32_t name);
    void push_name(int32_t name) { emit_push(resolve_read(name), name); }
    // The `value`, push target, ASSIGN_REV tail of an assignment to a name.
    void assign_name(int32_t name);
    // A local of the current function, added when absent: its slot.
    int32_t local_for(int32_t name);
    // A global of the book, declared when absent: its position (or -1).
    int32_t global_for(int32_t name);

    // --- primitives ------------------------------------------------------------
    // Function number of one of CORE's own primitives, or -1 (not reported).
    int32_t core_primitive(const char* name);
    // CALL_PRIM 0 <name> argc; aborts with `missing` when CORE lacks it.
    bool call_core(const char* name, int32_t argc, const char* missing);
    void call_prim(const PrimRef& p, int32_t argc) { emit(Op::CALL_PRIM, p.library, p.function, argc); }
    void call_setter(const PrimRef& p, int32_t argc);
    // The message a reserved name gives, for the production that rejects it.
    void reserved(const PrimRef& p);

    // --- expressions -----------------------------------------------------------
    // Expression statement tail: NOP_HOOK when an element was read, then POP.
    void end_expression_statement();
    void push_literal(const LiteralValue& lit);  // frees a string literal's text
    void push_text(char* text);                   // PUSH_STRING of an owned text, freed

    // --- loops and labels --------------------------------------------------------
    int depth = 0;
    LoopLevel loops[kMaxLoopDepth + 1];
    std::vector<LoopNode> loop_nodes;  // every loop of the unit, in order of opening
    std::vector<Label> labels;  // in order of creation
    std::unordered_map<int32_t, size_t> label_index;  // name id -> position in labels
    bool loop_enter(bool foreach);
    void loop_leave();
    // The innermost open loop's node, -1 outside every loop.
    int32_t current_loop() const { return depth > 0 ? loops[depth].node : -1; }
    void release_foreach(const LoopNode& loop);
    void emit_break(int32_t count);
    Label& label(int32_t name);
    void emit_goto(int32_t name);
    // Where a goto jumps: the label itself, or a stub that first releases
    // the foreach loops the goto leaves.
    uint32_t goto_target(const GotoRef& ref, const Label& target);
    // Patches the gotos and sets the error labels; called once the main
    // code's end has been emitted, since a goto that leaves foreach loops
    // gets a stub appended after it.
    void resolve_labels();

    // --- `arguments`, `require`, labels, functions ----------------------------------
    bool arguments_defined = false;
    std::vector<int32_t> pending_arguments;  // names of the statement being read
    void define_arguments(bool parenthesised);
    void require_library(char* name);  // takes the text
    void define_label(int32_t name);
    // A function head: emits the jump over the body and the ENTER; *jump
    // and *enter receive their positions.
    void function_begin(int32_t name, int64_t* jump, int64_t* enter);
    void function_end(int64_t jump, int64_t enter);
    void add_param(int32_t name);
    // True inside a function; otherwise reports that locals need one.
    bool require_function();

    // --- loop code ---------------------------------------------------------------
    int loop_overflow = 0;  // `loop` levels refused beyond the deepest one
    void loop_begin();
    // After the condition: the jumps into the body and out of the loop.
    void loop_condition_end(TokenValue* out, int64_t condition_start);
    void loop_step_end(int64_t condition_start, int64_t body_jump);
    void loop_end(int64_t exit_jump);
    int64_t foreach_begin();  // the loop top
    void foreach_binding(int32_t name);
    int64_t foreach_head_end(int64_t top, int32_t bindings);  // the exit jump
    void foreach_end(int64_t top, int64_t exit_jump);

    // --- increments and compound assignment -----------------------------------------
    void name_step(int32_t name, bool increment, bool prefix);
    void name_update(int32_t name, uint8_t op);
    void target_step(bool increment, bool prefix);   // external variable or element
    void target_update(uint8_t op);
    void sysvar_step(const PrimRef& p, bool increment, bool prefix);
    void sysvar_update(const PrimRef& p, uint8_t op);
    // Elements: the record of the `element` production (kind, system
    // variable, subscript count); `begin` records op in the high half of c.
    template <class Gen> void element_step(const Gen& e, bool increment, bool prefix) {
        element_step_code(e.a, e.b, e.c, increment, prefix);
    }
    template <class Gen> void element_update_begin(Gen& e, uint8_t op) {
        e.c = (e.c & 0xffffffff) | (int64_t(op) << 32);
        element_update_begin_code(e.a, e.b, e.c & 0xffffffff);
    }
    template <class Gen> void element_update_end(const Gen& e, int op) {
        element_update_end_code(e.a, e.b, e.c & 0xffffffff, uint8_t(op));
    }
    void element_step_code(int64_t kind, int64_t prim, int64_t count, bool increment, bool prefix);
    void element_update_begin_code(int64_t kind, int64_t prim, int64_t count);
    void element_update_end_code(int64_t kind, int64_t prim, int64_t count, uint8_t op);

    // --- misc ------------------------------------------------------------------------
    void copy_top(int64_t count);    // DUP, or DUP_N count
    void bury_under(int64_t count);  // SWAP, or BURY count
    // Rewrites the instruction at `at` in place (same length).
    void encode_op_at(uint32_t at, Op op, int32_t a);
    bool lexer_done = false;  // TK_END handed to the parser
    int32_t intern(const char* text);
    std::string primitive_name(const PrimRef& p);

private:
    void grow();
    void overflow(Op op);

    // Slots of the current function's locals by name id, so that a function
    // with very many locals still compiles in linear time.
    int32_t cached_local(int32_t name);
    std::unordered_map<int32_t, int32_t> local_cache_;
    const FunctionRecord* cache_owner_ = nullptr;
    int32_t cache_count_ = 0;  // locals of cache_owner_ already in the cache

    uint8_t* code_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t end_ = 0;
    struct CoreCache {
        const char* name;
        int32_t function;
    };
    std::vector<CoreCache> core_;
};

// The parser (grammar.y): parses one unit from the code generator's lexer,
// running the actions on each reduction. Returns non-zero when the unit failed.
int compile_parse(CodeGen& gen);

}  // namespace ox
