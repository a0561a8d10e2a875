// fncmsg.h - the default library's message log browsing.
#pragma once

#include "stocklib/frame.h"

namespace ox::stock {

void fn_con_open(Call& c);
void fn_con_refresh(Call& c);
void fn_con_get_mess(Call& c);
void fn_con_get_param(Call& c);
void fn_con_select_param(Call& c);
void fn_con_find_mess(Call& c);

// Forgets every open message log (the table is the process's; handles given
// out before are no longer valid).
void msglogs_reset();

}  // namespace ox::stock
