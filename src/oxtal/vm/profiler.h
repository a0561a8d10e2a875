// profiler.h - time per function while a run is under way.
//
// The profiler measures exclusive time: at every switch point (run start,
// calls, returns, primitive calls) the time since the previous switch is
// charged to the entry that was running, and the named entry becomes the
// running one. Entries are keyed by label: "book:function" for user code,
// "book:function:SYSTEM_primitive" for a primitive called from it. Times are
// kept in units of 0.1 ms.
#pragma once

#include <cstdint>
#include <string>

namespace ox {

struct Book;
struct FunctionRecord;
struct Profiler;

// A new profiler that will write its report to `file_name`.
Profiler* profiler_open(const char* file_name);
// Charges the time since the last switch to the running entry and makes the
// entry `label` (created when new) the running one, counting a call when
// count_call is set.
void profiler_switch(Profiler* p, const char* label, bool count_call);
// Writes the report (entries sorted by label) and frees the profiler. A file
// that cannot be created is skipped silently.
void profiler_report(Profiler* p);

// Calls and time recorded for a label so far (tests); false when absent.
bool profiler_entry(const Profiler* p, const char* label, int32_t* calls, int64_t* tenths_ms);

// "book:function" for code of `record` running in `book`.
std::string profile_label(const Book* book, const FunctionRecord* record);

}  // namespace ox
