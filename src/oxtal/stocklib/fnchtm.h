// fnchtm.h - the default library's HTML output and cookies.
#pragma once

#include "stocklib/frame.h"

namespace ox::stock {

void fn_html(Call& c);
void fn_getcookie(Call& c);
void fn_setcookie(Call& c);

// The "!html" state: created at set-up, freed at the end.
void html_setup(LibState* lib);
void html_teardown(LibState* lib);
// End of a request: sends the header an empty output asked for, when
// nothing has sent it since.
void html_request_end(LibContext* context);

}  // namespace ox::stock
