// harness.cpp - the stand-in host of harness.h.
#include "harness.h"

#include <dlfcn.h>

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

#ifndef OX_TEST_BIN_DIR
#error "OX_TEST_BIN_DIR must name the directory of the built libraries"
#endif

namespace oxtest {

namespace {

// Directory that ulvwrgst_get hands back for "PSTEMP"; while it is empty that lookup fails with 1.
std::string g_registration_dir;

// ---------------------------------------------------------------------------
// Values

std::string number_text(double d) {
    // 64 bytes is enough here: "%.0f" is only used below 1e15 in magnitude, and "%.15g" output is
    // bounded.
    char buf[64];
    // Whole numbers below 1e15 print without a fraction or exponent (3.0 gives "3", 1e12 gives
    // "1000000000000"). Everything else uses 15 significant digits (0.1 gives "0.1", 1e15 gives
    // "1e+15", NaN gives "nan"). The d == 0 test turns -0.0 into "0" rather than "-0".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", d == 0 ? 0.0 : d);
    else
        std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// Out-of-range numbers and NaN become INT_MIN, as the interpreter converts.
int clamp_int(double d) {
    // The negated range test catches NaN as well, because every comparison with NaN is false. 1e12
    // and -inf both become INT_MIN, and the cast below truncates toward zero, so -1.8 gives -1.
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return INT_MIN;
    return static_cast<int>(d);
}

// Current host. The value operations receive no context, so they reach the pool and counters
// through this pointer; each Host entry point sets it first.
Host* g_host = nullptr;

// Builds a bare value of one kind with empty text, elements and keys. Assigning it over a cell
// drops whatever the cell held before.
Value fresh(Value::Kind kind, double num = 0) {
    Value v;
    v.kind = kind;
    v.num = num;
    return v;
}  // the host whose pool new_value fills

// Texts go through strtod, so "12abc" gives 12 and "abc" gives 0, then the same clamping as
// numbers applies. Nil and arrays give 0.
int vo_to_int(Value* v) {
    if (!v) return 0;
    switch (v->kind) {
    case Value::Int:
    case Value::Double: return clamp_int(v->num);
    case Value::Text: return clamp_int(std::strtod(v->text.c_str(), nullptr));
    default: return 0;
    }
}

// Returns a malloc'd copy of value_text. Each copy increments outstanding_texts so tests can check
// it comes back through vo_free_text.
char* vo_to_new_string(Value* v) {
    if (!v || v->kind == Value::Nil || v->kind == Value::Array) return nullptr;
    std::string t = value_text(v);
    char* p = static_cast<char*>(std::malloc(t.size() + 1));
    std::memcpy(p, t.c_str(), t.size() + 1);
    ++g_host->outstanding_texts;
    return p;
}

// Null is ignored and leaves the counter untouched.
void vo_free_text(void* p) {
    if (!p) return;
    --g_host->outstanding_texts;
    std::free(p);
}

// Same conversion as vo_to_int but without clamping, so NaN and infinities pass through.
double vo_to_double(Value* v) {
    if (!v) return 0;
    switch (v->kind) {
    case Value::Int:
    case Value::Double: return v->num;
    case Value::Text: return std::strtod(v->text.c_str(), nullptr);
    default: return 0;
    }
}

// -1 for a non-array keeps "not an array" apart from an empty array, which gives 0.
int vo_array_size(Value* v) { return v && v->kind == Value::Array ? static_cast<int>(v->elems.size()) : -1; }

Value* vo_array_get(Value* v, int i) {
    if (!v || v->kind != Value::Array || i < 0 || i >= static_cast<int>(v->elems.size())) return nullptr;
    return v->elems[i];
}

// Setting exhausted lets tests make allocation fail. Cells live in the host's deque, so pointers
// already handed out stay valid as the pool grows at the back.
Value* vo_new_value() { return g_host->exhausted ? nullptr : g_host->new_cell(); }

// Key lookup ignores case. A non-array is first replaced by an empty array, which discards its old
// contents.
Value* vo_hash_get(Value* v, const char* key) {
    if (!v || !key) return nullptr;
    if (v->kind != Value::Array) *v = fresh(Value::Array);
    for (size_t i = 0; i < v->keys.size(); ++i)
        if (strcasecmp(v->keys[i].c_str(), key) == 0) return v->elems[i];
    // Arrays built by vo_make_array or Host::array have elements without keys. Padding keys with
    // empty strings keeps key i paired with element i: with 2 elements and no keys, keys becomes
    // {"",""} and the new key lands at index 2, beside the new element.
    v->keys.resize(v->elems.size());
    v->keys.push_back(key);
    v->elems.push_back(vo_new_value());
    return v->elems.back();
}

// Fails with -1 for arrays that have no keys. With out null it only counts; otherwise out must
// have room for every key. The pointers stay valid until the keys change.
int vo_hash_keys(Value* v, const char** out) {
    if (!v || v->kind != Value::Array || v->keys.empty()) return -1;
    if (out)
        for (size_t i = 0; i < v->keys.size(); ++i) out[i] = v->keys[i].c_str();
    return static_cast<int>(v->keys.size());
}

// Deep copy: each element pointer in the copy is replaced by a new cell filled recursively. dst
// therefore shares no cells with src, and assigning a value onto itself is harmless.
int vo_assign(Value* dst, Value* src) {
    if (!dst || !src) return -1;
    Value copy = *src;
    for (Value*& e : copy.elems) {
        Value* fresh = vo_new_value();
        vo_assign(fresh, e);
        e = fresh;
    }
    *dst = std::move(copy);
    return 0;
}

int vo_set_int(Value* v, int n) {
    if (!v) return -1;
    *v = fresh(Value::Int, n);
    return 0;
}

int vo_set_double(Value* v, double d) {
    if (!v) return -1;
    *v = fresh(Value::Double, d);
    return 0;
}

// A null text is stored as the empty string.
int vo_set_string(Value* v, const char* text) {
    if (!v) return -1;
    Value t = fresh(Value::Text);
    t.text = text ? text : "";
    *v = std::move(t);
    return 0;
}

// Each of the n elements is a new nil cell; n of zero or below leaves an empty array.
Value* vo_make_array(Value* v, int n) {
    if (!v) return nullptr;
    *v = fresh(Value::Array);
    for (int i = 0; i < n; ++i) v->elems.push_back(vo_new_value());
    return v;
}

// Keys are appended after the elements, one per element, so key i names element i. A null key
// becomes "".
int vo_make_hash(Value* v, const char** keys, int n) {
    vo_make_array(v, n);
    for (int i = 0; i < n; ++i) v->keys.push_back(keys[i] ? keys[i] : "");
    return 0;
}

// Positional initialisation: the order must match the fields of ValueOps.
const ValueOps kValueOps = {
    vo_to_int,  vo_to_new_string, vo_free_text,  vo_to_double,  vo_array_size,
    vo_array_get, vo_hash_get,    vo_hash_keys,  vo_new_value,  vo_assign,
    vo_set_int, vo_set_double,    vo_set_string, vo_make_array, vo_make_hash,
};

// ---------------------------------------------------------------------------
// Streams

MemStream* mem(Stream* s) { return static_cast<MemStream*>(s->handle); }

// Appends the text as given, with no newline added. Returns 1 on success and EOF when writes are
// set to fail.
int ms_puts(Stream* s, const char* text) {
    MemStream* m = mem(s);
    if (m->fail_writes) return EOF;
    m->output += text;
    return 1;
}

// Behaves like fgets: it copies at most size-1 bytes, stops after a newline, always terminates,
// and returns null once input is used up. With input "ab\ncd" and size 10, the first call gives
// "ab\n" and the second gives "cd".
char* ms_gets(Stream* s, char* buffer, int size) {
    MemStream* m = mem(s);
    if (size <= 0 || m->pos >= m->input.size()) return nullptr;
    int n = 0;
    while (n < size - 1 && m->pos < m->input.size()) {
        char ch = m->input[m->pos++];
        buffer[n++] = ch;
        if (ch == '\n') break;
    }
    buffer[n] = '\0';
    return buffer;
}

// The flush is counted even when it reports failure.
int ms_flush(Stream* s) {
    ++mem(s)->flushes;
    return mem(s)->fail_writes ? EOF : 0;
}

}  // namespace

// The handle points back to this MemStream so the stream operations can recover it through mem().
MemStream::MemStream() {
    s.handle = this;
    s.puts = ms_puts;
    s.gets = ms_gets;
    s.flush = ms_flush;
}

// Shared by value_text callers, vo_to_new_string and Outcome::text, so tests and the library see
// the same conversion. Nil gives "".
std::string value_text(const Value* v) {
    if (!v) return "<none>";
    switch (v->kind) {
    case Value::Int:
    case Value::Double: return number_text(v->num);
    case Value::Text: return v->text;
    case Value::Array: return "<array>";
    default: return "";
    }
}

std::string Outcome::text() const { return value_text(result); }

// Texts that look like numbers still give NaN here; only Int and Double results count.
double Outcome::num() const {
    if (!result || (result->kind != Value::Int && result->kind != Value::Double)) return NAN;
    return result->num;
}

void set_registration_dir(const std::string& dir) { g_registration_dir = dir; }

// ---------------------------------------------------------------------------
// The library

void* library_handle() {
    // Loaded once per process by a function-local static. If dlopen throws, the static is left
    // uninitialised and the next call tries again.
    static void* handle = [] {
        void* h = dlopen(OX_TEST_BIN_DIR "/stocklib.olb", RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(std::string("cannot load stocklib.olb: ") + dlerror());
        return h;
    }();
    return handle;
}

const PrimLibrary* library() {
    // InitSelf is looked up and called on every call; Host's constructor takes the table it
    // returns.
    auto init = reinterpret_cast<PrimInitSelf>(dlsym(library_handle(), "InitSelf"));
    if (!init) throw std::runtime_error("stocklib.olb has no InitSelf");
    return init();
}

// ---------------------------------------------------------------------------
// Services

struct Services {
    // The context's vm field holds the Host set by the constructor.
    static Host* host(LibContext* c) { return static_cast<Host*>(c->vm); }

    // Arguments come from args_, which invoke fills for the length of one handler call;
    // out-of-range indexes give null.
    static Value* get_arg(LibContext* c, int i) {
        Host* h = host(c);
        return i >= 0 && i < static_cast<int>(h->args_.size()) ? h->args_[i] : nullptr;
    }
    // The fake host has no variables, so every lookup of a name finds nothing.
    static Value* no_value(LibContext*, const char*) { return nullptr; }
    static int zero_name(LibContext*, const char*) { return 0; }
    static int zero(LibContext*) { return 0; }
    // Numbers 0 to 3 are input, output, error and log. With have_streams cleared, every request
    // gets null.
    static Stream* get_stream(LibContext* c, int which) {
        Host* h = host(c);
        if (!h->have_streams) return nullptr;
        switch (which) {
        case 0: return h->std_in ? h->std_in : &h->in.s;
        case 1: return &h->out.s;
        case 2: return &h->err.s;
        case 3: return &h->log_stream.s;
        default: return nullptr;
        }
    }
    // Expressions are not supported: evaluation and compilation give null, and freeing reports 0.
    static Value* eval(LibContext*, const char*) { return nullptr; }
    static void* compile_expr(LibContext*, const char*) { return nullptr; }
    static Value* run_expr(LibContext*, void*) { return nullptr; }
    static int free_expr(LibContext*, void*) { return 0; }
    // Lines above trace_level are dropped. The message is cut at 4095 bytes by vsnprintf. A null
    // component is stored as "".
    static int log(LibContext* c, int level, const char* component, const char* format, ...) {
        Host* h = host(c);
        if (h->trace_level < level) return 0;
        va_list ap;
        va_start(ap, format);
        char buf[4096];
        std::vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        h->log.push_back({level, component ? component : "", buf});
        if (h->log_to_stderr) std::fprintf(stderr, "%s: %s", component ? component : "", buf);
        return 0;
    }
    // invoke resets last_status before each call and copies it into the outcome afterwards.
    static int set_status(LibContext* c, int code) {
        host(c)->last_status = code;
        return 0;
    }
    static const char* source_path(LibContext* c) {
        Host* h = host(c);
        return h->source_path.empty() ? nullptr : h->source_path.c_str();
    }
    // Builds a null-terminated array of pointers into program_args. It stays valid until
    // program_args changes or this service is called again.
    static const char* const* program_args(LibContext* c, int* count) {
        Host* h = host(c);
        h->arg_texts_.clear();
        for (const std::string& a : h->program_args) h->arg_texts_.push_back(a.c_str());
        h->arg_texts_.push_back(nullptr);
        *count = static_cast<int>(h->program_args.size());
        return h->arg_texts_.data();
    }
    // Reading uses the real environment, while setting and putting change nothing.
    static const char* env_get(LibContext*, const char* name) { return std::getenv(name); }
    static int env_set(LibContext*, const char*, const char*) { return 0; }
    static int env_put(LibContext*, const char*) { return 0; }
    // Always an empty, null-terminated list.
    static const char* const* env_list(LibContext*) {
        static const char* none[] = {nullptr};
        return none;
    }
};

// Registers this host for the value operations, then wires every context service to a fake before
// sending the creation event. The library table is taken as returned by InitSelf.
Host::Host() {
    g_host = this;
    ctx_.vm = this;
    ctx_.library = const_cast<PrimLibrary*>(library());
    ctx_.valueOps = &kValueOps;
    ctx_.get_arg = Services::get_arg;
    ctx_.get_caller_param = Services::no_value;
    ctx_.get_local = Services::no_value;
    ctx_.get_global = Services::no_value;
    ctx_.get_var = Services::no_value;
    ctx_.new_local = Services::zero_name;
    ctx_.new_global = Services::zero_name;
    ctx_.in_function = Services::zero;
    ctx_.get_stream = Services::get_stream;
    ctx_.eval = Services::eval;
    ctx_.compile_expr = Services::compile_expr;
    ctx_.run_expr = Services::run_expr;
    ctx_.free_expr = Services::free_expr;
    ctx_.log = Services::log;
    ctx_.set_status = Services::set_status;
    ctx_.source_path = Services::source_path;
    ctx_.get_program_args = Services::program_args;
    ctx_.env_get = Services::env_get;
    ctx_.env_set = Services::env_set;
    ctx_.env_put = Services::env_put;
    ctx_.env_list = Services::env_list;
    ctx_.get_sysvar = Services::no_value;
    ctx_.reserved27 = Services::zero;
    ctx_.reserved28 = Services::zero;
    notify(OX_EVENT_CONTEXT_CREATED);
}

// Clears the global only if no later host has taken it over.
Host::~Host() {
    notify(OX_EVENT_CONTEXT_ENDED);
    if (g_host == this) g_host = nullptr;
}

// Becomes the current host first, so cells the library makes while handling the event land in this
// pool.
int Host::notify(int event) {
    g_host = this;
    return ctx_.library->onEvent(&ctx_, event);
}

// A Val argument is returned as the same cell, not copied. Int goes through a cast, so fractional
// values are truncated. Nil gives a new nil cell.
Value* Host::make(const Arg& a) {
    g_host = this;
    switch (a.kind) {
    case Arg::Val: return a.value;
    case Arg::Nil: return vo_new_value();
    case Arg::Int: {
        Value* v = vo_new_value();
        vo_set_int(v, static_cast<int>(a.num));
        return v;
    }
    case Arg::Double: {
        Value* v = vo_new_value();
        vo_set_double(v, a.num);
        return v;
    }
    case Arg::Text: {
        Value* v = vo_new_value();
        vo_set_string(v, a.text.c_str());
        return v;
    }
    }
    return nullptr;
}

// Elements are pushed without keys, so the result reads as a plain array; vo_hash_get pads keys if
// the library later uses it as a hash.
Value* Host::array(const std::vector<Arg>& items) {
    Value* v = vo_new_value();
    v->kind = Value::Array;
    for (const Arg& a : items) v->elems.push_back(make(a));
    return v;
}

// Walks the table until a row with zero kinds. Kinds 0 accepts the first row of that name.
// Otherwise the named row matches if it, or the unnamed row directly after it, shares a bit with
// kinds. A name whose function form sits in that second row is still found by call.
const PrimEntry* Host::row(const char* name, uint32_t kinds) const {
    for (const PrimEntry* r = ctx_.library->primitives; r->kinds; ++r) {
        if (!r->name || strcasecmp(r->name, name) != 0) continue;
        if (kinds == 0 || (r->kinds & kinds)) return r;
        // the second form below the named row may carry the kinds
        if (r[1].kinds && !r[1].name && (r[1].kinds & kinds)) return r;
    }
    return nullptr;
}

// Order matters: the arguments are published before the handler runs and cleared afterwards.
// last_status is set to -999 so a handler that never calls set_status shows -999. Of the "System
// Function" lines logged during this call, the last one becomes the outcome's status line.
Outcome Host::invoke(const PrimEntry* named, uint64_t kinds, const std::vector<Value*>& args) {
    if (!named) throw std::runtime_error("no such row");
    g_host = this;
    args_ = args;
    size_t logged = log.size();
    last_status = -999;
    Outcome o;
    Value* sentinel = reinterpret_cast<Value*>(uintptr_t{0x10});  // the slot is not cleared by the host
    o.result = sentinel;
    o.rc = named->handler(&ctx_, kinds, static_cast<int>(args.size()), named, &o.result);
    // A handler must store something, even null, into the result place; leaving the marker there
    // counts as a failure.
    if (o.result == sentinel) throw std::runtime_error("handler left the result place untouched");
    o.status = last_status;
    for (size_t i = logged; i < log.size(); ++i) {
        if (log[i].component != "System Function") continue;
        o.line = log[i].text;
        o.level = log[i].level;
        o.component = log[i].component;
    }
    args_.clear();
    return o;
}

// Arguments are turned into cells before the lookup, so a missing row still adds them to the pool
// before invoke throws.
Outcome Host::call(const char* name, const std::vector<Arg>& args) {
    std::vector<Value*> values;
    for (const Arg& a : args) values.push_back(make(a));
    return invoke(row(name, OX_KIND_FUNCTION), OX_KIND_FUNCTION, values);
}

Outcome Host::read_var(const char* name, const std::vector<Arg>& index) {
    const PrimEntry* r = row(name, OX_KIND_SYS_GET);
    std::vector<Value*> values;
    for (const Arg& a : index) values.push_back(make(a));
    // Indexed rows also need the indexed bit in the kinds passed to the handler. A missing row
    // leaves r null and is reported by invoke.
    uint64_t kinds = OX_KIND_SYS_GET | (r && (r->kinds & OX_KIND_INDEXED) ? OX_KIND_INDEXED : 0);
    return invoke(r, kinds, values);
}

// Looks up by name alone and passes the caller's kinds unchanged.
Outcome Host::raw(const char* name, uint64_t kinds, const std::vector<Arg>& args) {
    std::vector<Value*> values;
    for (const Arg& a : args) values.push_back(make(a));
    return invoke(row(name, 0), kinds, values);
}

Outcome Host::assign_var(const char* name, const Arg& value) {
    return invoke(row(name, OX_KIND_SYS_SET), OX_KIND_SYS_SET, {make(value)});
}

}  // namespace oxtest

// The interpreter's settings reader, as the library imports it by name.
extern "C" __attribute__((visibility("default"))) int ulvwrgst_get(const char*, const char* value_name, char* buffer,
                                                                     int size) {
    // Returns 0 on success and 1 on failure. Only "PSTEMP" is answered, and the key name (the
    // first parameter) is ignored.
    if (!value_name || std::strcmp(value_name, "PSTEMP") != 0 || oxtest::g_registration_dir.empty()) return 1;
    // The buffer must hold the terminator too: a 6-character directory needs a size of at least 7.
    if (static_cast<size_t>(size) <= oxtest::g_registration_dir.size()) return 1;
    std::memcpy(buffer, oxtest::g_registration_dir.c_str(), oxtest::g_registration_dir.size() + 1);
    return 0;
}
