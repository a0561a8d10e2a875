// sysvars.h - the fifteen system variables of the default library.
//
// Each handler is called by the interpreter with kinds 0x20 for a read (plus
// 0x80 for the indexed PAR and RLINE, whose index, when given, is argument 0)
// and 0x10 for an assignment (HTTP_HEADER only). The library itself calls
// every handler once at set-up with kSetupMode, which stores the variable's
// initial value in its slot.
#pragma once

#include "stocklib/frame.h"

namespace ox::stock {

constexpr uint64_t kSetupMode = 256;

// HTTP_HEADER's text at set-up and again after the header has been sent.
constexpr const char* kDefaultHttpHeader = "Content-type:text/html\n";

int sv_http_header(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_year(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_date(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_time(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_job(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_host(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_pid(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_osuser(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_cookie(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_contenttype_initflag(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_cur_src_dir(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_source(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_par_cnt(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_par(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);
int sv_rline(LibContext* c, uint64_t kinds, int argc, const PrimEntry* row, Value** result);

// Creates the slot table (before the set-up calls) and frees it with the
// texts and lines it holds.
void slots_create(LibState* lib);
void slots_free(LibState* lib);

// RLINE's list: empties it and makes room for at least capacity entries.
void string_list_reset(StringList* list, int capacity);

}  // namespace ox::stock
