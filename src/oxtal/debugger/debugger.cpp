// debugger.cpp - switching the debugger on and off, the per-instruction
// hook and the command prompt.
#include "debugger/debugger.h"

#include "vm/vm.h"

namespace ox {

void debug_set(VM* vm, bool on) {
    if (!vm) return;
    if (on) {
        vm->debug_flags |= DebugActive | DebugStep | DebugBreakpoints;
        vm->debug_flags &= ~uint32_t(DebugNext);
    } else {
        vm->debug_flags &= ~uint32_t(DebugActive | DebugStep | DebugNext | DebugBreakpoints);
    }
}

}  // namespace ox
