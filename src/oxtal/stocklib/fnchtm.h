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

}  // namespace ox::stock
