// stocklib.cpp - the default primitive library "DEFAULTLIB".
// The function table arrives module by module; until then the descriptor is
// valid and empty so that the interpreter can load it.
#include "oxtal_prim.h"

namespace {

int on_event(LibContext*, int) { return 0; }

const PrimEntry kPrimitives[] = {
    {nullptr, 0, 0, nullptr, 0},
};

PrimLibrary kLibrary = {
    "DEFAULTLIB", 16, OX_PRIM_INTERFACE_VERSION, 0, 0, kPrimitives,
    on_event, on_event, nullptr, nullptr, nullptr, 0,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PrimLibrary* InitSelf(void) { return &kLibrary; }
