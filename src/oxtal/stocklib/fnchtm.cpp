// fnchtm.cpp - the default library's HTML output and cookies.
//
// Not built yet: every routine answers status 1 (invalid argument).
#include "stocklib/fnchtm.h"

namespace ox::stock {

void fn_html(Call& c) { fn_pending(c); }
void fn_getcookie(Call& c) { fn_pending(c); }
void fn_setcookie(Call& c) { fn_pending(c); }

void html_setup(LibState*) {}
void html_teardown(LibState*) {}

}  // namespace ox::stock
