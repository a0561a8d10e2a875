// runtime.cpp - runtime contexts, program requests and the library search path.
#include "launcher/runtime.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "launcher/log.h"
#include "launcher/stream.h"
#include "objmem/alloc.h"

namespace ox {

namespace {
// Head of the process's context list; runtime_context_new pushes each new context at the front, so
// context_list sees the newest first and contexts are never unlinked.
RuntimeContext* contexts = nullptr;
// Null until the first context exists; log_configure falls back to it when given no context.
RuntimeContext* current = nullptr;
// An owned heap copy, replaced only through set_program_path.
const char* own_path = nullptr;

// Grows a count-plus-capacity array of texts so one more entry and a
// terminating null fit.
void grow_texts(char*** items, int32_t count, int32_t* capacity) {
    // Room is needed for the new entry and the null after it, so the array grows once count + 2
    // would exceed capacity: with capacity 0 the first add allocates 256 slots, and at count 255
    // it grows to 512.
    if (count + 1 < *capacity) return;
    *capacity += kRequestArgStep;
    *items = static_cast<char**>(xrealloc(*items, sizeof(char*) * static_cast<size_t>(*capacity)));
}

// Frees the first count texts and then the array itself; it does not look at entries beyond count.
void free_texts(char** items, int32_t count) {
    for (int32_t i = 0; i < count; ++i) xfree(items[i]);
    xfree(items);
}
}  // namespace

// The copy is made before the old text is freed, so text may be *field itself.
void replace_text(char** field, const char* text) {
    char* copy = text ? xstrdup(text) : nullptr;
    xfree(*field);
    *field = copy;
}

// The memory comes from xmalloc with placement new, and the struct's text fields start null, so
// the defaults are set here. Making the context current also points the trace-level test at its
// trace_level field.
RuntimeContext* runtime_context_new() {
    RuntimeContext* c = new (xmalloc(sizeof(RuntimeContext))) RuntimeContext();
    replace_text(&c->log_file_name, "ryxlog.txt");
    replace_text(&c->language, "");
    replace_text(&c->debugger_host, "localhost");
    c->std_in = std_in();
    c->std_out = std_out();
    c->next = contexts;
    contexts = c;
    set_current_context(c);
    return c;
}

RuntimeContext* current_context() { return current; }

// A null context is ignored, and the current context and trace-level slot stay as they were.
void set_current_context(RuntimeContext* context) {
    if (!context) return;
    current = context;
    detail::trace_level_slot = &context->trace_level;
}

RuntimeContext* context_list() { return contexts; }

// args and env start null with capacity 0, so the first add allocates them.
ProgramRequest* request_new(const char* program_file) {
    ProgramRequest* r = new (xmalloc(sizeof(ProgramRequest))) ProgramRequest();
    replace_text(&r->program_file, program_file);
    return r;
}

// The explicit destructor call and xfree pair with the placement new in request_new.
void request_free(ProgramRequest* r) {
    if (!r) return;
    xfree(r->program_file);
    xfree(r->function_name);
    free_texts(r->args, r->arg_count);
    free_texts(r->env, r->env_count);
    r->~ProgramRequest();
    xfree(r);
}

void request_set_function(ProgramRequest* r, const char* name) { replace_text(&r->function_name, name); }

// A null text is stored as an empty string; after each add the array stays null-terminated.
void request_add_arg(ProgramRequest* r, const char* text) {
    grow_texts(&r->args, r->arg_count, &r->arg_capacity);
    r->args[r->arg_count++] = xstrdup(text ? text : "");
    r->args[r->arg_count] = nullptr;
}

// The array and its capacity are kept for later adds; when nothing was ever added, there is no
// array to terminate.
void request_clear_args(ProgramRequest* r) {
    for (int32_t i = 0; i < r->arg_count; ++i) xfree(r->args[i]);
    r->arg_count = 0;
    if (r->args) r->args[0] = nullptr;
}

// The name is the text before the first '=', or the whole text. A match needs the same letters in
// any case and an '=' or the end right after them. So "path=/y" replaces "PATH=/x" but not
// "PATHX=1", and the whole entry is replaced.
void request_env_put(ProgramRequest* r, const char* assignment) {
    if (!assignment) return;
    const char* eq = std::strchr(assignment, '=');
    size_t name_length = eq ? static_cast<size_t>(eq - assignment) : std::strlen(assignment);
    for (int32_t i = 0; i < r->env_count; ++i) {
        const char* entry = r->env[i];
        if (strncasecmp(entry, assignment, name_length) == 0 &&
            (entry[name_length] == '=' || entry[name_length] == '\0')) {
            replace_text(&r->env[i], assignment);
            return;
        }
    }
    grow_texts(&r->env, r->env_count, &r->env_capacity);
    r->env[r->env_count++] = xstrdup(assignment);
    r->env[r->env_count] = nullptr;
}

// Created on first use holding only "."; launch inserts the library path before it and appends the
// interpreter's directory after it.
std::vector<std::string>& library_search_path() {
    static std::vector<std::string> path{"."};
    return path;
}

// position is clamped to the end and advances after each insert, so the elements keep their order.
// For example, "a;;b" at 0 on {"."} gives {"a","b","."}.
void library_path_insert(const char* list, size_t position) {
    if (!list) return;
    std::vector<std::string>& path = library_search_path();
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t cut = rest.find(';');
        std::string_view element = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (element.empty()) continue;
        if (element.size() >= kLibraryDirMax) {
            std::fprintf(stderr, "LibraryPath is too long(\"%.*s\")\n", static_cast<int>(element.size()),
                         element.data());
            continue;
        }
        if (position > path.size()) position = path.size();
        path.insert(path.begin() + static_cast<std::ptrdiff_t>(position), std::string(element));
        ++position;
    }
}

const char* program_path() { return own_path; }

// Copied before the old path is freed, so passing program_path() itself works.
void set_program_path(const char* path) {
    char* copy = path ? xstrdup(path) : nullptr;
    xfree(const_cast<char*>(own_path));
    own_path = copy;
}

}  // namespace ox
