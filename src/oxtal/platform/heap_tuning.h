// heap_tuning.h - settings of the C heap for an interpreter's allocation
// pattern.
#pragma once

namespace ox {

// Asks the C library's allocator to keep some room at the top of the heap
// when it grows. A program that builds a long text step by step frees and
// allocates blocks of a few hundred kilobytes over and over; without the
// room every such pair moves the heap's end up and down with a system call
// and fresh page faults. No effect where the allocator has no such setting.
void tune_process_heap();

}  // namespace ox
