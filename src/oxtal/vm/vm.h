// vm.h - the virtual machine: one operand stack that holds values and call
// frames alike, and the instruction loop that runs book code over it.
//
// Stack. `size` slots of 8 bytes; slot 0 (the base) holds 0 and ends the
// chain of saved frame pointers. The stack grows upward: a push advances the
// top by one slot and then stores. A call frame, built by the caller, is
//
//     fp - 3 - argc .. fp - 4   the arguments, first argument lowest
//     fp - 3                    argc (a plain integer)
//     fp - 2                    return address (0 in the outermost frame of a run)
//     fp - 1                    the callee's function record (null for a primitive)
//     fp                        the caller's frame pointer
//     fp + 1 .. fp + L          the L locals made by ENTER
//     fp + L + 1 ..             nils for parameters not passed, then temporaries
//
// Everything between fp + 1 and the top is a value reference, so the
// collector finds all roots by walking the chain of saved frame pointers.
//
// A run executes from `pc` in the frame that its starter pushed and ends with
// an integer result: HALT gives 0, EXIT int(v), the outermost RETURN int(r),
// an instruction error or a stack overflow -1. Instruction errors never
// unwind the native stack: the failing instruction records its message, the
// next cycle shows it to the debugger hook and ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxtal_prim.h"

struct Value;

namespace ox {

struct Book;
struct FunctionRecord;
struct BookRegistry;
struct RuntimeContext;
struct Profiler;
struct VM;

// One stack slot: a value reference or one of the four frame words.
union Slot {
    Value* value;
    intptr_t word;             // argc
    const uint8_t* code;       // return address
    FunctionRecord* record;    // callee's function record
    Slot* frame;               // saved frame pointer
};
static_assert(sizeof(Slot) == 8, "stack slots are 8 bytes");

// Bits of VM::debug_flags. Bit 0 makes the loop call the hook; bits 1..7
// belong to the debugger.
enum DebugFlags : uint32_t {
    DebugActive = 1u << 0,
    DebugStep = 1u << 1,
    DebugNext = 1u << 2,
    DebugBreakpoints = 1u << 3,
};

// The per-instruction hook: called before an instruction when the debugger is
// active or the trace level is 6 or more, with the pending instruction error
// (or null) and the stop request; returns the current source line.
using DebugHook = int (*)(VM* vm, const char* error, bool stop_request);

struct VM {
    // Execution state. The loop keeps pc in a register and writes it back
    // at the start of every instruction, where the log and the debugger read it.
    const uint8_t* pc = nullptr;
    Slot* fp = nullptr;
    Slot* top = nullptr;
    Slot* base = nullptr;
    Slot* end = nullptr;          // first address past the last slot
    Book* book = nullptr;         // whose tables the running code indexes
    bool stop_on_error = true;    // set at creation, never cleared

    // Debugger and line tracking.
    uint32_t debug_flags = 0;
    int current_line = 0;
    const uint8_t* line_start = nullptr;
    const uint8_t* line_end = nullptr;
    DebugHook debug_hook = nullptr;  // null: the built-in line tracker
    Slot* watch_stack = nullptr;     // owned by the debugger
    // Called when a run of a book that no other book includes ends in its
    // outermost frame while the debugger is active ("End of execution").
    void (*debug_end)(VM* vm) = nullptr;

    // Pending instruction error.
    bool error_pending = false;
    bool stop_request = false;
    std::string error_message;

    // Streams: program input and output, error output, the debugger link.
    // Null until the runtime context fills them in (the log stream is the
    // log module's).
    Stream* std_in = nullptr;
    Stream* std_out = nullptr;
    Stream* std_err = nullptr;
    Stream* debug_in = nullptr;
    Stream* debug_out = nullptr;

    // Number cells the loop has finished with while they were temporaries
    // (objmem/value.h): a pushed constant takes one of them before it
    // allocates. They are collector roots, so they stay valid cells.
    static constexpr int kSpareMax = 16;
    Value* spare[kSpareMax] = {};
    int spare_count = 0;

    RuntimeContext* context = nullptr;
    BookRegistry* registry = nullptr;  // system variables, loaded books

    // Primitive libraries bound to this machine; a library's context number
    // is its position (0 CORE, 1 the default library).
    std::vector<LibContext*> libraries;

    // Profiling: the switch for the next run and the active profiler.
    bool profiling = false;
    Profiler* profiler = nullptr;

    // Primitive-interface state (prims/services.cpp).
    int last_status = 0;                       // set_status, read by ERROR
    bool program_args_built = false;           // get_program_args builds once
    std::vector<std::string> program_args;
    std::vector<const char*> program_arg_texts;
    std::vector<std::string> env_listing;      // env_list's last answer
    std::vector<const char*> env_listing_texts;
    std::string trace_out_name;                // TRACEOUT destination name
};

// Creates a machine with a stack of `slots` slots (below 1 means 10000). The
// machine becomes the current one (the log reads its book and line).
VM* create_vm(int slots);
void free_vm(VM* vm);

// The machine of the current runtime context.
VM* current_vm();
void set_current_vm(VM* vm);

// Empties the stack: top and frame pointer at the base, slot 0 = 0.
void reset_stack(VM* vm);

// Advances the top and stores v; false (nothing pushed) when the stack is full.
inline bool push(VM* vm, Value* v) {
    if (vm->top + 1 >= vm->end) return false;
    (++vm->top)->value = v;
    return true;
}

// Pushes the four frame words of a call of `record` over argc values already
// on the stack and makes it the current frame; the program counter and the
// current book are the caller's business. False when the stack is full.
bool push_frame(VM* vm, int argc, const uint8_t* return_address, FunctionRecord* record);

// Executes from vm->pc in the current frame; returns the run's result.
int run(VM* vm);

// Frame access (frame = a frame pointer). A frame pointer addresses the
// saved frame pointer; below it lie the record, the return address, argc and
// the arguments, above it the locals. Inline: the loop and the primitive
// interface read these on every call.
inline int frame_argc(const Slot* frame) { return int(frame[-3].word); }
// Null when i is outside 0..argc-1.
inline Value* frame_argument(const Slot* frame, int i) {
    int argc = frame_argc(frame);
    return i >= 0 && i < argc ? frame[-3 - argc + i].value : nullptr;
}
inline Value* frame_local(const Slot* frame, int i) { return frame[i].value; }  // the entry at frame + i
inline FunctionRecord* frame_record(const Slot* frame) { return frame[-1].record; }
inline const uint8_t* frame_return_address(const Slot* frame) { return frame[-2].code; }
// The saved frame pointer; null at the base.
inline Slot* frame_caller(const Slot* frame) { return frame[0].frame; }

// The nearest frame from `frame` down whose function record is a book's main
// record (code address 0); null when there is none.
Slot* main_frame(VM* vm, Slot* frame);

// Opens n slots directly above the locals of the active `frame`: everything
// above moves up by n, and so do the top, the frame pointer and every saved
// frame pointer above the insertion point. The new slots hold null. Returns
// the first new slot, or null when the stack has no room.
Slot* insert_slots(VM* vm, Slot* frame, int n);

// Calls visit(book of the frame's record, data) for every frame with a
// function record from the current one down; returns the number visited.
int for_each_frame(VM* vm, void (*visit)(Book* book, void* data), void* data);

// Calls visit for every value reference on the stack (the collector's roots).
void vm_visit_roots(VM* vm, void (*visit)(Value* v, void* closure), void* closure);

// Name of the running function for logs and the profiler: the record's name,
// "main" without a record or for a main record, "(null)" when the name index
// lies outside the book's name table.
const char* function_name(const Book* book, const FunctionRecord* record);

// The source line of vm->pc in the current book, -1 when unknown.
int vm_source_line(const VM* vm);

// Forgets the line range the hook tracks (after the current book changes).
void reset_line_state(VM* vm);

}  // namespace ox
