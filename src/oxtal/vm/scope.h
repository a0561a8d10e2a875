// scope.h - a running function's variables by name: the lookups shared by
// the interpreter loop (PUSH_NAME), the library services (get_local,
// get_caller_param, new_local) and the core primitives (foreach, arg).
//
// A frame's local-name pairs index the name table of the frame's book, except
// in a nested frame (return address 0) of a book that runs on behalf of an
// including book: its code resolves names in the including book's table, so a
// name index is first translated there.
#pragma once

#include <cstdint>

#include "vm/vm.h"

namespace ox {

struct GlobalEntry;

// The slot of the local named by `name` (an index into the running book's
// name table) in `frame`, or null. The slot is always inside the frame's
// extent, whatever the book's tables say.
Slot* frame_local_slot(VM* vm, Slot* frame, int32_t name);
// The same for a name given as text.
Slot* frame_local_by_text(VM* vm, Slot* frame, const char* name);
// The parameter variable `name` of frame's function: the passed argument, or
// the nil ENTER made for a declared parameter that was not passed; null.
Slot* frame_param_by_text(VM* vm, Slot* frame, const char* name);
// Parameter number i of frame's function, by the rule of PUSH_ARG (without
// its fresh nil): null when i is not below the declared parameter count.
Slot* frame_param_slot(VM* vm, Slot* frame, int i);

// The global (or system-variable) entry of `book` named by `name`, looked up
// as PUSH_NAME does (the book, its including book, the registry).
GlobalEntry* global_entry_for(VM* vm, Book* book, int32_t name);
// The value of the global or system variable given as text.
Value* global_by_text(VM* vm, Book* book, const char* name);

// The frame of the user code that called the running primitive (the frame
// below the primitive's own), or null.
Slot* primitive_caller(VM* vm);

}  // namespace ox
