// json.cpp - the JSON primitive library "JSONLIB".
// The conversion functions arrive later; the descriptor is valid and empty.
#include "oxtal_prim.h"

namespace {

int on_event(LibContext*, int) { return 0; }

const PrimEntry kPrimitives[] = {
    {nullptr, 0, 0, nullptr, 0},
};

PrimLibrary kLibrary = {
    "JSONLIB", 1, OX_PRIM_INTERFACE_VERSION, 0, 0, kPrimitives,
    on_event, on_event, nullptr, nullptr, nullptr, 0,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PrimLibrary* InitSelf(void) { return &kLibrary; }
