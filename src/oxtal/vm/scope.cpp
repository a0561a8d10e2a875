// scope.cpp - variables of running functions by name.
#include "vm/scope.h"

#include "books/book.h"
#include "vm/globals.h"

namespace ox {

namespace {

// The book whose name table the frame's local-name pairs index, and the
// name index translated into it (-1 when the name does not exist there).
Book* names_book(VM* vm, Slot* frame, int32_t* name) {
    FunctionRecord* record = frame_record(frame);
    Book* book = record && record->owner ? record->owner : vm->book;
    if (book && book->including && frame_return_address(frame) == nullptr) {
        const char* text = name_text(&book->names, *name);
        book = book->including;
        *name = text ? name_find(&book->names, text) : -1;
    }
    return book;
}

// The highest slot that belongs to `frame` itself: below the next frame's
// arguments, or the stack top for the current frame.
Slot* frame_extent_top(VM* vm, Slot* frame) {
    Slot* top = vm->top;
    for (Slot* f = vm->fp; f && f > frame; f = f->frame) top = f - 4 - frame_argc(f);
    return top;
}

Slot* slot_in_frame(VM* vm, Slot* frame, int64_t slot) {
    if (slot < 1) return nullptr;
    Slot* s = frame + slot;
    return s <= frame_extent_top(vm, frame) ? s : nullptr;
}

}  // namespace

Slot* frame_local_slot(VM* vm, Slot* frame, int32_t name) {
    if (!frame || frame <= vm->base) return nullptr;
    FunctionRecord* record = frame_record(frame);
    if (!record) return nullptr;
    names_book(vm, frame, &name);
    if (name < 0) return nullptr;
    int32_t slot = local_slot(record, name);
    return slot < 0 ? nullptr : slot_in_frame(vm, frame, slot);
}

// The function record of a frame and the index of a name in the names its
// code uses; null record or index -1 when either is missing.
static FunctionRecord* frame_name(VM* vm, Slot* frame, const char* name, int32_t* index) {
    *index = -1;
    if (!name || !frame || frame <= vm->base) return nullptr;
    FunctionRecord* record = frame_record(frame);
    if (!record) return nullptr;
    int32_t dummy = -1;
    Book* book = names_book(vm, frame, &dummy);
    if (book) *index = name_find(&book->names, name);
    return record;
}

Slot* frame_local_by_text(VM* vm, Slot* frame, const char* name) {
    int32_t index;
    FunctionRecord* record = frame_name(vm, frame, name, &index);
    if (!record || index < 0) return nullptr;
    int32_t slot = local_slot(record, index);
    return slot < 0 ? nullptr : slot_in_frame(vm, frame, slot);
}

Slot* frame_param_slot(VM* vm, Slot* frame, int i) {
    if (!frame || frame <= vm->base || i < 0) return nullptr;
    int argc = frame_argc(frame);
    if (i < argc) return frame - 3 - argc + i;
    FunctionRecord* record = frame_record(frame);
    if (!record || i >= record->params.count) return nullptr;
    return slot_in_frame(vm, frame, int64_t(record->locals.count) + 1 + (i - argc));
}

Slot* frame_param_by_text(VM* vm, Slot* frame, const char* name) {
    int32_t index;
    FunctionRecord* record = frame_name(vm, frame, name, &index);
    if (!record || index < 0) return nullptr;
    int32_t pos = param_position(record, index);
    return pos < 0 ? nullptr : frame_param_slot(vm, frame, pos);
}

GlobalEntry* global_entry_for(VM* vm, Book* book, int32_t name) {
    if (!book) return nullptr;
    return global_entry_lookup(vm->registry, book, name);
}

Value* global_by_text(VM* vm, Book* book, const char* name) {
    if (!book || !name) return nullptr;
    int32_t index = name_find(&book->names, name);
    if (index >= 0) return global_lookup(vm->registry, book, index);
    // A name the book never mentions can still be a global of the including
    // book or a system variable.
    if (Book* outer = book->including) {
        int32_t i = name_find(&outer->names, name);
        if (i >= 0) {
            GlobalEntry* g = global_entry_lookup(nullptr, outer, i);
            if (g) return g->value;
        }
    }
    GlobalEntry* sysvar = sysvar_lookup(vm->registry, name);
    return sysvar ? sysvar->value : nullptr;
}

Slot* primitive_caller(VM* vm) {
    Slot* fp = vm->fp;
    if (!fp || fp <= vm->base) return nullptr;
    Slot* caller = frame_caller(fp);
    return caller && caller > vm->base ? caller : nullptr;
}

}  // namespace ox
