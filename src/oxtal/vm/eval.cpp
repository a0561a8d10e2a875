// eval.cpp - expression evaluation and inclusion.
//
// Both run code in a frame built above the stack top that repeats the frame
// of the function whose scope they share: its arguments and argc, and its
// locals as the very same cells, so reading and assigning a variable reaches
// the function's own variable. Afterwards the machine's position is restored
// as it was.
#include "vm/eval.h"

#include <cstring>
#include <string>
#include <utility>

#include "books/book.h"
#include "books/name_index.h"
#include "books/table.h"
#include "compiler/compile.h"
#include "launcher/log.h"
#include "objmem/alloc.h"
#include "objmem/value.h"
#include "objmem/valueops.h"
#include "vm/globals.h"
#include "vm/vm.h"

namespace ox {

// A book's code area: what an expression brings along and exchanges with
// the book for the time of a compile, a run or a release.
struct CodeArea {
    uint8_t* code = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    LineTable lines;
};

struct CompiledExpression {
    std::string text;
    Book* book = nullptr;
    CodeArea area;
    int32_t name_mark = 0;     // names added after it belong to the expression
    bool declared = false;     // the expression made variables of its own
};

namespace {

ExpressionCompiler g_expression_compiler = nullptr;

void exchange(Book* book, CodeArea& area) {
    std::swap(book->code, area.code);
    std::swap(book->code_capacity, area.capacity);
    std::swap(book->code_length, area.length);
    std::swap(book->lines, area.lines);
}

void release_area(CodeArea& area) {
    xfree(area.code);
    xfree(area.lines.entries);
    area = CodeArea{};
}

// Drops the names added after `mark` (nothing refers to them any more).
void release_names(Book* book, int32_t mark) {
    NameTable& t = book->names;
    if (mark < 0 || mark >= t.count) return;
    for (int32_t i = mark; i < t.count; ++i)
        if (i >= t.ext_mark) xfree(t.texts[i]);
    t.count = mark;
    name_index_free(t.index);
    t.index = nullptr;  // rebuilt on the next lookup
}

// The frame whose scope a nested run shares: the current one, or with
// `outer` the one below it (the function that called the primitive).
Slot* scope_frame(VM* vm, bool outer) {
    Slot* f = vm->fp;
    if (outer && f && f > vm->base) f = frame_caller(f);
    return f && f > vm->base ? f : nullptr;
}

// The slots of a frame's own variables: from fp + 1 up to where the next
// frame's arguments begin (or the stack top for the current frame).
int frame_extent(VM* vm, Slot* frame) {
    Slot* end = vm->top;
    for (Slot* f = vm->fp; f && f > frame; f = frame_caller(f)) end = f - 4 - frame_argc(f);
    return end > frame ? int(end - frame) : 0;
}

// Opens a frame above the stack top that repeats `frame` (arguments, argc,
// its locals as the same cells) with `record` and the given return address.
//
// An included book's code knows the caller's variables only by name, and a
// name lookup searches locals. With params_as_locals the caller's parameters
// therefore also become named slots of the nested frame (the passed argument
// cells, or the nils made for parameters not passed); `record` must be a
// copy that owns its pair lists.
bool push_repeated_frame(VM* vm, Slot* frame, FunctionRecord* record, const uint8_t* return_address,
                         bool params_as_locals) {
    int argc = frame ? frame_argc(frame) : 0;
    int extent = frame ? frame_extent(vm, frame) : 0;
    int params = params_as_locals && frame ? record->params.count : 0;
    if (vm->top + argc + 4 + extent + params + 2 >= vm->end) return false;
    for (int i = 0; i < argc; ++i) (++vm->top)->value = frame_argument(frame, i);
    if (!push_frame(vm, argc, return_address, record)) return false;
    Slot* fp = vm->fp;
    for (int i = 1; i <= extent; ++i) {
        clear_temporary(frame[i].value);  // now held by both frames
        (++vm->top)->value = frame[i].value;
    }
    int32_t locals = record->locals.count;
    for (int i = 0; i < params; ++i) {
        int32_t slot;
        if (i < argc) {
            (++vm->top)->value = frame_argument(frame, i);
            slot = int32_t(vm->top - fp);
        } else {
            slot = locals + 1 + (i - argc);  // ENTER's nil, already repeated
            if (slot > extent) continue;
        }
        PairList& l = record->locals;
        *table_push(l.count, l.capacity, l.items, 16, 16) = NamePair{record->params.items[i].name, slot};
    }
    return true;
}

// A copy of a frame's function record owned by another book, for the
// nested frame. Its pair lists are its own: locals the nested code declares
// must not grow (and so move) the arrays of the original record.
class RecordCopy {
public:
    RecordCopy(const FunctionRecord* original, const FunctionRecord& fallback, Book* owner)
        : record_(original ? *original : fallback) {
        record_.owner = owner;
        own(record_.locals);
        own(record_.params);
    }
    ~RecordCopy() {
        xfree(record_.locals.items);
        xfree(record_.params.items);
    }
    RecordCopy(const RecordCopy&) = delete;
    RecordCopy& operator=(const RecordCopy&) = delete;
    FunctionRecord* get() { return &record_; }

private:
    static void own(PairList& list) {
        NamePair* items = nullptr;
        if (list.capacity > 0) {
            items = static_cast<NamePair*>(xmalloc(sizeof(NamePair) * size_t(list.capacity)));
            if (list.count > 0) std::memcpy(items, list.items, sizeof(NamePair) * size_t(list.count));
        }
        list.items = items;
    }
    FunctionRecord record_;
};

// New variables an expression assigns: globals at top level, locals of the
// running function otherwise (a slot opened in its frame).
class FrameScope final : public EvalScope {
public:
    FrameScope(VM* vm, Slot* frame, BookRegistry* registry) : vm_(vm), frame_(frame), registry_(registry) {}

    void declare_global(Book* book, int32_t name) override {
        global_declare(registry_, book, uint32_t(name));
        declared = true;
    }

    void declare_local(Book*, int32_t name) override {
        FunctionRecord* record = frame_ ? frame_record(frame_) : nullptr;
        if (!record) return;
        Slot* at = insert_slots(vm_, frame_, 1);
        if (!at) return;
        at->value = new_value();
        local_add(record, name, int32_t(at - frame_));
        declared = true;
    }

    bool declared = false;

private:
    VM* vm_;
    Slot* frame_;
    BookRegistry* registry_;
};

// Lowers the trace level by one for its life.
class QuieterLog {
public:
    QuieterLog() : saved_(trace_level()) { set_trace_level(saved_ > 0 ? saved_ - 1 : 0); }
    ~QuieterLog() { set_trace_level(saved_); }

private:
    int saved_;
};

}  // namespace

void set_expression_compiler(ExpressionCompiler compiler) { g_expression_compiler = compiler; }

CompiledExpression* expression_compile(VM* vm, const char* text, bool outer) {
    Book* book = vm ? vm->book : nullptr;
    if (!book || !text) return nullptr;
    Slot* frame = scope_frame(vm, outer);
    FunctionRecord* scope = frame ? frame_record(frame) : nullptr;

    auto* expr = new CompiledExpression;
    expr->text = text;
    expr->book = book;
    expr->name_mark = book->names.count;
    exchange(book, expr->area);  // the book now holds an empty area

    FrameScope eval_scope(vm, frame, vm->registry);
    ExpressionUnit unit;
    unit.book = book;
    unit.scope = scope;
    unit.source_name = book->source_path ? book->source_path : book->image_path ? book->image_path : "";
    unit.text = expr->text;
    unit.eval = &eval_scope;
    bool compiled = false;
    if (g_expression_compiler) {
        QuieterLog quieter;
        compiled = g_expression_compiler(unit);
    }
    exchange(book, expr->area);  // the book gets its own area back
    expr->declared = eval_scope.declared;
    if (!compiled) {
        release_area(expr->area);
        if (!expr->declared) release_names(book, expr->name_mark);
        delete expr;
        return nullptr;
    }
    return expr;
}

int expression_run(VM* vm, CompiledExpression* expr, Value** out, bool outer) {
    if (out) *out = nullptr;
    if (!vm || !expr || !expr->book || !expr->area.code) {
        if (out) *out = new_value();
        return -1;
    }
    Book* book = expr->book;
    const uint8_t* saved_pc = vm->pc;
    Slot* saved_fp = vm->fp;
    Slot* saved_top = vm->top;
    Book* saved_book = vm->book;

    Slot* frame = scope_frame(vm, outer);
    RecordCopy copy(frame ? frame_record(frame) : nullptr, book->main, book);
    int result = -1;
    Slot* mark = nullptr;
    if (push_repeated_frame(vm, frame, copy.get(), frame ? frame_return_address(frame) : nullptr, false)) {
        (++vm->top)->value = nullptr;
        mark = vm->top;
        exchange(book, expr->area);
        vm->book = book;
        vm->pc = book->code;
        int saved_line = vm->current_line;
        const uint8_t* saved_start = vm->line_start;
        const uint8_t* saved_end = vm->line_end;
        reset_line_state(vm);
        sticky_drop();
        {
            QuieterLog quieter;
            result = run(vm);
        }
        sticky_enter();
        vm->current_line = saved_line;
        vm->line_start = saved_start;
        vm->line_end = saved_end;
        exchange(book, expr->area);
    }
    Value* value = result == 0 && mark && vm->top > mark ? vm->top->value : nullptr;
    if (out) *out = value ? copy_value(value) : new_value();
    vm->pc = saved_pc;
    vm->fp = saved_fp;
    vm->top = saved_top;
    vm->book = saved_book;
    return result;
}

void expression_free(VM*, CompiledExpression* expr) {
    if (!expr) return;
    release_area(expr->area);
    if (expr->book && !expr->declared) release_names(expr->book, expr->name_mark);
    delete expr;
}

int evaluate(VM* vm, const char* text, Value** out, bool outer) {
    if (trace_level() >= 6) log_write("VM", "VM: Evaluating expression : (%s).", text ? text : "");
    CompiledExpression* expr = expression_compile(vm, text, outer);
    if (!expr) {
        if (trace_level() >= 3) log_write("VM", "VM : WARNING: Invalid expression, nothing will be done.");
        if (out) *out = nullptr;
        return 1;
    }
    int status = expression_run(vm, expr, out, outer);
    expression_free(vm, expr);
    return status;
}

void book_include_run(VM* vm, Book* book) {
    if (!vm || !book || !book->code) return;
    const uint8_t* saved_pc = vm->pc;
    Slot* saved_fp = vm->fp;
    Slot* saved_top = vm->top;
    Book* saved_book = vm->book;

    book->including = vm->book;
    Slot* caller = scope_frame(vm, true);
    RecordCopy copy(caller ? frame_record(caller) : nullptr, book->main, book);
    if (push_repeated_frame(vm, caller, copy.get(), nullptr, true)) {
        vm->book = book;
        vm->pc = book->code;
        reset_line_state(vm);
        run(vm);  // the result of an included book is not used
    }
    vm->pc = saved_pc;
    vm->fp = saved_fp;
    vm->top = saved_top;
    vm->book = saved_book;
    reset_line_state(vm);
    book->including = nullptr;
}

}  // namespace ox
