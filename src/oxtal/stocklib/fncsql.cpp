// fncsql.cpp - the default library's queries over data files, directory listings and arrays.
//
// Not built yet: every routine answers status 1 (invalid argument).
#include "stocklib/fncsql.h"

namespace ox::stock {

void fn_xsql(Call& c) { fn_pending(c); }
void fn_xfetch(Call& c) { fn_pending(c); }
void fn_xclose(Call& c) { fn_pending(c); }
void fn_directory(Call& c) { fn_pending(c); }
void fn_array(Call& c) { fn_pending(c); }
void fn_fileread(Call& c) { fn_pending(c); }
void fn_fileformat(Call& c) { fn_pending(c); }
void fn_xfseek(Call& c) { fn_pending(c); }
void fn_xfposition(Call& c) { fn_pending(c); }

void query_setup(LibState*) {}
void query_teardown(LibState*) {}

}  // namespace ox::stock
