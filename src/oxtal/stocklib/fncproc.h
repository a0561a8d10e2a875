// fncproc.h - the default library's environment and process functions: clocks, option scanning, sleeping, commands, environment variables.
#pragma once

#include "stocklib/frame.h"

namespace ox::stock {

void fn_systemtime(Call& c);
void fn_getopt(Call& c);
void fn_sleep(Call& c);
void fn_system(Call& c);
void fn_getenv(Call& c);
void fn_setenv(Call& c);
void fn_msleep(Call& c);

}  // namespace ox::stock
