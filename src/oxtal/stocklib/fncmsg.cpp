// fncmsg.cpp - the default library's message log browsing.
//
// Not built yet: every routine answers status 1 (invalid argument).
#include "stocklib/fncmsg.h"

namespace ox::stock {

void fn_con_open(Call& c) { fn_pending(c); }
void fn_con_refresh(Call& c) { fn_pending(c); }
void fn_con_get_mess(Call& c) { fn_pending(c); }
void fn_con_get_param(Call& c) { fn_pending(c); }
void fn_con_select_param(Call& c) { fn_pending(c); }
void fn_con_find_mess(Call& c) { fn_pending(c); }

}  // namespace ox::stock
