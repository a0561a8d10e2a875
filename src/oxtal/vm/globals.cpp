// globals.cpp - the global manager.
#include "vm/globals.h"

#include <cstring>

#include "books/library_hooks.h"
#include "books/name_index.h"
#include "launcher/log.h"
#include "objmem/alloc.h"
#include "objmem/array.h"
#include "oxtal_prim.h"

namespace ox {

namespace {

constexpr const char* Component = "GlobalManager";

// Direct maps cover name indices below this; larger ones (never produced by
// the compiler) fall back to a scan.
constexpr int64_t MapLimit = int64_t(1) << 20;

// A chain of including books longer than this is taken for a cycle.
constexpr int MaxIncludeDepth = 1024;

const char* text_or_null(const char* t) { return t ? t : "(null)"; }

// --- globals by name index ----------------------------------------------------

bool is_registered(uint32_t word) { return (word & GlobalRegistered) == GlobalRegistered; }

// Sizes both maps to the book's name count, or 1 when there are none, then files each global under
// its name index: sysvar-flagged globals go into by_flagged and all others into by_name.
void build_global_maps(Book* book) {
    GlobalTable& g = book->globals;
    int32_t n = book->names.count > 0 ? book->names.count : 1;
    g.by_name.reset(n);
    g.by_flagged.reset(n);
    for (int32_t i = 0; i < g.count; ++i) {
        uint32_t word = g.items[i].name;
        // A registered entry's whole name word is GlobalRegistered (see init_globals and
        // global_declare), so it has no index of its own and stays out of both maps.
        if (is_registered(word)) continue;
        int64_t index = word & GlobalNameMask;
        // Indices at or above MapLimit are not mapped; global_by_index finds them with a linear
        // scan instead.
        if (index >= MapLimit) continue;
        (word & GlobalSysvarBit ? g.by_flagged : g.by_name).add_first(index, i);
    }
}

// Called after entries have been rewritten to GlobalRegistered. The maps may still point at those
// positions, so they are discarded, and the next global_by_index rebuilds them.
void drop_global_maps(Book* book) {
    book->globals.by_name.drop();
    book->globals.by_flagged.drop();
}

// Position of the first global whose word is `index` (flagged: index | bit 31).
int32_t global_by_index(Book* book, int64_t index, bool flagged) {
    GlobalTable& g = book->globals;
    if (index < 0) return -1;
    if (index < MapLimit) {
        // The maps are built lazily on the first lookup below MapLimit.
        if (!g.by_name.built()) build_global_maps(book);
        return (flagged ? g.by_flagged : g.by_name).get(index);
    }
    // Past MapLimit, the full word is rebuilt and compared exactly. For example, index 1048576
    // with flagged set matches only the word 1048576 with bit 31 set, never the plain word for
    // that index.
    uint32_t word = uint32_t(index) | (flagged ? GlobalSysvarBit : 0);
    for (int32_t i = 0; i < g.count; ++i)
        if (g.items[i].name == word) return i;
    return -1;
}

// --- functions by name index -----------------------------------------------------

void build_function_map(Book* book) {
    // Uses the same lazy map scheme as the globals, keyed by function name index. Names at or
    // above MapLimit are left to the scan in function_in.
    FunctionTable& t = book->functions;
    t.by_name.reset(book->names.count > 0 ? book->names.count : 1);
    for (int32_t i = 0; i < t.count; ++i)
        if (t.items[i]->name < MapLimit) t.by_name.add_first(t.items[i]->name, i);
}

// Looks in this book only. function_lookup walks the chain of including books on top of this.
FunctionRecord* function_in(Book* book, int64_t name) {
    FunctionTable& t = book->functions;
    if (name < 0) return nullptr;
    if (name < MapLimit) {
        if (!t.by_name.built()) build_function_map(book);
        int32_t pos = t.by_name.get(name);
        return pos >= 0 ? t.items[pos] : nullptr;
    }
    for (int32_t i = 0; i < t.count; ++i)
        if (t.items[i]->name == name) return t.items[i];
    return nullptr;
}

// --- initialisers -------------------------------------------------------------------

// A text node becomes a string node whose text is in the string constants.
void enter_text(Book* book, InitNode* node) {
    if (init_kind(node) != INIT_TEXT) return;
    char* text = node->text;
    // A null text becomes an empty string constant, so the node always ends up with a valid string
    // position.
    node->str = string_add(book, text ? text : "");
    // Only the kind bits change. Flags outside InitTypeMask, such as InitConstBit, survive the
    // switch to INIT_STRING.
    node->type = (node->type & ~InitTypeMask) | INIT_STRING;
    // string_add stored its own copy of the text, so the node's text is released here.
    xfree(text);
}

// Follows next links across siblings and recurses into each element list, so the whole subtree is
// converted. init_add converts the root separately because the root's next links the book's
// initialiser list, not siblings.
void enter_texts(Book* book, InitNode* node) {
    for (; node; node = node->next) {
        enter_text(book, node);
        enter_texts(book, node->element);
    }
}

// The value points at the text without copying it; the text stays owned by the book's string
// table.
void set_literal(Value* v, const char* text) {
    set_tag(v, TagLiteral);
    v->lit = text;
}

// The key text of a keyed element, or null when its key is not a text.
const char* key_text(const Book* book, const InitNode* key) {
    if (!key) return nullptr;
    switch (init_kind(key)) {
    case INIT_STRING: return string_text(book, key->str);
    case INIT_TEXT: return key->text;
    default: return nullptr;
    }
}

// Builds the node's value into `cell`, a fresh nil cell.
void store_node(Book* book, const InitNode* node, Value* cell) {
    // With a null cell or node nothing is stored, and the cell stays nil.
    if (!cell || !node) return;
    switch (init_kind(node)) {
    case INIT_NIL: break;
    case INIT_INT: set_int(cell, node->i); break;
    case INIT_DOUBLE: set_double(cell, node->d); break;
    case INIT_STRING: set_literal(cell, string_text(book, node->str)); break;
    // A text node is a compile-time value that is freed with its node, so
    // its value takes a copy instead of referring to it.
    case INIT_TEXT: set_string(cell, node->text ? node->text : ""); break;
    // Builds an array of count separately constructed copies of the single element template. A
    // count of 3 with an INT 7 element gives [7, 7, 7]; a negative count gives an empty array.
    case INIT_FILL: {
        int32_t n = node->count < 0 ? 0 : node->count;
        make_array(cell, n);
        for (int32_t i = 0; i < n; ++i) store_node(book, node->element, array_get(cell, i));
        break;
    }
    // The array is sized by count, and i advances for every element, keyed ones included.
    case INIT_LIST: {
        make_array(cell, node->count < 0 ? 0 : node->count);
        int32_t i = 0;
        for (const InitNode* k = node->element; k; k = k->next, ++i) {
            // In a keyed element, element is the key node and element->next is the value node.
            const char* key = init_kind(k) == INIT_KEYED ? key_text(book, k->element) : nullptr;
            if (key) {
                // A text key stores into the hash slot instead of position i, yet position i is
                // still consumed. For (1, "a"=>2, 3): 1 lands at 0, 2 goes under "a", 3 lands at
                // 2, and position 1 is left as make_array made it.
                store_node(book, k->element->next, hash_get(cell, key));
            } else {
                // a keyed element without a text key keeps its position
                const InitNode* v = init_kind(k) == INIT_KEYED ? (k->element ? k->element->next : nullptr) : k;
                store_node(book, v, array_get(cell, i));
            }
        }
        break;
    }
    // A lone keyed node stores only its value part; the key is ignored.
    case INIT_KEYED: store_node(book, node->element ? node->element->next : nullptr, cell); break;
    default: break;
    }
}

// --- pairs -------------------------------------------------------------------------------

int32_t pair_find(const PairList& list, int32_t name) {
    // Linear scan returning the first match, or -1 when the name is absent.
    for (int32_t i = 0; i < list.count; ++i)
        if (list.items[i].name == name) return i;
    return -1;
}

int32_t pair_push(PairList& list, int32_t name, int32_t value, int32_t step) {
    *table_push(list.count, list.capacity, list.items, step, step) = NamePair{name, value};
    return list.count - 1;
}

// --- registry -------------------------------------------------------------------------------

void build_sysvar_map(BookRegistry* registry) {
    // Every sysvar is mapped with no MapLimit check, sized by the registry's name count.
    SysvarTable& t = registry->sysvars;
    t.by_name.reset(registry->names.count > 0 ? registry->names.count : 1);
    for (int32_t i = 0; i < t.count; ++i) t.by_name.add_first(t.items[i].name, i);
}

// Null and nil both count as unset, so sysvar_register lets a later registration fill an entry
// that was only a placeholder.
bool is_unset(const Value* v) { return !v || value_tag(v) == TagNil; }

Book* find_book_by_id(BookRegistry* registry, int32_t id) {
    for (Book* b = registry ? registry->first : nullptr; b; b = b->next)
        if (b->id == id) return b;
    return nullptr;
}

// With blob set, only the texts from ext_mark onward are freed one by one here. The registry
// passes false, so all of its texts are freed.
void free_name_table(NameTable& t, bool blob) {
    for (int32_t i = blob ? t.ext_mark : 0; i < t.count; ++i) xfree(t.texts[i]);
    xfree(t.texts);
    name_index_free(t.index);
    t = NameTable{};
}

// --- book initialisation -------------------------------------------------------------

int bind_libraries(VM* vm, Book* book) {
    const LibraryHooks& hooks = library_hooks();
    // Starts at position 2. library_require keeps no stored name for positions 0 and 1, so those
    // two are never bound here.
    for (int32_t i = 2; i < book->libraries.count; ++i) {
        LibraryEntry& e = book->libraries.items[i];
        const char* name = text_or_null(string_text(book, e.name));
        // The first unloaded library stops the loop with -1. Libraries bound earlier keep their
        // context, so a later call resumes with the rest.
        if (!e.library) {
            if (trace_level() >= 2)
                log_line("GlobalManager : Required primitive library \"%s\" has not been loaded.", name);
            return -1;
        }
        // A non-negative context means the library is already bound.
        if (e.context >= 0) continue;
        int32_t number = -1;
        // Binding fails when the hook is absent, returns nonzero, or yields a negative number.
        if (!hooks.bind_library || hooks.bind_library(vm, e.library, &number) != 0 || number < 0) {
            if (trace_level() >= 2) log_line("GlobalManager : Setting up library \"%s\" failed.", name);
            return -1;
        }
        e.context = number;
    }
    return 0;
}

void init_globals(BookRegistry* registry, Book* book) {
    GlobalTable& g = book->globals;
    // All values are cleared first, so the null test after the loop picks out globals with no
    // initialiser.
    for (int32_t i = 0; i < g.count; ++i) g.items[i].value = nullptr;
    sticky_enter();
    // newest first: later stores overwrite, so the oldest initialiser decides
    for (const InitNode* n = book->inits; n; n = n->next) {
        // Targets outside the table are skipped. A node added with global -1 carries target
        // 0xFFFFFFFF and never lands anywhere.
        if (n->target >= uint32_t(g.count)) continue;
        // A value is built for every initialiser, even one that an older initialiser for the same
        // global overwrites later.
        Value* v = value_from_node(book, n);
        if (n->type & InitConstBit) make_const(v);
        g.items[n->target].value = v;
    }
    for (int32_t i = 0; i < g.count; ++i)
        if (!g.items[i].value) g.items[i].value = new_value();
    // Each unregistered sysvar-flagged global is shared through the registry. If the name is
    // already registered with a set value, that value replaces this book's value; otherwise this
    // book's value fills the entry.
    if (registry) {
        for (int32_t i = 0; i < g.count; ++i) {
            GlobalEntry& e = g.items[i];
            if (!(e.name & GlobalSysvarBit) || is_registered(e.name)) continue;
            const char* text = name_text(&book->names, e.name & GlobalNameMask);
            // A flagged global whose name has no text stays local to the book.
            if (!text) continue;
            GlobalEntry* shared = sysvar_register(registry, text, e.value);
            e.name = GlobalRegistered;
            e.value = shared->value;
        }
        // Positions now hold GlobalRegistered, so the stale maps are dropped.
        drop_global_maps(book);
    }
    sticky_leave();
}

}  // namespace

// --- registry ------------------------------------------------------------------------

BookRegistry* registry_new(RuntimeContext* context) {
    // Placement new on zeroed memory; registry_free undoes it with an explicit destructor call
    // followed by xfree.
    BookRegistry* r = new (xcalloc(1, sizeof(BookRegistry))) BookRegistry();
    r->context = context;
    return r;
}

void registry_free(BookRegistry* registry) {
    if (!registry) return;
    // The next pointer is saved before book_free releases the book.
    for (Book* b = registry->first; b;) {
        Book* next = b->next;
        book_free(b);
        b = next;
    }
    free_name_table(registry->names, false);
    xfree(registry->sysvars.items);
    registry->sysvars.by_name.drop();
    registry->~BookRegistry();
    xfree(registry);
}

// Visits sysvar values first, then every book's global values, skipping nulls. A registered global
// shares its value with a sysvar, so the same value can be visited twice.
void registry_visit_roots(BookRegistry* registry, RootVisitor visit, void* closure) {
    if (!registry) return;
    for (int32_t i = 0; i < registry->sysvars.count; ++i)
        if (registry->sysvars.items[i].value) visit(registry->sysvars.items[i].value, closure);
    for (Book* b = registry->first; b; b = b->next)
        for (int32_t i = 0; i < b->globals.count; ++i)
            if (b->globals.items[i].value) visit(b->globals.items[i].value, closure);
}

GlobalEntry* sysvar_lookup(BookRegistry* registry, const char* text) {
    // An empty sysvar table returns early, before name_find can build the registry's name index.
    if (!registry || !text || registry->sysvars.count == 0) return nullptr;
    int32_t index = name_find(&registry->names, text);
    if (index < 0) return nullptr;
    if (!registry->sysvars.by_name.built()) build_sysvar_map(registry);
    int32_t pos = registry->sysvars.by_name.get(index);
    return pos >= 0 ? &registry->sysvars.items[pos] : nullptr;
}

// An existing entry is returned as is; its value is replaced only when unset, otherwise the given
// value is ignored. A new name is added to the registry names and appended. The map is updated
// only if it is already built; if not, it will include the entry when first built.
GlobalEntry* sysvar_register(BookRegistry* registry, const char* text, Value* value) {
    GlobalEntry* e = sysvar_lookup(registry, text);
    if (e) {
        if (is_unset(e->value)) e->value = value;
        return e;
    }
    int32_t index = name_add(&registry->names, text);
    SysvarTable& t = registry->sysvars;
    e = table_push(t.count, t.capacity, t.items, 64, 64);
    *e = GlobalEntry{uint32_t(index), value};
    if (t.by_name.built()) t.by_name.add_first(index, t.count - 1);
    return e;
}

// --- names and strings ---------------------------------------------------------------

int32_t name_find(NameTable* table, const char* text) {
    if (!table || !text) return -1;
    // The index is built lazily from every text present at the first lookup. name_add relies on
    // this to have an index to add to.
    if (!table->index) {
        table->index = name_index_new(table->count);
        for (int32_t i = 0; i < table->count; ++i) name_index_add(table->index, table->texts[i], i);
    }
    return name_index_find(table->index, text);
}

// Adding a duplicate returns the existing position and stores nothing. A new text is copied before
// it is stored.
int32_t name_add(NameTable* table, const char* text) {
    if (!table || !text) return -1;
    int32_t pos = name_find(table, text);
    if (pos >= 0) return pos;
    char** slot = table_push(table->count, table->capacity, table->texts, 256, 256);
    *slot = xstrdup(text);
    pos = table->count - 1;
    name_index_add(table->index, *slot, pos);
    return pos;
}

// There is no deduplication: adding the same text twice yields two positions, each holding its own
// copy.
int32_t string_add(Book* book, const char* text) {
    if (!book || !text) return -1;
    StringTable& t = book->strings;
    *table_push(t.count, t.capacity, t.texts, 256, 256) = xstrdup(text);
    return t.count - 1;
}

// --- compile-time construction ------------------------------------------------------------

int32_t global_add(Book* book, uint32_t name_word) {
    int64_t index = name_word & GlobalNameMask;
    // A name already present under either flag is refused with -1. These lookups also build the
    // maps when the index is below MapLimit, so the add_first below goes into a built map.
    if (global_by_index(book, index, false) >= 0 || global_by_index(book, index, true) >= 0) return -1;
    GlobalTable& g = book->globals;
    *table_push(g.count, g.capacity, g.items, 64, 64) = GlobalEntry{name_word, nullptr};
    int32_t pos = g.count - 1;
    if (index < MapLimit && !is_registered(name_word))
        (name_word & GlobalSysvarBit ? g.by_flagged : g.by_name).add_first(index, pos);
    return pos;
}

int32_t global_find(Book* book, uint32_t name_word) {
    // Every registered entry has the same word, so the scan returns the first registered global in
    // the table.
    if (is_registered(name_word)) {
        for (int32_t i = 0; i < book->globals.count; ++i)
            if (book->globals.items[i].name == name_word) return i;
        return -1;
    }
    return global_by_index(book, name_word & GlobalNameMask, (name_word & GlobalSysvarBit) != 0);
}

InitNode* init_node_new(uint32_t type) {
    InitNode* node = new (xcalloc(1, sizeof(InitNode))) InitNode();
    node->type = type;
    return node;
}

// Texts become string constants before the node is stored. Prepending keeps the list newest first,
// which is the order init_globals relies on.
void init_add(Book* book, int32_t global, InitNode* node) {
    if (!book || !node) return;
    enter_text(book, node);
    enter_texts(book, node->element);
    node->target = uint32_t(global);
    node->next = book->inits;
    book->inits = node;
    ++book->init_count;
}

// Returns the most recently added initialiser for the global, though init_globals ends up applying
// the oldest one.
InitNode* init_find(const Book* book, int32_t global) {
    for (InitNode* n = book->inits; n; n = n->next)
        if (n->target == uint32_t(global)) return n;
    return nullptr;
}

Value* value_from_node(Book* book, const InitNode* node) {
    sticky_enter();
    Value* v = new_value();
    store_node(book, node, v);
    sticky_leave();
    return v;
}

FunctionRecord* function_add(Book* book, int32_t name, uint32_t code) {
    // A duplicate name is refused with null. This lookup also builds the map when the name is
    // below MapLimit.
    if (function_in(book, name)) {
        if (trace_level() >= 1)
            log_line("GlobalManager: function already exist(%s)", text_or_null(name_text(&book->names, name)));
        return nullptr;
    }
    FunctionTable& t = book->functions;
    auto* f = new (xcalloc(1, sizeof(FunctionRecord))) FunctionRecord();
    f->name = name;
    f->code = code;
    f->owner = book;
    *table_push(t.count, t.capacity, t.items, 64, 64) = f;
    // Negative names and names at or above MapLimit stay out of the map.
    if (t.by_name.built() && name >= 0 && name < MapLimit) t.by_name.add_first(name, t.count - 1);
    return f;
}

// A parameter's position is the count before the push, so parameters are numbered 0, 1, 2 in the
// order they are added. A duplicate name is refused with -1.
int32_t param_add(FunctionRecord* record, int32_t name) {
    if (pair_find(record->params, name) >= 0) {
        if (trace_level() >= 3)
            log_line("GlobalManager: that argument name already in use in this function (%s)",
                     text_or_null(record->owner ? name_text(&record->owner->names, name) : nullptr));
        return -1;
    }
    return pair_push(record->params, name, record->params.count, 16);
}

int32_t param_position(const FunctionRecord* record, int32_t name) {
    int32_t i = pair_find(record->params, name);
    return i >= 0 ? record->params.items[i].value : -1;
}

// Book parameters are stored with position -1 rather than a number of their own.
int32_t book_param_add(Book* book, int32_t name) {
    if (pair_find(book->main.params, name) >= 0) {
        if (trace_level() >= 3) log_line("GlobalManager : that argument name already in use");
        return -1;
    }
    return pair_push(book->main.params, name, -1, 16);
}

// There is no duplicate check. Because pair_find scans from the front, a name added twice resolves
// to the earlier slot until locals_drop removes it.
int32_t local_add(FunctionRecord* record, int32_t name, int32_t slot) {
    return pair_push(record->locals, name, slot, 64);
}

// Removes the n most recent locals: with 5 locals, dropping 2 leaves 3. An n at or beyond the
// count empties the list, and n <= 0 does nothing.
void locals_drop(FunctionRecord* record, int32_t n) {
    if (n <= 0) return;
    record->locals.count = n >= record->locals.count ? 0 : record->locals.count - n;
}

int32_t local_slot(const FunctionRecord* record, int32_t name) {
    int32_t i = pair_find(record->locals, name);
    return i >= 0 ? record->locals.items[i].value : -1;
}

void set_error_label(FunctionRecord* record, uint32_t code) { record->error_label = code; }
void set_error_label(Book* book, uint32_t code) { book->main.error_label = code; }

int32_t library_require(Book* book, const char* name) {
    if (!book || !name) return -1;
    for (int32_t i = 0; i < book->libraries.count; ++i) {
        // Positions 0 and 1 have no stored name text and are compared against a fixed text
        // instead.
        const char* have = i < 2 ? "" : string_text(book, book->libraries.items[i].name);
        if (have && std::strcmp(have, name) == 0) return i;
    }
    const LibraryHooks& hooks = library_hooks();
    PrimLibrary* lib = hooks.find_library ? hooks.find_library(name) : nullptr;
    if (!lib) return -1;
    int32_t text = string_add(book, name);
    LibraryTable& t = book->libraries;
    *table_push(t.count, t.capacity, t.items, 4, 4) = LibraryEntry{text, library_version(lib), lib, -1};
    return t.count - 1;
}

// The first library in table order with a matching row wins. The outputs are written only on
// success.
int primitive_find(Book* book, const char* name, uint32_t kinds, int32_t* library, int32_t* function) {
    const LibraryHooks& hooks = library_hooks();
    if (!book || !name || !hooks.lookup_primitive) return -1;
    for (int32_t i = 0; i < book->libraries.count; ++i) {
        PrimLibrary* lib = book->libraries.items[i].library;
        if (!lib) continue;
        int row = hooks.lookup_primitive(lib, name, kinds);
        if (row >= 0) {
            if (library) *library = i;
            if (function) *function = row;
            return 0;
        }
    }
    return -1;
}

// Shifts each function's code offset by delta. Error labels are shifted only when nonzero, so a
// zero label, meaning none, stays zero; the main code's own offset is not touched here.
void code_relocate(Book* book, int64_t delta) {
    for (int32_t i = 0; i < book->functions.count; ++i) {
        FunctionRecord* f = book->functions.items[i];
        f->code = uint32_t(int64_t(f->code) + delta);
        if (f->error_label) f->error_label = uint32_t(int64_t(f->error_label) + delta);
    }
    if (book->main.error_label) book->main.error_label = uint32_t(int64_t(book->main.error_label) + delta);
}

// --- run-time resolution ------------------------------------------------------------------

int32_t translate_name(const Book* from, int32_t name, Book* to) {
    // Maps a name index from one book to another through its text. Returns -1 when the index has
    // no text in from, or the text is not a name in to.
    const char* text = name_text(&from->names, name);
    if (!text) {
        if (trace_level() >= 2) log_write(Component, "specified local symbol not found(%d)", from->id);
        return -1;
    }
    int32_t index = name_find(&to->names, text);
    if (index < 0 && trace_level() >= 2)
        log_write(Component, "specified external symbol not found(%s) in book ID:%d", text, to->id);
    return index;
}

// Walks up the including chain, translating the name into each book's names at every step. For C
// included by B, included by A, the search runs C, then B, then A, capped at MaxIncludeDepth
// books.
FunctionRecord* function_lookup(BookRegistry*, Book* book, int32_t name) {
    for (int depth = 0; book && depth < MaxIncludeDepth; ++depth) {
        if (FunctionRecord* f = function_in(book, name)) return f;
        if (!book->including) return nullptr;
        name = translate_name(book, name, book->including);
        if (name < 0) return nullptr;
        book = book->including;
    }
    return nullptr;
}

// Searches the book's plain globals, then those of the immediate including book only, then the
// registry's sysvars by text. Flagged book positions are never searched here.
GlobalEntry* global_entry_lookup(BookRegistry* registry, Book* book, int32_t name) {
    if (!book) return nullptr;
    int32_t pos = global_by_index(book, name, false);
    if (pos >= 0) return &book->globals.items[pos];
    if (Book* up = book->including) {
        int32_t there = translate_name(book, name, up);
        if (there >= 0) {
            pos = global_by_index(up, there, false);
            if (pos >= 0) return &up->globals.items[pos];
        }
    }
    if (registry && registry->sysvars.count > 0) return sysvar_lookup(registry, name_text(&book->names, name));
    return nullptr;
}

Value* global_lookup(BookRegistry* registry, Book* book, int32_t name) {
    GlobalEntry* e = global_entry_lookup(registry, book, name);
    return e ? e->value : nullptr;
}

int32_t local_lookup(Book* book, const FunctionRecord* record, int32_t name, bool nested) {
    if (!record) return -1;
    // When nested, the name belongs to the included book while the record belongs to the including
    // book's function, so it is translated before the slot lookup.
    if (nested && book && book->including) {
        name = translate_name(book, name, book->including);
        if (name < 0) return -1;
    }
    return local_slot(record, name);
}

int32_t extern_symbol(BookRegistry* registry, Book* book, int32_t book_id, Book** external, int32_t name) {
    Book* other = find_book_by_id(registry, book_id);
    // The found book, possibly null, is reported through external even when translation fails.
    if (external) *external = other;
    if (!other) {
        if (trace_level() >= 2) log_write(Component, "specified external file not found(%d)", book_id);
        return -1;
    }
    return translate_name(book, name, other);
}

int32_t global_declare(BookRegistry* registry, Book* book, uint32_t name_word) {
    if (!book) return -1;
    const char* text = name_text(&book->names, name_word & GlobalNameMask);
    if (!text || is_registered(name_word)) return -1;
    // Sysvar path: the shared entry is found or created, and the book's entry, if present, is
    // rewritten to point at the shared value.
    if ((name_word & GlobalSysvarBit) && registry) {
        GlobalEntry* shared = sysvar_lookup(registry, text);
        if (!shared) shared = sysvar_register(registry, text, new_value());
        // A shared entry registered earlier with a null value is given a fresh one.
        if (!shared->value) shared->value = new_value();
        int32_t pos = global_find(book, name_word);
        if (pos < 0) return 0;  // reached through the registry only
        book->globals.items[pos] = GlobalEntry{GlobalRegistered, shared->value};
        drop_global_maps(book);
        return pos;
    }
    int32_t pos = global_find(book, name_word);
    if (pos < 0) pos = global_add(book, name_word);
    // global_add refuses a name that exists under the other flag, so that entry is used instead.
    if (pos < 0) pos = global_find(book, name_word ^ GlobalSysvarBit);  // same name, other flag
    if (pos < 0) return -1;
    GlobalEntry& e = book->globals.items[pos];
    // Any position returned on this path has a value.
    if (!e.value) e.value = new_value();
    return pos;
}

int32_t global_declare_text(BookRegistry* registry, Book* book, const char* text, bool system) {
    if (!book || !text) return -1;
    // The text is added to the book's names first, so global_declare always finds a name text for
    // it.
    int32_t index = name_add(&book->names, text);
    if (index < 0) return -1;
    return global_declare(registry, book, uint32_t(index) | (system ? GlobalSysvarBit : 0));
}

int book_init_resources(BookRegistry* registry, VM* vm, Book* book) {
    if (!book) return -1;
    // Each step runs once and is guarded by its flag. A flag is set only on success, so a failed
    // binding is retried on the next call, and globals are initialised only after libraries are
    // bound.
    if (!(book->flags & BookLibrariesBound)) {
        if (bind_libraries(vm, book) != 0) return -1;
        book->flags |= BookLibrariesBound;
    }
    if (!(book->flags & BookGlobalsInitialised)) {
        init_globals(registry, book);
        book->flags |= BookGlobalsInitialised;
    }
    return 0;
}

}  // namespace ox
