// harness.h - a stand-in host for the default library: loads the built
// stocklib.olb, gives it a context whose services are small fakes (values in a
// pool, memory streams, a captured log), and calls its rows by name.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "oxtal_prim.h"

// The host's value cell. Libraries only ever see pointers to it.
struct Value {
    enum Kind { Nil, Int, Double, Text, Array } kind = Nil;
    double num = 0;
    std::string text;
    std::vector<Value*> elems;
    std::vector<std::string> keys;
};

namespace oxtest {

// A stream over memory: reads come from `input`, writes go to `output`.
struct MemStream {
    Stream s{};           // first member: the library sees &s
    std::string input;
    size_t pos = 0;
    std::string output;
    bool fail_writes = false;
    int flushes = 0;
    MemStream();
};

struct LogLine {
    int level;
    std::string component;
    std::string text;
};

// An argument as a test writes it.
struct Arg {
    enum Kind { Nil, Int, Double, Text, Val } kind;
    double num = 0;
    std::string text;
    Value* value = nullptr;
    Arg(int n) : kind(Int), num(n) {}
    Arg(double d) : kind(Double), num(d) {}
    Arg(const char* t) : kind(Text), text(t) {}
    Arg(std::string t) : kind(Text), text(std::move(t)) {}
    Arg(Value* v) : kind(Val), value(v) {}
    static Arg nil() { return Arg(Nil); }

private:
    explicit Arg(Kind k) : kind(k) {}
};

struct Outcome {
    int rc = 0;               // what the handler returned
    int status = -1;          // what it gave set_status
    Value* result = nullptr;  // what it stored in the result place
    std::string line;         // its status line (empty when none)
    int level = -1;           // the status line's level
    std::string component;

    std::string text() const;  // the result's text; "<none>" for none
    double num() const;        // the result's number (NaN unless a number)
    bool is_array() const { return result && result->kind == Value::Array; }
};

// The loaded library (once per process).
const PrimLibrary* library();
void* library_handle();

class Host {
public:
    Host();  // creates the context and sends the start notification
    ~Host();

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Calls the first row of that name as a function.
    Outcome call(const char* name, const std::vector<Arg>& args = {});
    // Reads (kinds 0x20, with 0x80 for indexed rows) or assigns (0x10) a
    // system variable.
    Outcome read_var(const char* name, const std::vector<Arg>& index = {});
    Outcome assign_var(const char* name, const Arg& value);
    // Calls the first row of that name with any kinds and arguments.
    Outcome raw(const char* name, uint64_t kinds, const std::vector<Arg>& args);
    int notify(int event);

    Value* make(const Arg& a);
    Value* array(const std::vector<Arg>& items);

    LibContext* context() { return &ctx_; }
    // Values made so far, and dropping the ones made after a mark (for long
    // loops whose results are not kept).
    size_t pool_size() const { return pool_.size(); }
    void trim_pool(size_t mark) {
        while (pool_.size() > mark) pool_.pop_back();
    }
    Value* new_cell() {
        pool_.emplace_back();
        return &pool_.back();
    }

    // What the fake services give out.
    MemStream in, out, err, log_stream;
    bool have_streams = true;
    Stream* std_in = nullptr;  // when set, number 0 reads from it instead of `in`
    std::string source_path;  // empty: none
    std::vector<std::string> program_args;
    int trace_level = 6;
    bool log_to_stderr = false;  // also write log lines to standard error
    bool exhausted = false;      // new_value fails: memory is exhausted
    std::vector<LogLine> log;
    int last_status = -999;
    int outstanding_texts = 0;  // to_new_string copies not yet freed

private:
    friend struct Services;
    const PrimEntry* row(const char* name, uint32_t kinds) const;
    Outcome invoke(const PrimEntry* named, uint64_t kinds, const std::vector<Value*>& args);

    LibContext ctx_{};
    std::vector<Value*> args_;
    std::vector<const char*> arg_texts_;
    std::deque<Value> pool_;
};

// Settings seen by the library's import of ulvwrgst_get: "PSTEMP" answers
// this directory when it is not empty.
void set_registration_dir(const std::string& dir);

// Text of a value as the host converts it.
std::string value_text(const Value* v);

// The argument lists of a hostile-input sweep: none, every kind alone, every
// pair of kinds, and every pair followed by each of `tails` (longer lists
// drawn from a shorter choice keep the sweep short), pair by pair.
inline std::vector<std::vector<Arg>> argument_mixes(const std::vector<Arg>& kinds,
                                                    const std::vector<std::vector<Arg>>& tails) {
    std::vector<std::vector<Arg>> mixes = {{}};
    for (const Arg& a : kinds) {
        mixes.push_back({a});
        for (const Arg& b : kinds) {
            mixes.push_back({a, b});
            for (const auto& tail : tails) {
                mixes.push_back({a, b});
                mixes.back().insert(mixes.back().end(), tail.begin(), tail.end());
            }
        }
    }
    return mixes;
}

}  // namespace oxtest
