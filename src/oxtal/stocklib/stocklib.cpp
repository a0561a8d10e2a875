// stocklib.cpp - the default primitive library "DEFAULTLIB": its descriptor,
// its table of 101 rows, and its notification handler (set-up, end of use,
// request start), including the process registration done at load time.
//
// Each family of functions lives in its own file with its own header; this
// file only binds their routines to rows.
#include <cstring>
#include <new>
#include <string>

#include "oxtal_prim.h"
#include "platform/proc_registry.h"
#include "stocklib/fncstd.h"
#include "stocklib/fnchtm.h"
#include "stocklib/fncmsg.h"
#include "stocklib/fncmth.h"
#include "stocklib/fncproc.h"
#include "stocklib/fncsql.h"
#include "stocklib/fncstdp.h"
#include "stocklib/frame.h"
#include "stocklib/sysvars.h"

// The settings reader is exported by the interpreter program and bound by
// name when the library is loaded; a host without it simply gets no process
// registration.
#pragma weak ulvwrgst_get

namespace ox::stock {
namespace {

// The library's own version, placed in the descriptor beside the interface version it was built
// against.
constexpr uint32_t kLibVersion = 16;
// Counts the real rows of kRows, which holds one more entry: a terminator whose kinds is 0. set_up
// stops on that terminator, so adding a row means raising this count too.
constexpr uint32_t kRowCount = 101;

// Function data: routine and the module it belongs to.
#define OX_FN(id, module) constexpr FuncDef def_##id{fn_##id, module};
// Each line defines a constant FuncDef named def_ plus the id, which pairs routine fn_ plus the id
// with the module name that the fatal path is given. An FN row takes the address of one of these
// as its datum, so every id an FN row uses needs a line here.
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
OX_FN(xsql, "fncsql")
OX_FN(systemtime, "fncstdp")
OX_FN(getopt, "fncstdp")
OX_FN(sleep, "fncstdp")
OX_FN(system, "fncstdp")
OX_FN(getenv, "fncstdp")
OX_FN(setenv, "fncstdp")
OX_FN(log, "fncmth")
OX_FN(log10, "fncmth")
OX_FN(pow, "fncmth")
OX_FN(sqrt, "fncmth")
OX_FN(sum, "fncmth")
OX_FN(max, "fncmth")
OX_FN(min, "fncmth")
OX_FN(avg, "fncmth")
OX_FN(stddev, "fncmth")
OX_FN(ceil, "fncmth")
OX_FN(floor, "fncmth")
OX_FN(sort, "fncmth")
OX_FN(compute, "fncmth")
OX_FN(percent, "fncmth")
OX_FN(percentile, "fncmth")
OX_FN(regression, "fncmth")
OX_FN(regression2, "fncmth")
OX_FN(histogram, "fncmth")
OX_FN(pearson, "fncmth")
OX_FN(pearchart, "fncmth")
OX_FN(pareto, "fncmth")
OX_FN(palette, "fncmth")
OX_FN(xfetch, "fncsql")
OX_FN(xclose, "fncsql")
OX_FN(directory, "fncsql")
OX_FN(array, "fncsql")
OX_FN(fileread, "fncsql")
OX_FN(fileformat, "fncsql")
OX_FN(xfseek, "fncsql")
OX_FN(xfposition, "fncsql")
OX_FN(getcookie, "fnchtm")
OX_FN(setcookie, "fnchtm")
OX_FN(con_open, "fncsql")
OX_FN(con_refresh, "fncsql")
OX_FN(con_get_mess, "fncsql")
OX_FN(con_get_param, "fncsql")
OX_FN(con_select_param, "fncsql")
OX_FN(con_find_mess, "fncsql")
OX_FN(msleep, "fncstdp")
OX_FN(html, "fnchtm")
#undef OX_FN


constexpr uint32_t F = OX_KIND_FUNCTION;
// Kind bits used by the SYSVAR rows: a read, an assignment, and a read that may take an index as
// argument 0.
constexpr uint32_t GET = OX_KIND_SYS_GET;
constexpr uint32_t SET = OX_KIND_SYS_SET;
constexpr uint32_t IDX = OX_KIND_INDEXED;

// A function row: every function shares call_function as its handler and tells it which routine to
// run through the address of its FuncDef, carried in the datum.
#define FN(name, id) {name, F, 0, call_function, reinterpret_cast<uintptr_t>(&def_##id)}
// A system variable row carries its slot number as the datum, or 0 for variables that keep nothing
// in a slot.
#define SYSVAR(name, kinds, handler, slot) {name, kinds, 0, handler, slot}

// Some rows have no name and sit right after a named row that uses the same handler and datum:
// xsql and html, and the assignment form of HTTP_HEADER. set_up skips nameless rows, so
// HTTP_HEADER's set-up runs once. The pairs histgram/histogram and fformat/fileformat are two
// names bound to the same routine.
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
    FN("systemtime", systemtime),
    FN("filecopy", filecopy),
    FN("filemove", filemove),             // 25
    FN("filedelete", filedelete),
    FN("file_mod_time", file_mod_time),
    FN("makepath", makepath),
    FN("getopt", getopt),
    FN("sleep", sleep),               // 30
    FN("system", system),
    FN("getenv", getenv),
    FN("setenv", setenv),
    FN("curtime", curtime),
    FN("bintime", bintime),               // 35
    FN("strdate", strdate),
    FN("strtime", strtime),
    FN("formattime", formattime),
    FN("log", log),
    FN("log10", log10),                // 40
    FN("pow", pow),
    FN("sqrt", sqrt),
    FN("sum", sum),
    FN("max", max),
    FN("min", min),                  // 45
    FN("avg", avg),
    FN("stddev", stddev),
    FN("ceil", ceil),
    FN("floor", floor),
    FN("sort", sort),                 // 50
    FN("compute", compute),
    FN("percent", percent),
    FN("percentile", percentile),
    FN("regression", regression),
    FN("regression2", regression2),          // 55
    FN("histgram", histogram),
    FN("histogram", histogram),
    FN("pearson", pearson),
    FN("pearchart", pearchart),
    FN("pareto", pareto),               // 60
    FN("palette", palette),
    {"xsql", OX_KIND_RAW_SEMI, 0, call_function, reinterpret_cast<uintptr_t>(&def_xsql)},
    FN(nullptr, xsql),
    FN("xfetch", xfetch),
    FN("xclose", xclose),               // 65
    FN("directory", directory),
    FN("array", array),
    FN("fileread", fileread),
    FN("fformat", fileformat),
    FN("fileformat", fileformat),           // 70
    FN("xfseek", xfseek),
    FN("xfposition", xfposition),
    {"html", OX_KIND_RAW_LINE, 0, call_function, reinterpret_cast<uintptr_t>(&def_html)},
    FN(nullptr, html),
    FN("getcookie", getcookie),            // 75
    FN("setcookie", setcookie),
    FN("con_open", con_open),
    FN("con_refresh", con_refresh),
    FN("con_get_mess", con_get_mess),
    FN("con_get_param", con_get_param),        // 80
    FN("con_select_param", con_select_param),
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
    FN("con_find_mess", con_find_mess),
    FN("msleep", msleep),
    FN("touch", touch),                   // 100
    {nullptr, 0, 0, nullptr, 0},
};

#undef FN
#undef SYSVAR

// Declared here because g_library below refers to it before its definition.
int on_event(LibContext* context, int event);
// The second notification handler: it ignores both arguments and returns 0 for every event.
int on_event2(LibContext*, int) { return 0; }

// The descriptor InitSelf hands out: name, versions, row count, rows and the two handlers. Every
// remaining field is null or 0.
PrimLibrary g_library = {
    "DEFAULTLIB", kLibVersion, OX_PRIM_INTERFACE_VERSION, kRowCount, 0, kRows,
    on_event,     on_event2,   nullptr,                   nullptr,   nullptr, 0,
};

// The settings store's key of the product, read when the installation's own
// key has no registration directory.
constexpr const char* kProductKey = "SOFTWARE\\OXTAL\\OXTAL";

// Looks for the PSTEMP setting, first under the installation's own key (null), then under the
// product key. A nonzero result from the reader means not found, and when both lookups fail the
// function returns quietly. Only a failed registration is logged, and only when the context has a
// log function.
void register_process(LibContext* context) {
    // Because the reader is a weak symbol, its address is null when the host does not export it,
    // and calling it then would jump to null.
    if (!&ulvwrgst_get) return;
    char dir[1024] = {};
    if (ulvwrgst_get(nullptr, "PSTEMP", dir, sizeof dir) != 0 &&
        ulvwrgst_get(kProductKey, "PSTEMP", dir, sizeof dir) != 0)
        return;
    // Forces termination in case the reader filled the whole buffer with no terminator.
    dir[sizeof dir - 1] = '\0';
    // A setting that exists but is empty also means no registration.
    if (!dir[0]) return;
    std::string error;
    if (proc_register(dir, &error) == ProcRegistration::Failed && context->log)
        context->log(context, 2, kFrameComponent, "process registration skipped (%s)", error.c_str());
}

// Set-up of a new context: private record, slots and the initial values of
// the system variables, then the named states of the families.
int set_up(LibContext* context) {
    // Uses nothrow new, so a failed allocation here returns -1 to the interpreter instead of
    // reaching the fatal path in on_event.
    auto* lib = new (std::nothrow) LibState;
    if (!lib) return -1;
    // Stored before the handlers run, because every handler finds its state through
    // lib_state(context).
    context->libData = lib;
    // The slot table must exist before the set-up calls below, since they write their initial
    // values into it.
    slots_create(lib);
    // Calls each named system variable row once with kSetupMode and ignores the result. Function
    // rows carry neither system kind bit and are skipped. The walk stops at the terminator row.
    for (const PrimEntry* row = kRows; row->kinds != 0; ++row) {
        if (!(row->kinds & (OX_KIND_SYS_SET | OX_KIND_SYS_GET)) || !row->name) continue;
        Value* ignored = nullptr;
        row->handler(context, kSetupMode, 0, row, &ignored);
    }
    // The families' named states are set up after the system variables.
    files_setup(lib);
    process_states_setup(lib);
    html_setup(lib);
    query_setup(lib);
    return 0;
}

// A context without state, or one already torn down, is left alone. Slots are freed after the
// families, and libData is cleared last so that a later event finds no state.
void tear_down(LibContext* context) {
    LibState* lib = lib_state(context);
    if (!lib) return;
    files_teardown(lib);
    process_states_teardown(lib);
    html_teardown(lib);
    query_teardown(lib);
    slots_free(lib);
    delete lib;
    context->libData = nullptr;
}

int on_event(LibContext* context, int event) {
    if (!context) return 0;
    try {
        switch (event) {
        case OX_EVENT_CONTEXT_CREATED:
            // A second CONTEXT_CREATED on a context that already has state returns 0 and does not
            // register the process or set the context up again.
            if (context->libData) return 0;
            register_process(context);
            // Process registration runs before set_up for each context being set up; set_up's -1
            // on failure goes back to the interpreter.
            return set_up(context);
        case OX_EVENT_CONTEXT_ENDED:
            tear_down(context);
            return 0;
        case OX_EVENT_REQUEST_START:
            // Each request resets the process states and sets the content-type flag to 1, which
            // set-up left at 0. Without state, nothing is done.
            if (LibState* lib = lib_state(context)) {
                process_states_request_start(lib);
                slot_set_int(lib, kSlotContentTypeInit, 1);
            }
            return 0;
        case OX_EVENT_REQUEST_END:
            html_request_end(context);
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

// Exported with C linkage and default visibility so the loader can find it by name. Every call
// returns the same static descriptor.
extern "C" __attribute__((visibility("default"))) PrimLibrary* InitSelf(void) { return &ox::stock::g_library; }
