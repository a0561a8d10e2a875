// vm.cpp - the machine record, its stack and the frame accessors.
#include "vm/vm.h"

#include "books/book.h"
#include "books/line_table.h"
#include "launcher/log.h"
#include "objmem/alloc.h"
#include "prims/context.h"

namespace ox {

namespace {

// Used when create_vm gets a size below 1.
constexpr int kDefaultStackSlots = 10000;

// The machine whose book and line the log header reads; create_vm sets it and free_vm clears it
// when it is the machine being freed.
VM* g_current = nullptr;

// Where the log's header lines take their book and line from.
void log_position(const char** book, int* line) {
    VM* vm = g_current;
    if (!vm || !vm->book) {
        *book = "none";
        *line = -1;
        return;
    }
    *book = vm->book->name ? vm->book->name : "none";
    *line = vm_source_line(vm);
}

}  // namespace

VM* create_vm(int slots) {
    if (slots < 1) slots = kDefaultStackSlots;
    VM* vm = new VM;
    // xcalloc zeroes the slots, and reset_stack sets slot 0 to 0 explicitly anyway.
    vm->base = static_cast<Slot*>(xcalloc(size_t(slots), sizeof(Slot)));
    vm->end = vm->base + slots;
    reset_stack(vm);
    set_current_vm(vm);
    log_set_position_source(log_position);
    return vm;
}

void free_vm(VM* vm) {
    if (!vm) return;
    // Cleared before deletion so that log_position does not read a freed machine.
    if (g_current == vm) g_current = nullptr;
    for (LibContext* c : vm->libraries) free_lib_context(c);
    xfree(vm->base);
    delete vm;
}

VM* current_vm() { return g_current; }
void set_current_vm(VM* vm) { g_current = vm; }

void reset_stack(VM* vm) {
    vm->top = vm->fp = vm->base;
    vm->base[0].word = 0;
}

bool push_frame(VM* vm, int argc, const uint8_t* return_address, FunctionRecord* record) {
    Slot* t = vm->top;
    // The four frame words must end below end; with end at base + 100, a top of base + 95 fits
    // (base + 99), but base + 96 does not.
    if (t + 4 >= vm->end) return false;
    t[1].word = argc;
    t[2].code = return_address;
    t[3].record = record;
    t[4].frame = vm->fp;
    // fp and top both name the saved frame pointer word; the locals come later, from ENTER.
    vm->fp = vm->top = t + 4;
    return true;
}

// --- frames --------------------------------------------------------------------

Slot* main_frame(VM* vm, Slot* frame) {
    for (Slot* f = frame; f && f > vm->base; f = f->frame) {
        FunctionRecord* r = frame_record(f);
        // A main record is recognised by code address 0; frames without a record are passed over.
        if (r && r->code == 0) return f;
    }
    return nullptr;
}

Slot* insert_slots(VM* vm, Slot* frame, int n) {
    if (n <= 0 || !frame || frame <= vm->base) return nullptr;
    if (vm->top + n >= vm->end) return nullptr;
    FunctionRecord* record = frame_record(frame);
    int locals = record ? record->locals.count : 0;
    Slot* at = frame + 1 + locals;
    // Clamped so that a frame holding fewer slots than its locals count gets its new slots at the
    // top.
    if (at > vm->top + 1) at = vm->top + 1;
    // Copying from the top down keeps the overlapping move correct; with n = 2, the top slot moves
    // to top + 2 before anything below it is overwritten.
    for (Slot* s = vm->top; s >= at; --s) s[n] = s[0];
    for (int i = 0; i < n; ++i) at[i].value = nullptr;
    vm->top += n;
    if (vm->fp >= at) vm->fp += n;
    if (vm->watch_stack && vm->watch_stack >= at) vm->watch_stack += n;
    // Saved frame pointers of the frames above the insertion point still
    // name the old positions.
    for (Slot* f = vm->fp; f && f > frame; f = f->frame) {
        // Adjusted before the loop follows f->frame, so the walk continues at the caller's new
        // position; the pointers in frames at or below `frame` are left alone because they lie
        // below the insertion point.
        if (f->frame && f->frame >= at) f->frame += n;
    }
    return at;
}

int for_each_frame(VM* vm, void (*visit)(Book* book, void* data), void* data) {
    int visited = 0;
    for (Slot* f = vm->fp; f && f > vm->base; f = f->frame) {
        FunctionRecord* r = frame_record(f);
        // Primitive frames have no record; they are skipped and not counted.
        if (!r) continue;
        visit(r->owner, data);
        ++visited;
    }
    return visited;
}

void vm_visit_roots(VM* vm, void (*visit)(Value* v, void* closure), void* closure) {
    Slot* s = vm->top;
    for (Slot* f = vm->fp; f && f > vm->base; f = f->frame) {
        // Visits the locals and temporaries above f, but not the saved frame pointer at f itself.
        for (; s > f; --s) visit(s->value, closure);
        // Skips f, f - 1, f - 2 and f - 3 (saved frame pointer, record, return address, argc), so
        // the next values visited are this frame's arguments and then the caller's slots.
        s = f - 4;  // below the four frame words: this frame's arguments
    }
    // Values below the outermost frame, down to but not including slot 0.
    for (; s > vm->base; --s) visit(s->value, closure);
    for (int i = 0; i < vm->spare_count; ++i) visit(vm->spare[i], closure);
}

// --- names and lines ----------------------------------------------------------------

const char* function_name(const Book* book, const FunctionRecord* record) {
    // A missing record or a negative name index means the main code.
    if (!record || record->name < 0) return "main";
    const char* name = book ? name_text(&book->names, record->name) : nullptr;
    return name ? name : "(null)";
}

int vm_source_line(const VM* vm) {
    Book* book = vm->book;
    if (!book || !book->code || !vm->pc) return -1;
    int64_t pos = vm->pc - book->code;
    // A pc equal to code_length still gets a lookup; anything past the code gives -1.
    if (pos < 0 || pos > book->code_length) return -1;
    LineEntry* e = line_table_find(book, pos, nullptr, nullptr);
    return e ? e->line : -1;
}

void reset_line_state(VM* vm) {
    vm->current_line = 0;
    vm->line_start = vm->line_end = nullptr;
}

}  // namespace ox
