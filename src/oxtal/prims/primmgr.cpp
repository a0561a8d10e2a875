// primmgr.cpp - library loading, binding, name lookup and calls.
#include "prims/primmgr.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "books/book.h"
#include "books/library_hooks.h"
#include "books/name_index.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "objmem/alloc.h"
#include "platform/dynlib.h"
#include "prims/context.h"
#include "prims/core.h"
#include "vm/profiler.h"
#include "vm/vm.h"

namespace ox {

namespace {

const char* const kComponent = "PrimitivManager";

// Why a directory of the search path did not give the library.
enum DirStatus { DirNone = 0, DirTooLong = 1, DirBadVersion = 2, DirLoadFailed = 3 };

struct DirReport {
    int status = DirNone;
    std::string message;
};

// The stand-in for a default library that could not be loaded: no rows and no
// notification handler, so it cannot be bound to a machine.
const PrimEntry kNoPrimitives[] = {{nullptr, 0, 0, nullptr, 0}};
PrimLibrary g_fallback_default = {
    "DEFAULT", 0, OX_PRIM_INTERFACE_VERSION, 0, 0, kNoPrimitives,
    nullptr, nullptr, nullptr, nullptr, nullptr, 0,
};

PrimLibrary* g_default = nullptr;

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Writes the reasons of a failed search to standard error, one line per
// directory that was tried.
void report_failure(const std::vector<std::string>& dirs, const std::vector<DirReport>& reports,
                    const char* file_name) {
    for (size_t i = 0; i < reports.size(); ++i) {
        const char* dir = dirs[i].c_str();
        switch (reports[i].status) {
        case DirTooLong:
            std::fprintf(stderr, "primitive pathname too long. (\"%s/%s\")\n", dir, file_name);
            break;
        case DirBadVersion:
            std::fprintf(stderr, "primitive interface version incorrect. (\"%s/%s\")\n", dir, file_name);
            break;
        case DirLoadFailed:
            std::fprintf(stderr, "loading primitive library failed. (\"%s/%s\")\n\t%s\n", dir, file_name,
                         reports[i].message.c_str());
            break;
        default:
            break;
        }
    }
    std::fflush(stderr);
}

// What the interpreter hangs on a descriptor's nameIndex slot: the caseless
// name -> row index and the number of rows the library really has (those
// before its terminating row, never more than it declares).
struct PrimIndex {
    NameIndex* names;
    int rows;
};

PrimIndex* prim_index(PrimLibrary* lib) {
    if (lib->nameIndex) return static_cast<PrimIndex*>(lib->nameIndex);
    auto* pi = static_cast<PrimIndex*>(xmalloc(sizeof(PrimIndex)));
    pi->rows = 0;
    if (lib->primitives) {
        while (uint32_t(pi->rows) < lib->primitiveCount && lib->primitives[pi->rows].kinds != 0) ++pi->rows;
    }
    // Keys are the library's own static names. The index keeps the first
    // position of a repeated name, and the later row must win: add backwards.
    pi->names = name_index_new(pi->rows);
    for (int r = pi->rows - 1; r >= 0; --r) {
        if (lib->primitives[r].name) name_index_add(pi->names, lib->primitives[r].name, r);
    }
    lib->nameIndex = pi;
    return pi;
}

int row_limit(PrimLibrary* lib) { return prim_index(lib)->rows; }

int find_row(PrimLibrary* lib, const char* name) {
    return name ? name_index_find(prim_index(lib)->names, name) : -1;
}

int hook_bind(void* vm, PrimLibrary* lib, int32_t* number) {
    int n = -1;
    int status = bind_library(static_cast<VM*>(vm), lib, &n);
    if (number) *number = n;
    return status;
}

}  // namespace

void install_library_hooks() {
    LibraryHooks hooks;
    hooks.core_library = core_library;
    hooks.default_library = default_library;
    hooks.find_library = find_library;
    hooks.lookup_primitive = find_primitive;
    hooks.bind_library = hook_bind;
    set_library_hooks(&hooks);
}

// --- loading -------------------------------------------------------------------------

PrimLibrary* load_library(const char* file_name) {
    if (!file_name || !*file_name) return nullptr;
    const std::vector<std::string>& dirs = library_search_path();
    std::vector<DirReport> reports;
    size_t name_len = std::strlen(file_name);
    PrimLibrary* found = nullptr;
    for (const std::string& dir : dirs) {
        if (dir.empty()) break;  // an empty entry ends the path
        reports.emplace_back();
        DirReport& report = reports.back();
        if (dir.size() + name_len + 1 >= kLibraryPathMax) {
            report.status = DirTooLong;
            continue;
        }
        std::string path = dir + "/" + file_name;
        std::string why;
        void* module = dynlib_open(path.c_str(), &why);
        auto init = reinterpret_cast<PrimInitSelf>(dynlib_symbol(module, "InitSelf"));
        if (!init) {
            report.status = DirLoadFailed;
            // A file that is simply not there needs no explanation; one that
            // exists but does not load gets the loader's reason.
            if (module) report.message = "no InitSelf entry point";
            else if (file_exists(path)) report.message = why;
            continue;
        }
        found = init();
        if (found) {
            found->module = module;
            if (found->interfaceVersion != OX_PRIM_INTERFACE_VERSION) {
                report.status = DirBadVersion;
                found = nullptr;
            }
            break;
        }
    }
    if (!found) report_failure(dirs, reports, file_name);
    return found;
}

PrimLibrary* core_library() { return core_descriptor(); }

PrimLibrary* default_library() { return g_default ? g_default : &g_fallback_default; }

int load_default_library() {
    install_library_hooks();
    if (!g_default) {
        g_default = load_library("stocklib.olb");
        if (!g_default) g_default = &g_fallback_default;
    }
    PrimLibrary* core = core_descriptor();
    core->module = nullptr;
    core->next = g_default;
    return g_default == &g_fallback_default ? -1 : 0;
}

PrimLibrary* find_library(const char* name) {
    if (!name) return nullptr;
    for (PrimLibrary* lib = core_descriptor(); lib; lib = lib->next) {
        if (lib->name && std::strcmp(lib->name, name) == 0) return lib;
    }
    return load_library(name);
}

// --- contexts --------------------------------------------------------------------

int bind_library(VM* vm, PrimLibrary* lib, int* context_number) {
    for (size_t i = 0; i < vm->libraries.size(); ++i) {
        if (vm->libraries[i]->library == lib) {
            if (context_number) *context_number = int(i);
            return 0;
        }
    }
    // A library without a notification handler can never be bound; it is
    // not added, so it cannot pass for bound on a later request.
    if (!lib || !lib->onEvent) return -1;
    LibContext* context = new_lib_context(vm, lib);
    vm->libraries.push_back(context);
    if (context_number) *context_number = int(vm->libraries.size() - 1);
    return lib->onEvent(context, OX_EVENT_CONTEXT_CREATED);
}

int create_standard_contexts(VM* vm) {
    int number = -1;
    if (bind_library(vm, core_descriptor(), &number) != 0 || number != 0) return -1;
    if (bind_library(vm, default_library(), &number) != 0 || number != 1) return -1;
    return 0;
}

static void notify(VM* vm, int event) {
    for (size_t i = 0; i < 2 && i < vm->libraries.size(); ++i) {
        LibContext* c = vm->libraries[i];
        if (c->library && c->library->onEvent) c->library->onEvent(c, event);
    }
}

void notify_request_start(VM* vm) { notify(vm, OX_EVENT_REQUEST_START); }
void notify_request_end(VM* vm) { notify(vm, OX_EVENT_REQUEST_END); }

// --- names -------------------------------------------------------------------------------

int find_primitive(PrimLibrary* lib, const char* name, uint32_t mask) {
    if (!lib) lib = core_descriptor();
    int row = find_row(lib, name);
    if (row < 0) return -1;
    const PrimEntry* rows = lib->primitives;
    if (rows[row].kinds & mask) return row;
    // The name's second form ("vprint" called as a function, a system
    // variable assigned): its own row, so the handler sees its kinds.
    if (row + 1 < row_limit(lib) && !rows[row + 1].name && (rows[row + 1].kinds & mask)) return row + 1;
    return -1;
}

int lookup_primitive(PrimLibrary* lib, const char* name, uint32_t mask) {
    if (!lib) lib = core_descriptor();
    int row = find_primitive(lib, name, mask);
    if (row < 0) log_write(kComponent, "no such primitive (%s)\n", name ? name : "(null)");
    return row;
}

uint32_t lookup_primitive_forms(PrimLibrary* lib, const char* name, int* row, int* second) {
    if (!lib) lib = core_descriptor();
    int r = find_row(lib, name);
    if (row) *row = r;
    if (second) *second = -1;
    if (r < 0) return 0;
    const PrimEntry* rows = lib->primitives;
    uint32_t kinds = rows[r].kinds;
    if (r + 1 < row_limit(lib) && rows[r + 1].name == nullptr) {
        if (second) *second = r + 1;
        kinds |= rows[r + 1].kinds;
    }
    return kinds;
}

const char* primitive_name(PrimLibrary* lib, int row) {
    if (!lib) lib = core_descriptor();
    if (row < 0 || row >= row_limit(lib)) return nullptr;
    while (row > 0 && !lib->primitives[row].name) --row;
    return lib->primitives[row].name;
}

// --- calls ---------------------------------------------------------------------------------

int call_primitive(VM* vm, int context, int row, int argc, Value** result) {
    if (context < 0 || size_t(context) >= vm->libraries.size()) {
        if (trace_level() >= 1) log_write(kComponent, "specified library is invalid (%d)", context);
        return -1;
    }
    LibContext* ctx = vm->libraries[size_t(context)];
    PrimLibrary* lib = ctx->library;
    // Rows past the terminator (or without a handler) are refused like rows
    // past primitiveCount: calling them would jump to nothing.
    if (row < 0 || row >= row_limit(lib) || !lib->primitives[row].handler) {
        if (trace_level() >= 1) log_write(kComponent, "specified primitive is invalid (%d)", row);
        return -1;
    }
    const PrimEntry* called = &lib->primitives[row];
    int named_row = row;
    while (named_row > 0 && !lib->primitives[named_row].name) --named_row;
    const PrimEntry* named = &lib->primitives[named_row];
    const char* pname = named->name ? named->name : "(null)";

    // The profiler charges the call to "book:function:SYSTEM_name" and is
    // detached meanwhile, so code the primitive runs is charged to it too.
    Profiler* profiler = vm->profiler;
    std::string caller_label;
    if (profiler) {
        caller_label = profile_label(vm->book, frame_record(frame_caller(vm->fp)));
        profiler_switch(profiler, (caller_label + ":SYSTEM_" + pname).c_str(), true);
        vm->profiler = nullptr;
    }
    if (trace_level() >= 6) log_write(kComponent, "Calling system function (%s)", pname);
    int status = called->handler(ctx, called->kinds, argc, named, result);
    if (trace_level() >= 6) log_write(kComponent, "Finished system function (%s)", pname);
    if (profiler) {
        vm->profiler = profiler;
        profiler_switch(profiler, caller_label.c_str(), false);
    }
    return status;
}

int call_book_primitive(VM* vm, Book* book, LibraryEntry* entry, int row, int argc, Value** result) {
    (void)book;
    if (entry->context < 0) {
        int number = -1;
        int status = entry->library ? bind_library(vm, entry->library, &number) : -1;
        if (status != 0) {
            *result = nullptr;
            return status;
        }
        entry->context = number;
    }
    return call_primitive(vm, entry->context, row, argc, result);
}

}  // namespace ox
