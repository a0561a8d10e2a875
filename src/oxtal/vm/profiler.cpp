// profiler.cpp - exclusive time per function and the "profile.txt" report.
#include "vm/profiler.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "books/book.h"
#include "vm/vm.h"

namespace ox {

// Entry for one label: calls grows only on switches that ask to count a call, and time grows by
// exclusive time, charged only while this entry is current.
struct ProfileEntry {
    int32_t calls = 0;
    int64_t time = 0;  // 0.1 ms units
};

struct Profiler {
    std::string file_name;
    // Ordered by label, byte-wise, which is the order of the report: each
    // primitive's line sorts right under its calling function's line.
    std::map<std::string, ProfileEntry> entries;
    // Points into entries; std::map never moves its nodes on insertion, so this stays valid as new
    // labels are added.
    ProfileEntry* current = nullptr;
    int64_t stamp = 0;
};

namespace {

// A monotonic clock in units of 0.1 ms.
int64_t clock_tenths_ms() {
    timespec ts;
    // Seconds and nanoseconds become tenths of a millisecond; for example, 1 s and 250000000 ns
    // give 10000 + 2500 = 12500.
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return int64_t(ts.tv_sec) * 10000 + ts.tv_nsec / 100000;
    // No monotonic clock: the process's CPU time.
    return int64_t(std::clock()) * 10000 / CLOCKS_PER_SEC;
}

void charge(Profiler* p) {
    int64_t now = clock_tenths_ms();
    // With no current entry, the time from open to the first switch is dropped; stamp still moves
    // forward.
    if (p->current) p->current->time += now - p->stamp;
    p->stamp = now;
}

}  // namespace

Profiler* profiler_open(const char* file_name) {
    auto* p = new Profiler;
    p->file_name = file_name ? file_name : "";
    p->stamp = clock_tenths_ms();
    return p;
}

void profiler_switch(Profiler* p, const char* label, bool count_call) {
    if (!p) return;
    // operator[] creates a zeroed entry for a new label, so the first switch to a label starts it
    // at zero calls and zero time; a null label shares the "(null)" entry.
    ProfileEntry& e = p->entries[label ? label : "(null)"];
    if (count_call) ++e.calls;
    // Charging must happen before current changes, so the elapsed time goes to the entry that was
    // running, not to the new one.
    charge(p);
    p->current = &e;
}

void profiler_report(Profiler* p) {
    if (!p) return;
    // Charges the last stretch, from the final switch to now, so it is counted in the report.
    charge(p);
    if (FILE* f = std::fopen(p->file_name.c_str(), "w")) {
        std::fprintf(f, "%-32s%15s%15s\n", "Function", "Times called", "Millisecs");
        std::fprintf(f, "--------------------------------------------------------------\n");
        for (const auto& [label, e] : p->entries) {
            // A label with two colons is a primitive, "b:f:SYSTEM_print", and prints as
            // "+---SYSTEM_print" under "b:f"; "b:f" has one colon and prints whole.
            size_t first = label.find(':');
            size_t second = first == std::string::npos ? first : label.find(':', first + 1);
            // Millisecs is time / 10, truncated; for example, 57 tenths print as 5.
            if (second != std::string::npos)
                std::fprintf(f, "+---%-28s%15d%15ld\n", label.c_str() + second + 1, e.calls, long(e.time / 10));
            else
                std::fprintf(f, "%-32s%15d%15ld\n", label.c_str(), e.calls, long(e.time / 10));
        }
        std::fclose(f);
    }
    // The profiler is freed even when the file could not be opened, so p must not be used after
    // this call.
    delete p;
}

bool profiler_entry(const Profiler* p, const char* label, int32_t* calls, int64_t* tenths_ms) {
    if (!p || !label) return false;
    auto it = p->entries.find(label);
    if (it == p->entries.end()) return false;
    if (calls) *calls = it->second.calls;
    if (tenths_ms) *tenths_ms = it->second.time;
    return true;
}

std::string profile_label(const Book* book, const FunctionRecord* record) {
    // A null record gives "book:main", because function_name names a missing record "main".
    std::string label = book && book->name ? book->name : "(null)";
    label += ':';
    label += function_name(book, record);
    return label;
}

}  // namespace ox
