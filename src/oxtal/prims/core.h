// core.h - CORE, the primitive library built into the interpreter: printing,
// array functions, the functions generated code calls for literals, loops
// and book loading, the object-memory aids, and the system variables for
// tracing and program arguments. It is an ordinary PrimLibrary that is never
// loaded from a file: context 0 of every machine and entry 0 of every book's
// library table.
#pragma once

#include "oxtal_prim.h"

namespace ox {

// Row numbers of the CORE table (the code generator calls several of them).
enum CoreRow : int {
    CoreVprint = 0,
    CoreEval = 2,
    CoreCount = 3,
    CoreLoadbook = 4,
    CoreLitarray = 5,
    CoreLitarray2 = 6,
    CoreLitassoc = 7,
    CoreForeach = 8,
    CoreLock = 9,
    CoreUnlock = 10,
    CoreIsarray = 11,
    CoreIsnull = 12,
    CoreInclude = 13,
    CoreArgcount = 15,
    CoreArg = 16,
    CoreTraceout = 17,
    CoreTrace = 19,
    CoreError = 21,
    CoreLine = 22,
    CoreEnv = 23,
    CoreKeys = 25,
    CorePush = 26,
    CorePop = 27,
    CoreShift = 28,
    CoreUnshift = 29,
    CoreArrayexpand = 30,
    CoreRunGc = 31,
    CoreDumpMemObj = 32,
    CoreDumpMemStat = 33,
    CoreRowCount = 35,
};

// The CORE descriptor (static; its name index is built on first lookup).
PrimLibrary* core_descriptor();

}  // namespace ox
