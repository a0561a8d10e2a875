// fncproc.cpp - the default library's environment and process functions: clocks, option scanning, sleeping, commands, environment variables.
//
// Not built yet: every routine answers status 1 (invalid argument).
#include "stocklib/fncproc.h"

namespace ox::stock {

void fn_systemtime(Call& c) { fn_pending(c); }
void fn_getopt(Call& c) { fn_pending(c); }
void fn_sleep(Call& c) { fn_pending(c); }
void fn_system(Call& c) { fn_pending(c); }
void fn_getenv(Call& c) { fn_pending(c); }
void fn_setenv(Call& c) { fn_pending(c); }
void fn_msleep(Call& c) { fn_pending(c); }

}  // namespace ox::stock
