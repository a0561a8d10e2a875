// stocklib.cpp - the default primitive library "DEFAULTLIB": its descriptor,
// its table of 101 rows, and its notification handler (set-up, end of use,
// request start), including the process registration done at load time.
//
// Rows of families that are not built yet (math and statistics, charts,
// environment and process functions, cookies and HTML, queries, message logs)
// are present with their final names and kinds and answer status 1 until
// their routines arrive.
#include <cstring>
#include <new>
#include <string>

#include "oxtal_prim.h"
#include "platform/proc_registry.h"
#include "stocklib/fncstd.h"
#include "stocklib/fncstdp.h"
#include "stocklib/frame.h"
#include "stocklib/sysvars.h"

// The settings reader is exported by the interpreter program and bound by
// name when the library is loaded; a host without it simply gets no process
// registration.
#pragma weak ulvwrgst_get

namespace ox::stock {
namespace {

constexpr uint32_t kLibVersion = 16;
constexpr uint32_t kRowCount = 101;

// Function data: routine and the module it belongs to.
#define OX_FN(id, module) constexpr FuncDef def_##id{fn_##id, module};
OX_FN(length, "fncstd")
OX_FN(asc, "fncstd")
OX_FN(chr, "fncstd")
OX_FN(lower, "fncstd")
OX_FN(upper, "fncstd")
OX_FN(lpad, "fncstd")
OX_FN(rpad, "fncstd")
OX_FN(ltrim, "fncstd")
OX_FN(rtrim, "fncstd")
OX_FN(replace, "fncstd")
OX_FN(substr, "fncstd")
OX_FN(translate, "fncstd")
OX_FN(instr, "fncstd")
OX_FN(to_char, "fncstd")
OX_FN(split, "fncstd")
OX_FN(join, "fncstd")
OX_FN(open, "fncstd")
OX_FN(close, "fncstd")
OX_FN(flush, "fncstd")
OX_FN(output, "fncstd")
OX_FN(print, "fncstd")
OX_FN(printstring, "fncstd")
OX_FN(readline, "fncstd")
OX_FN(filecopy, "fncstdp")
OX_FN(filemove, "fncstdp")
OX_FN(filedelete, "fncstd")
OX_FN(file_mod_time, "fncstd")
OX_FN(makepath, "fncstd")
OX_FN(curtime, "fncstd")
OX_FN(bintime, "fncstd")
OX_FN(strdate, "fncstd")
OX_FN(strtime, "fncstd")
OX_FN(formattime, "fncstd")
OX_FN(touch, "fncstd")
#undef OX_FN

constexpr FuncDef def_pending_stdp{fn_pending, "fncstdp"};
constexpr FuncDef def_pending_mth{fn_pending, "fncmth"};
constexpr FuncDef def_pending_htm{fn_pending, "fnchtm"};
constexpr FuncDef def_pending_sql{fn_pending, "fncsql"};

constexpr uint32_t F = OX_KIND_FUNCTION;
constexpr uint32_t GET = OX_KIND_SYS_GET;
constexpr uint32_t SET = OX_KIND_SYS_SET;
constexpr uint32_t IDX = OX_KIND_INDEXED;

#define FN(name, id) {name, F, 0, call_function, reinterpret_cast<uintptr_t>(&def_##id)}
#define PENDING(name, family) {name, F, 0, call_function, reinterpret_cast<uintptr_t>(&def_pending_##family)}
#define SYSVAR(name, kinds, handler, slot) {name, kinds, 0, handler, slot}

const PrimEntry kRows[kRowCount + 1] = {
    FN("length", length),                 // 0
    FN("asc", asc),
    FN("chr", chr),
    FN("lower", lower),
    FN("upper", upper),
    FN("lpad", lpad),                     // 5
    FN("rpad", rpad),
    FN("ltrim", ltrim),
    FN("rtrim", rtrim),
    FN("replace", replace),
    FN("substr", substr),                 // 10
    FN("translate", translate),
    FN("instr", instr),
    FN("to_char", to_char),
    FN("split", split),
    FN("join", join),                     // 15
    FN("open", open),
    FN("close", close),
    FN("flush", flush),
    FN("output", output),
    FN("print", print),                   // 20
    FN("printstring", printstring),
    FN("readline", readline),
    PENDING("systemtime", stdp),
    FN("filecopy", filecopy),
    FN("filemove", filemove),             // 25
    FN("filedelete", filedelete),
    FN("file_mod_time", file_mod_time),
    FN("makepath", makepath),
    PENDING("getopt", stdp),
    PENDING("sleep", stdp),               // 30
    PENDING("system", stdp),
    PENDING("getenv", stdp),
    PENDING("setenv", stdp),
    FN("curtime", curtime),
    FN("bintime", bintime),               // 35
    FN("strdate", strdate),
    FN("strtime", strtime),
    FN("formattime", formattime),
    PENDING("log", mth),
    PENDING("log10", mth),                // 40
    PENDING("pow", mth),
    PENDING("sqrt", mth),
    PENDING("sum", mth),
    PENDING("max", mth),
    PENDING("min", mth),                  // 45
    PENDING("avg", mth),
    PENDING("stddev", mth),
    PENDING("ceil", mth),
    PENDING("floor", mth),
    PENDING("sort", mth),                 // 50
    PENDING("compute", mth),
    PENDING("percent", mth),
    PENDING("percentile", mth),
    PENDING("regression", mth),
    PENDING("regression2", mth),          // 55
    PENDING("histgram", mth),
    PENDING("histogram", mth),
    PENDING("pearson", mth),
    PENDING("pearchart", mth),
    PENDING("pareto", mth),               // 60
    PENDING("palette", mth),
    {"xsql", OX_KIND_RAW_SEMI, 0, call_function, reinterpret_cast<uintptr_t>(&def_pending_sql)},
    {nullptr, F, 0, call_function, reinterpret_cast<uintptr_t>(&def_pending_sql)},
    PENDING("xfetch", sql),
    PENDING("xclose", sql),               // 65
    PENDING("directory", sql),
    PENDING("array", sql),
    PENDING("fileread", sql),
    PENDING("fformat", sql),
    PENDING("fileformat", sql),           // 70
    PENDING("xfseek", sql),
    PENDING("xfposition", sql),
    {"html", OX_KIND_RAW_LINE, 0, call_function, reinterpret_cast<uintptr_t>(&def_pending_htm)},
    {nullptr, F, 0, call_function, reinterpret_cast<uintptr_t>(&def_pending_htm)},
    PENDING("getcookie", htm),            // 75
    PENDING("setcookie", htm),
    PENDING("con_open", sql),
    PENDING("con_refresh", sql),
    PENDING("con_get_mess", sql),
    PENDING("con_get_param", sql),        // 80
    PENDING("con_select_param", sql),
    SYSVAR("HTTP_HEADER", GET, sv_http_header, kSlotHttpHeader),
    SYSVAR(nullptr, SET, sv_http_header, kSlotHttpHeader),
    SYSVAR("YEAR", GET, sv_year, 0),
    SYSVAR("DATE", GET, sv_date, 0),      // 85
    SYSVAR("TIME", GET, sv_time, 0),
    SYSVAR("JOB", GET, sv_job, 0),
    SYSVAR("HOST", GET, sv_host, kSlotHost),
    SYSVAR("PID", GET, sv_pid, kSlotPid),
    SYSVAR("OSUSER", GET, sv_osuser, kSlotOsUser),  // 90
    SYSVAR("COOKIE", GET, sv_cookie, kSlotCookie),
    SYSVAR("CONTENTTYPE_INITFLAG", GET, sv_contenttype_initflag, kSlotContentTypeInit),
    SYSVAR("CUR_SRC_DIR", GET, sv_cur_src_dir, 0),
    SYSVAR("SOURCE", GET, sv_source, 0),
    SYSVAR("PAR_CNT", GET, sv_par_cnt, 0),  // 95
    SYSVAR("PAR", GET | IDX, sv_par, 0),
    SYSVAR("RLINE", GET | IDX, sv_rline, kSlotRline),
    PENDING("con_find_mess", sql),
    PENDING("msleep", stdp),
    FN("touch", touch),                   // 100
    {nullptr, 0, 0, nullptr, 0},
};

#undef FN
#undef PENDING
#undef SYSVAR

int on_event(LibContext* context, int event);
int on_event2(LibContext*, int) { return 0; }

PrimLibrary g_library = {
    "DEFAULTLIB", kLibVersion, OX_PRIM_INTERFACE_VERSION, kRowCount, 0, kRows,
    on_event,     on_event2,   nullptr,                   nullptr,   nullptr, 0,
};

// The settings store's key of the product, read when the installation's own
// key has no registration directory.
constexpr const char* kProductKey = "SOFTWARE\\OXTAL\\OXTAL";

void register_process(LibContext* context) {
    if (!&ulvwrgst_get) return;
    char dir[1024] = {};
    if (ulvwrgst_get(nullptr, "PSTEMP", dir, sizeof dir) != 0 &&
        ulvwrgst_get(kProductKey, "PSTEMP", dir, sizeof dir) != 0)
        return;
    dir[sizeof dir - 1] = '\0';
    if (!dir[0]) return;
    std::string error;
    if (proc_register(dir, &error) == ProcRegistration::Failed && context->log)
        context->log(context, 2, kFrameComponent, "process registration skipped (%s)", error.c_str());
}

// Set-up of a new context: private record, slots and the initial values of
// the system variables, then the named states of the families.
int set_up(LibContext* context) {
    auto* lib = new (std::nothrow) LibState;
    if (!lib) return -1;
    context->libData = lib;
    slots_create(lib);
    for (const PrimEntry* row = kRows; row->kinds != 0; ++row) {
        if (!(row->kinds & (OX_KIND_SYS_SET | OX_KIND_SYS_GET)) || !row->name) continue;
        Value* ignored = nullptr;
        row->handler(context, kSetupMode, 0, row, &ignored);
    }
    files_setup(lib);
    process_states_setup(lib);
    return 0;
}

void tear_down(LibContext* context) {
    LibState* lib = lib_state(context);
    if (!lib) return;
    files_teardown(lib);
    process_states_teardown(lib);
    slots_free(lib);
    delete lib;
    context->libData = nullptr;
}

int on_event(LibContext* context, int event) {
    if (!context) return 0;
    try {
        switch (event) {
        case OX_EVENT_CONTEXT_CREATED:
            if (context->libData) return 0;
            register_process(context);
            return set_up(context);
        case OX_EVENT_CONTEXT_ENDED:
            tear_down(context);
            return 0;
        case OX_EVENT_REQUEST_START:
            if (LibState* lib = lib_state(context)) {
                process_states_request_start(lib);
                slot_set_int(lib, kSlotContentTypeInit, 1);
            }
            return 0;
        default:
            return 0;
        }
    } catch (const std::bad_alloc&) {
        fatal_out_of_memory(context, "fncstd", __LINE__);
    }
}

}  // namespace
}  // namespace ox::stock

extern "C" __attribute__((visibility("default"))) PrimLibrary* InitSelf(void) { return &ox::stock::g_library; }
