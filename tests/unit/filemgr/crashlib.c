/*
 * crashlib.c - a primitive library whose one function faults: the run
 * driver's crash dump is tested with it.
 */
#include <signal.h>
#include <stddef.h>

#include "oxtal_prim.h"

static int fault(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result) {
    (void)c;
    (void)kinds;
    (void)argc;
    (void)row;
    *result = NULL;
    /* A real access violation, not a raised signal. */
    volatile int* volatile nowhere = NULL;
    return *nowhere;
}

static int fpe(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result) {
    (void)c;
    (void)kinds;
    (void)argc;
    (void)row;
    *result = NULL;
    raise(SIGFPE);
    return 0;
}

static int on_event(LibContext* c, int event) {
    (void)c;
    (void)event;
    return 0;
}

static const PrimEntry rows[] = {
    {"crashnow", OX_KIND_FUNCTION, 0, fault, 0},
    {"fpenow", OX_KIND_FUNCTION, 0, fpe, 0},
    {NULL, 0, 0, NULL, 0},
};

static PrimLibrary descriptor = {
    "CRASHLIB", 1, OX_PRIM_INTERFACE_VERSION, sizeof rows / sizeof rows[0], 0, rows,
    on_event, on_event, NULL, NULL, NULL, 0,
};

__attribute__((visibility("default"))) PrimLibrary* InitSelf(void) { return &descriptor; }
