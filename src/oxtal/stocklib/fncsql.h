// fncsql.h - the default library's queries over data files, directory listings and arrays.
#pragma once

#include "stocklib/frame.h"

namespace ox::stock {

void fn_xsql(Call& c);
void fn_xfetch(Call& c);
void fn_xclose(Call& c);
void fn_directory(Call& c);
void fn_array(Call& c);
void fn_fileread(Call& c);
void fn_fileformat(Call& c);
void fn_xfseek(Call& c);
void fn_xfposition(Call& c);

// The "!xsql" and "!fformat" states: created at set-up, freed at the end.
void query_setup(LibState* lib);
void query_teardown(LibState* lib);

}  // namespace ox::stock
