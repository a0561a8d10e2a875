// fncstd.h - the standard functions of the default library: texts, numbered
// files and whole-file operations, times.
#pragma once

#include <string>

#include "stocklib/frame.h"

namespace ox::stock {

// Texts.
void fn_length(Call& c);
void fn_asc(Call& c);
void fn_chr(Call& c);
void fn_lower(Call& c);
void fn_upper(Call& c);
void fn_lpad(Call& c);
void fn_rpad(Call& c);
void fn_ltrim(Call& c);
void fn_rtrim(Call& c);
void fn_replace(Call& c);
void fn_substr(Call& c);
void fn_translate(Call& c);
void fn_instr(Call& c);
void fn_to_char(Call& c);
void fn_split(Call& c);
void fn_join(Call& c);
void fn_makepath(Call& c);

// The picture formatter behind to_char.
std::string format_picture(double value, std::string picture);

// Files and streams.
void fn_open(Call& c);
void fn_close(Call& c);
void fn_flush(Call& c);
void fn_output(Call& c);
void fn_print(Call& c);
void fn_printstring(Call& c);
void fn_readline(Call& c);
void fn_filecopy(Call& c);
void fn_filemove(Call& c);
void fn_filedelete(Call& c);
void fn_file_mod_time(Call& c);
void fn_touch(Call& c);

// The "!file" state: created at set-up, closed and freed at the end.
void files_setup(LibState* lib);
void files_teardown(LibState* lib);

// Times.
void fn_curtime(Call& c);
void fn_bintime(Call& c);
void fn_strdate(Call& c);
void fn_strtime(Call& c);
void fn_formattime(Call& c);

// The current local time formatted with strftime (YEAR, DATE, TIME).
std::string local_time_text(const char* format);

}  // namespace ox::stock
