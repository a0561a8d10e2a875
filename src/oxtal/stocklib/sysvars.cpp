// sysvars.cpp - the system variables of the default library.
#include "stocklib/sysvars.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "stocklib/fncstd.h"
#include "stocklib/fncstdp.h"

namespace ox::stock {

namespace {

using SysRoutine = Value* (*)(LibContext* c, LibState* lib, uint64_t kinds, int argc);

// The common body of every sv_ handler. The result is cleared first, so a routine that returns
// nothing leaves a null result, and std::bad_alloc becomes the fatal exit. Whenever it returns,
// the status is 0.
int run_sysvar(SysRoutine routine, LibContext* c, uint64_t kinds, int argc, Value** result) {
    *result = nullptr;
    try {
        *result = routine(c, lib_state(c), kinds, argc);
    } catch (const std::bad_alloc&) {
        fatal_out_of_memory(c, "fncstd", __LINE__);
    }
    return 0;
}

// Turns a null from the value operations into std::bad_alloc, so that lack of memory reaches
// run_sysvar's fatal path.
Value* new_value(LibContext* c) {
    Value* v = c->valueOps->new_value();
    if (!v) throw std::bad_alloc();
    return v;
}

Value* text_value(LibContext* c, const char* text) {
    Value* v = new_value(c);
    c->valueOps->set_string(v, text);
    return v;
}

Value* int_value(LibContext* c, int n) {
    Value* v = new_value(c);
    c->valueOps->set_int(v, n);
    return v;
}

// Builds an array of count texts in which null entries become empty texts. An element that
// array_get does not return is skipped. With count 0 the result is an empty array.
Value* text_array(LibContext* c, const char* const* texts, int count) {
    Value* v = new_value(c);
    c->valueOps->make_array(v, count);
    for (int i = 0; i < count; ++i)
        if (Value* e = c->valueOps->array_get(v, i)) c->valueOps->set_string(e, texts[i] ? texts[i] : "");
    return v;
}

// Whole list, or the element named by argument 0 (none when out of range).
Value* read_indexed(LibContext* c, int argc, const char* const* texts, int count) {
    if (argc < 1) return text_array(c, texts, count);
    Value* index = c->get_arg(c, 0);
    if (!index) return nullptr;
    int i = c->valueOps->to_int(index);
    if (i < 0 || i >= count) return nullptr;
    return text_value(c, texts[i] ? texts[i] : "");
}

// Set-up must match kSetupMode exactly; a value that merely has bit 256 set among other bits
// counts as an ordinary access.
bool is_setup(uint64_t kinds) { return kinds == kSetupMode; }

// The file part of a path: after the last "/" or "\".
std::string_view file_part(std::string_view path) {
    // Example: "a/b\\c.ox" yields "c.ox". A path with no separator comes back whole.
    size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

Value* http_header(LibContext* c, LibState* lib, uint64_t kinds, int argc) {
    if (is_setup(kinds)) {
        slot_set_text(lib, kSlotHttpHeader, kDefaultHttpHeader);
        return nullptr;
    }
    // An assignment copies the argument's text into the slot and returns a copy of the assigned
    // value. With no argument, the result is nil and the slot is not changed.
    if (kinds & OX_KIND_SYS_SET) {
        Value* result = new_value(c);
        Value* src = argc > 0 ? c->get_arg(c, 0) : nullptr;
        if (!src) return result;
        char* text = c->valueOps->to_new_string(src);
        // The temporary text is freed before the exception is rethrown, so a failure inside
        // slot_set_text does not leak it. slot_set_text stores its own copy, which is why the text
        // can be freed right after.
        try {
            slot_set_text(lib, kSlotHttpHeader, text ? text : "");
        } catch (...) {
            c->valueOps->free_text(text);
            throw;
        }
        c->valueOps->free_text(text);
        c->valueOps->assign(result, src);
        return result;
    }
    Value* v = new_value(c);
    // If the slot is empty, the read gives a nil value rather than an empty text.
    if (const char* text = slot_text(lib, kSlotHttpHeader)) c->valueOps->set_string(v, text);
    return v;
}

Value* cookie(LibContext* c, LibState* lib, uint64_t kinds, int) {
    if (is_setup(kinds)) {
        slot_set_text(lib, kSlotCookie, "");
        return nullptr;
    }
    const char* text = slot_text(lib, kSlotCookie);
    // A null cookie slot gives no value at all, where HOST and OSUSER give an empty text.
    return text ? text_value(c, text) : nullptr;
}

Value* contenttype_initflag(LibContext* c, LibState* lib, uint64_t kinds, int) {
    if (is_setup(kinds)) {
        slot_set_int(lib, kSlotContentTypeInit, 0);
        return nullptr;
    }
    return int_value(c, static_cast<int>(slot_int(lib, kSlotContentTypeInit)));
}

// The first set-up creates the list; a later set-up reuses it. Either way the list is emptied with
// room for one line.
Value* rline(LibContext* c, LibState* lib, uint64_t kinds, int argc) {
    if (is_setup(kinds)) {
        if (!lib || !lib->slots) return nullptr;
        StringList* list = slot_list(lib, kSlotRline);
        if (!list) {
            list = new StringList;
            lib->slots->words[kSlotRline] = reinterpret_cast<uintptr_t>(list);
        }
        string_list_reset(list, 1);
        return nullptr;
    }
    StringList* list = slot_list(lib, kSlotRline);
    // If there is no list, a whole read gives an empty array and an indexed read gives no value.
    if (!list) return argc < 1 ? text_array(c, nullptr, 0) : nullptr;
    return read_indexed(c, argc, list->strings, list->count);
}

// Nothing is stored at set-up; each read formats the local time at that moment with the given
// strftime format.
Value* time_text(LibContext* c, uint64_t kinds, const char* format) {
    if (is_setup(kinds)) return nullptr;
    return text_value(c, local_time_text(format).c_str());
}

Value* year(LibContext* c, LibState*, uint64_t kinds, int) { return time_text(c, kinds, "%Y"); }
Value* date(LibContext* c, LibState*, uint64_t kinds, int) { return time_text(c, kinds, "%m/%d"); }
Value* time_of_day(LibContext* c, LibState*, uint64_t kinds, int) { return time_text(c, kinds, "%X"); }

// The file part of the source path without the text from its last dot on. For example,
// "dir/report.v1.ox" gives "report.v1", and a name with no dot is kept whole. Without a path there
// is no value.
Value* job(LibContext* c, LibState*, uint64_t kinds, int) {
    const char* path = is_setup(kinds) || !c->source_path ? nullptr : c->source_path(c);
    if (!path) return nullptr;
    std::string name(file_part(path));
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return text_value(c, name.c_str());
}

Value* source(LibContext* c, LibState*, uint64_t kinds, int) {
    const char* path = is_setup(kinds) || !c->source_path ? nullptr : c->source_path(c);
    if (!path) return nullptr;
    return text_value(c, std::string(file_part(path)).c_str());
}

// The directory part, trailing separator included: "a/b/c.ox" gives "a/b/". If there is no
// separator or no path, the result is an empty text, never null.
Value* cur_src_dir(LibContext* c, LibState*, uint64_t kinds, int) {
    if (is_setup(kinds)) return nullptr;
    const char* path = c->source_path ? c->source_path(c) : nullptr;
    std::string_view p = path ? path : "";
    size_t sep = p.find_last_of("/\\");
    std::string dir(sep == std::string_view::npos ? std::string_view() : p.substr(0, sep + 1));
    return text_value(c, dir.c_str());
}

// The host name is looked up once at set-up; later reads return the stored copy, or an empty text
// if the slot is empty.
Value* host(LibContext* c, LibState* lib, uint64_t kinds, int) {
    if (is_setup(kinds)) {
        slot_set_text(lib, kSlotHost, host_name().c_str());
        return nullptr;
    }
    const char* text = slot_text(lib, kSlotHost);
    return text_value(c, text ? text : "");
}

Value* osuser(LibContext* c, LibState* lib, uint64_t kinds, int) {
    if (is_setup(kinds)) {
        slot_set_text(lib, kSlotOsUser, user_name().c_str());
        return nullptr;
    }
    const char* text = slot_text(lib, kSlotOsUser);
    return text_value(c, text ? text : "");
}

// Nothing is stored at set-up; every read writes the current process id into the slot and returns
// it.
Value* pid(LibContext* c, LibState* lib, uint64_t kinds, int) {
    if (is_setup(kinds)) return nullptr;
    slot_set_int(lib, kSlotPid, getpid());
    return int_value(c, static_cast<int>(getpid()));
}

// count ends up 0 when there is no callback, when the list is null or when the reported count is
// negative. A null list therefore always comes with count 0, which read_indexed's range check
// never indexes.
const char* const* program_args(LibContext* c, int* count) {
    *count = 0;
    const char* const* args = c->get_program_args ? c->get_program_args(c, count) : nullptr;
    if (!args || *count < 0) *count = 0;
    return args;
}

Value* par_cnt(LibContext* c, LibState*, uint64_t kinds, int) {
    if (is_setup(kinds)) return nullptr;
    int count;
    program_args(c, &count);
    return int_value(c, count);
}

Value* par(LibContext* c, LibState*, uint64_t kinds, int argc) {
    if (is_setup(kinds)) return nullptr;
    int count;
    const char* const* args = program_args(c, &count);
    return read_indexed(c, argc, args, count);
}

}  // namespace

// Frees every string the list owns and sets count to 0. The array grows only when more room is
// asked for or none exists yet, and it never shrinks. If realloc fails, the old array is kept and
// std::bad_alloc is thrown.
void string_list_reset(StringList* list, int capacity) {
    for (int i = 0; i < list->count; ++i) std::free(list->strings[i]);
    list->count = 0;
    if (capacity > list->capacity || !list->strings) {
        auto** grown = static_cast<char**>(std::realloc(list->strings, sizeof(char*) * capacity));
        if (!grown) throw std::bad_alloc();
        list->strings = grown;
        list->capacity = capacity;
    }
}

void slots_create(LibState* lib) {
    if (!lib->slots) lib->slots = new SlotTable;
}

// Frees the four text slots and the RLINE list along with its lines. The integer slots, PID and
// the content-type flag, hold no memory.
void slots_free(LibState* lib) {
    if (!lib->slots) return;
    for (Slot s : {kSlotHost, kSlotOsUser, kSlotCookie, kSlotHttpHeader})
        std::free(reinterpret_cast<char*>(lib->slots->words[s]));
    if (StringList* list = slot_list(lib, kSlotRline)) {
        for (int i = 0; i < list->count; ++i) std::free(list->strings[i]);
        std::free(list->strings);
        delete list;
    }
    delete lib->slots;
    lib->slots = nullptr;
}

// Defines each exported handler with the row handler's signature. The row is ignored and the call
// goes to run_sysvar with the matching routine.
#define OX_SYSVAR(handler, routine)                                                           \
    int handler(LibContext* c, uint64_t kinds, int argc, const PrimEntry*, Value** result) { \
        return run_sysvar(routine, c, kinds, argc, result);                                   \
    }

OX_SYSVAR(sv_http_header, http_header)
OX_SYSVAR(sv_year, year)
OX_SYSVAR(sv_date, date)
OX_SYSVAR(sv_time, time_of_day)
OX_SYSVAR(sv_job, job)
OX_SYSVAR(sv_host, host)
OX_SYSVAR(sv_pid, pid)
OX_SYSVAR(sv_osuser, osuser)
OX_SYSVAR(sv_cookie, cookie)
OX_SYSVAR(sv_contenttype_initflag, contenttype_initflag)
OX_SYSVAR(sv_cur_src_dir, cur_src_dir)
OX_SYSVAR(sv_source, source)
OX_SYSVAR(sv_par_cnt, par_cnt)
OX_SYSVAR(sv_par, par)
OX_SYSVAR(sv_rline, rline)

#undef OX_SYSVAR

}  // namespace ox::stock
