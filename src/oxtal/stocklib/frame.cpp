// frame.cpp - the call wrapper, argument fetch, results, the status line,
// named states and slots of the default library.
#include "stocklib/frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace ox::stock {

// ---------------------------------------------------------------------------
// Heap

char* dup_text(std::string_view text) {
    // malloc, not new, so every copy is released with std::free or free_owned.
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

// A null text is copied as an empty one.
char* dup_text(const char* text) { return dup_text(std::string_view(text ? text : "")); }

void free_owned(void* p) { std::free(p); }

void fatal_out_of_memory(LibContext* context, const char* module, int line) {
    (void)module;  // kept for a debugger; the log line does not show them
    (void)line;
    // The message goes out at level 1, and the process then ends with kOutOfMemory.
    if (context && context->log) context->log(context, 1, kFrameComponent, "cannot allocate memory\n");
    std::exit(kOutOfMemory);
}

// ---------------------------------------------------------------------------
// Named states and slots

void state_add(LibState* lib, const char* name, void* state) {
    auto* node = static_cast<NamedState*>(std::malloc(sizeof(NamedState)));
    if (!node) throw std::bad_alloc();
    try {
        // The name is copied; the state pointer is stored as given, and the list never frees it.
        node->name = dup_text(name);
    } catch (...) {
        std::free(node);
        throw;
    }
    node->state = state;
    // New nodes go to the head, so a later state with a duplicate name hides the earlier one in
    // state_find, and state_remove drops the newest match first.
    node->next = lib->states;
    lib->states = node;
}

void* state_find(const LibState* lib, const char* name) {
    if (!lib) return nullptr;
    for (NamedState* n = lib->states; n; n = n->next)
        if (std::strcmp(n->name, name) == 0) return n->state;
    return nullptr;
}

void state_remove(LibState* lib, const char* name) {
    if (!lib) return;
    for (NamedState** link = &lib->states; *link; link = &(*link)->next) {
        NamedState* n = *link;
        if (std::strcmp(n->name, name) == 0) {
            *link = n->next;
            std::free(n->name);
            std::free(n);
            return;
        }
    }
}

const char* slot_text(const LibState* lib, Slot s) {
    if (!lib || !lib->slots) return nullptr;
    // Each slot word holds either a text pointer or an integer; the caller must read it as
    // whatever kind it holds.
    return reinterpret_cast<const char*>(lib->slots->words[s]);
}

void slot_set_text(LibState* lib, Slot s, const char* text) {
    if (!lib || !lib->slots) return;
    // The copy is made before the old text is freed, so a slot can safely be set from its own
    // current text.
    char* copy = text ? dup_text(text) : nullptr;
    std::free(reinterpret_cast<char*>(lib->slots->words[s]));
    lib->slots->words[s] = reinterpret_cast<uintptr_t>(copy);
}

intptr_t slot_int(const LibState* lib, Slot s) {
    if (!lib || !lib->slots) return 0;
    return static_cast<intptr_t>(lib->slots->words[s]);
}

void slot_set_int(LibState* lib, Slot s, intptr_t n) {
    if (lib && lib->slots) lib->slots->words[s] = static_cast<uintptr_t>(n);
}

StringList* slot_list(const LibState* lib, Slot s) {
    if (!lib || !lib->slots) return nullptr;
    return reinterpret_cast<StringList*>(lib->slots->words[s]);
}

// ---------------------------------------------------------------------------
// Temporary texts

void TempTexts::add(char* text) {
    // The first texts go into the fixed array, and only the overflow goes into the vector.
    if (count_ < static_cast<int>(sizeof first_ / sizeof first_[0])) {
        first_[count_++] = text;
        return;
    }
    more_.push_back(text);
}

void TempTexts::release(const ValueOps* ops) {
    // Each text came from the value interface's to_new_string, so the same interface frees it.
    for (int i = 0; i < count_; ++i) ops->free_text(first_[i]);
    count_ = 0;
    for (char* p : more_) ops->free_text(p);
    more_.clear();
}

// ---------------------------------------------------------------------------
// Arguments

int arg_value(Call& c, int i, Value** out) {
    if (!has_arg(c, i)) return kArgMissing;
    Value* v = c.lib->get_arg(c.lib, i);
    if (!v) return kArgMissing;
    *out = v;
    return 0;
}

const char* value_text(Call& c, Value* v) {
    char* text = v ? c.ops()->to_new_string(v) : nullptr;
    // A null value, or a conversion that yields nothing, gives the call's shared empty text, which
    // is not recorded for release.
    if (!text) return c.empty;
    try {
        c.temps.add(text);
    } catch (...) {
        // If recording the text fails, it is freed here so it does not leak.
        c.ops()->free_text(text);
        throw;
    }
    return text;
}

int arg_text(Call& c, int i, char** out) {
    Value* v;
    if (int rc = arg_value(c, i, &v)) return rc;
    *out = const_cast<char*>(value_text(c, v));  // our own copy, or c.empty
    return 0;
}

int arg_text(Call& c, int i, const char** out) {
    char* p;
    if (int rc = arg_text(c, i, &p)) return rc;
    *out = p;
    return 0;
}

int arg_double(Call& c, int i, double* out) {
    Value* v;
    if (int rc = arg_value(c, i, &v)) return rc;
    *out = c.ops()->to_double(v);
    return 0;
}

// 0 on success, or kArgMissing; out is untouched on failure.
int arg_int(Call& c, int i, int* out) {
    Value* v;
    if (int rc = arg_value(c, i, &v)) return rc;
    *out = c.ops()->to_int(v);
    return 0;
}

int array_size(Call& c, Value* array) {
    int n = array ? c.ops()->array_size(array) : -1;
    // A null array, or a negative size from the value interface, counts as empty.
    return n < 0 ? 0 : n;
}

int elem_text(Call& c, Value* array, int i, const char** out) {
    Value* e = array ? c.ops()->array_get(array, i) : nullptr;
    if (!e) return kArgMissing;
    *out = value_text(c, e);
    return 0;
}

// ---------------------------------------------------------------------------
// Results

namespace {

Value* new_result(Call& c) { return new_result_value(c); }

void render_text(Call& c, const char* text) {
    size_t n = 0;
    while (n < 10 && text[n]) ++n;
    std::memcpy(c.render, text, n);
    c.render[n] = '\0';
}

}  // namespace

void result_int(Call& c, int n, int status) {
    c.status = status;
    c.result = new_result(c);
    c.ops()->set_int(c.result, n);
    // snprintf cuts the number to fit c.render.
    std::snprintf(c.render, sizeof c.render, "%d", n);
}

void result_double(Call& c, double d, int status) {
    c.status = status;
    c.result = new_result(c);
    c.ops()->set_double(c.result, d);
    char buf[64];
    // 1234.5 renders as "1.2345e+03", exactly the 10 characters the status line shows.
    std::snprintf(buf, sizeof buf, "%.4e", d);
    render_text(c, buf);
}

void result_text(Call& c, const char* text, int status) {
    c.status = status;
    c.result = new_result(c);
    c.ops()->set_string(c.result, text);
    render_text(c, text);
}

void result_text(Call& c, std::string_view text, int status) {
    // The view need not end in a NUL, so a terminated copy is made for the const char* overload
    // and freed afterwards.
    char* copy = dup_text(text);
    try {
        result_text(c, static_cast<const char*>(copy), status);
    } catch (...) {
        std::free(copy);
        throw;
    }
    std::free(copy);
}

Value* new_result_value(Call& c) {
    Value* v = c.ops()->new_value();
    if (!v) throw std::bad_alloc();
    return v;
}

void result_text_cut(Call& c, char* text, size_t n, int status) {
    // Writes the terminator at text[n], so text must have room for n+1 bytes.
    text[n] = '\0';
    result_text(c, static_cast<const char*>(text), status);
}

void result_value(Call& c, Value* v, int status) {
    c.status = status;
    c.result = v;
    // Six bytes: "ARRAY" and its NUL.
    std::memcpy(c.render, "ARRAY", 6);
}

void result_none(Call& c, int status) {
    c.status = status;
    c.result = nullptr;
    c.render[0] = '\0';
}

Value* make_text_array(Call& c, const std::vector<std::string_view>& items) {
    const ValueOps* ops = c.ops();
    Value* array = new_result(c);
    ops->make_array(array, static_cast<int>(items.size()));
    std::string buf;
    for (size_t i = 0; i < items.size(); ++i) {
        // An element the array cannot supply is skipped.
        Value* e = ops->array_get(array, static_cast<int>(i));
        if (!e) continue;
        // Each view is copied into buf to get the NUL that set_string needs.
        buf.assign(items[i]);
        ops->set_string(e, buf.c_str());
    }
    return array;
}

// ---------------------------------------------------------------------------
// Status line

namespace {

const char* status_format(int status) {
    switch (status) {
    // Each line shows the function name padded to 10 columns, the status in 3, and at most 10
    // characters of the result.
    case kStOk: return "%-10s[E=%3d]success ,R=\"%.10s\"";
    case kStInvalidArgument: return "%-10s[E=%3d]invalid argument ,R=\"%.10s\"";
    case kStWriteError: return "%-10s[E=%3d]write error ,R=\"%.10s\"";
    case kStReadError: return "%-10s[E=%3d]file read error ,R=\"%.10s\"";
    case kStOpenError: return "%-10s[E=%3d]file open file error ,R=\"%.10s\"";
    case kStInvalidFileNumber: return "%-10s[E=%3d]invalid file number ,R=\"%.10s\"";
    case kStCommandError: return "%-10s[E=%3d]command execute error ,R=\"%.10s\"";
    case kStSeekError: return "%-10s[E=%3d]file seek error ,R=\"%.10s\"";
    case kStEnvError: return "%-10s[E=%3d]get environment variable error ,R=\"%.10s\"";
    case kStCookieNotFound: return "%-10s[E=%3d]cookie name not found ,R=\"%.10s\"";
    case kStDeleteError: return "%-10s[E=%3d]cannot delete file ,R=\"%.10s\"";
    case kStCopyError: return "%-10s[E=%3d]cannot copy file ,R=\"%.10s\"";
    case kStDivideByZero: return "%-10s[E=%3d]devide by zero ,R=\"%.10s\"";
    case kStEndOfFile: return "%-10s[E=%3d]end of file ,R=\"%.10s\"";
    case kStMoveError: return "%-10s[E=%3d]cannot move file ,R=\"%.10s\"";
    // An unknown status reads as an invalid argument, although the number printed is the real
    // status.
    default: return "%-10s[E=%3d]invalid argument ,R=\"%.10s\"";
    }
}

}  // namespace

void write_status_line(Call& c) {
    // Marked written even without a log, so the wrapper does not write a second line.
    c.line_written = true;
    if (!c.lib->log) return;
    // Level 3 for success and level 2 for any other status.
    c.lib->log(c.lib, c.status == kStOk ? 3 : 2, kStatusComponent, status_format(c.status), c.name, c.status,
               c.render);
}

void write_error_code_line(Call& c, int code) {
    c.line_written = true;
    if (!c.lib->log) return;
    // Like the status line, but it also shows code.
    c.lib->log(c.lib, c.status == kStOk ? 3 : 2, kStatusComponent, "%-10s[E=%3d]ERROR code = %d ,R=\"%.10s\"", c.name,
               c.status, code, c.render);
}

// ---------------------------------------------------------------------------
// The wrapper

int call_function(LibContext* context, uint64_t, int argc, const PrimEntry* row, Value** result) {
    const auto* def = reinterpret_cast<const FuncDef*>(row->data);
    // The routine reads its name, argument count and library state from c, and puts its status,
    // result and rendered text back into it.
    Call c{context, row->name ? row->name : "", argc, lib_state(context), {}};
    try {
        def->routine(c);
        // A routine that wrote its own line, such as an error-code line, is not given a second
        // one.
        if (!c.line_written) write_status_line(c);
    } catch (const std::bad_alloc&) {
        fatal_out_of_memory(context, def->module, __LINE__);
    } catch (const std::length_error&) {  // a text beyond what the heap can hold
        fatal_out_of_memory(context, def->module, __LINE__);
    }
    context->set_status(context, c.status);
    *result = c.result;
    // Temporary texts are freed only after the routine has built its result from them.
    c.temps.release(context->valueOps);
    return c.status;
}

// Every call gives 0 with the invalid-argument status.
void fn_pending(Call& c) { result_int(c, 0, kStInvalidArgument); }

}  // namespace ox::stock
