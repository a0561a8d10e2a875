// context.h - the LibContext a library's handlers receive, and the value and
// host operation tables every context shares.
//
// A context is a copy of one static template (the services in their fixed
// order) with vm, library, valueOps and hostOps filled in; it lives as long
// as its machine. The services read the current call from the machine: while
// a handler runs, the current frame is the primitive's own frame and the
// frame below it is the calling user function's.
#pragma once

#include "oxtal_prim.h"

namespace ox {

struct VM;

// A new context for lib on vm (libData null); not yet registered anywhere.
LibContext* new_lib_context(VM* vm, PrimLibrary* lib);
void free_lib_context(LibContext* context);

// The tables handed to every context.
const ValueOps* value_ops();
const HostOps* host_ops();

}  // namespace ox
