// gc.cpp - mark and sweep over the value blocks, the memory statistics and
// the object dumps.
#include "objmem/gc.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "launcher/log.h"
#include "launcher/stream.h"
#include "objmem/array.h"
#include "objmem/heap.h"
#include "objmem/workstack.h"

namespace ox {

static const char kComponent[] = "ObjectManager";

// Arrays whose elements are still to be marked. Kept between collections so
// marking allocates nothing in the steady state; no collection nests.
static WorkStack<Value*>& mark_stack() {
    static WorkStack<Value*> stack;
    return stack;
}

// Clears collect on v; answers whether v is an array seen for the first
// time, whose elements still need a visit. Every used cell starts the
// collection marked, so each array is walked once however it is reached.
static inline bool mark_cell(Value* v) {
    uint32_t h = v->header;
    v->header = h & ~HdrCollect;
    return (h & HdrCollect) && ((h & HdrTypeMask) == (TagArray << 3));
}

void reach(Value* v) {
    if (!v || !mark_cell(v)) return;
    // Element cells are never shared between containers, so each array is
    // pushed once per path; the explicit stack keeps any depth off the
    // native stack.
    WorkStack<Value*>& stack = mark_stack();
    stack.push(v);
    while (!stack.empty()) {
        ArrayRec* rec = stack.pop()->arr;
        Value** e = rec->elements();
        for (int32_t i = 0, n = rec->count; i < n; ++i)
            if (e[i] && mark_cell(e[i])) stack.push(e[i]);
    }
}

static void visit_root(Value* v, void*) { reach(v); }

// Every used cell becomes a candidate. Sticky cells are candidates too, but
// they are reached from the sticky list like roots, so they are spared and
// each is walked only once.
static void mark_candidates() {
    for_each_cell([](Value& c) {
        if (c.header & HdrUsed)
            c.header |= HdrCollect;
        else
            c.header &= ~HdrCollect;
    });
}

static int sweep() {
    int freed = 0;
    Value* free_list = g_pool.free_list;
    for_each_cell([&](Value& c) {
        if (!(c.header & HdrCollect)) return;
        // Only heap strings and arrays own memory; most dead cells are
        // numbers and short strings, which need no call.
        uint32_t tag = value_tag(&c);
        if (tag == TagString || tag == TagArray) release_payload(&c);
        c.bits = 0;
        c.header = 0;
        c.link = free_list;
        free_list = &c;
        ++freed;
    });
    g_pool.free_list = free_list;
    return freed;
}

#ifdef OXTAL_CHECKS
// After a sweep no surviving array may hold a free cell: that would mean a
// cell was in use without being reachable or sticky. Ends the process at
// once, where the fault shows, instead of at some later reuse of the cell.
static void check_no_dangling_elements() {
    for_each_cell([](Value& c) {
        if (!(c.header & HdrUsed) || value_tag(&c) != TagArray) return;
        const ArrayRec* rec = c.arr;
        for (int32_t i = 0; i < rec->count; ++i) {
            const Value* e = rec->elements()[i];
            if (e && (e->header & HdrUsed)) continue;
            std::fprintf(stderr, "object memory check: element %d of array %p is a free cell\n", int(i),
                         static_cast<const void*>(&c));
            std::abort();
        }
    });
}
#endif

int collect_garbage(Value* extra) {
    if (g_memory.collecting) return 0;
    if (trace_level() >= 6) log_write(kComponent, "starting garbage collection");
    g_memory.string_bytes = 0;
    mark_candidates();
    if (!g_memory.roots) return -1;
    g_memory.collecting = true;
    g_memory.roots(visit_root, nullptr);
    if (extra) reach(extra);
    // Sticky cells survive, and so does what they hold: an array that is
    // being filled (or one a caller protects with sticky_keep) may hold
    // elements made before the section, and freeing those would leave it
    // pointing at free cells.
    for (Value* c = g_pool.sticky_list; c; c = c->link) reach(c);
    int freed = sweep();
#ifdef OXTAL_CHECKS
    check_no_dangling_elements();
#endif
    ++g_memory.gc_count;
    g_memory.last_gc = std::time(nullptr);
    g_memory.collecting = false;
    if (trace_level() >= 6) log_write(kComponent, "ending garbage collection");
    return freed;
}

// ---------------------------------------------------------------------------
// Statistics and dumps.

static int64_t free_list_length() {
    int64_t n = 0;
    for (Value* c = g_pool.free_list; c; c = c->link) ++n;
    return n;
}

MemoryCounts memory_counts() {
    MemoryCounts m;
    m.total = g_memory.total_cells;
    for_each_cell([&](Value& c) {
        if (c.header & HdrSticky) ++m.sticky;
        if (!(c.header & HdrUsed)) return;
        ++m.used;
        uint32_t tag = value_tag(&c);
        switch (tag) {
        case TagNil: ++m.nil; break;
        case TagInt: ++m.ints; break;
        case TagDouble: ++m.doubles; break;
        case TagString:
            ++m.strings;
            m.string_size += std::strlen(c.str);
            break;
        case TagLiteral: ++m.literals; break;
        case TagArray:
            if (c.arr->index)
                ++m.hashes;
            else
                ++m.arrays;
            break;
        default:
            if (is_short_tag(tag)) {
                ++m.strings;
                m.string_size += tag - TagShort0;
            }
            break;
        }
    });
    m.free = free_list_length();
    m.gc_count = g_memory.gc_count;
    m.last_gc = int64_t(g_memory.last_gc);
    m.sticky_level = g_pool.sticky_level;
    m.string_bytes = g_memory.string_bytes;
    return m;
}

void memory_statistics(Stream* out) {
    if (!out) return;
    MemoryCounts m = memory_counts();
    out->puts(out, "--- object memory statistics ---\n");
    stream_printf(out, "%d memory elements\n%d used\n", int(m.total), int(m.used));
    stream_printf(out, "%d in free list\n", int(m.free));
    stream_printf(out, "%d sticky\n", int(m.sticky));
    stream_printf(out, "%d times GC occured.\n", m.gc_count);
    if (g_memory.last_gc) {
        char when[64];
        time_t t = g_memory.last_gc;
        if (ctime_r(&t, when)) stream_printf(out, "last GC was %s\n", when);
    }
    out->puts(out, "--- end of object memory statistics ---\n");
    out->flush(out);
}

void dump_memory_stats_to(Stream* out, const char* label) {
    if (!out) return;
    MemoryCounts m = memory_counts();
    stream_printf(out,
                  "dump_mem_stat(%s)\n  %d + %d = %d (used + free = allocated), %d(sticky)\n"
                  "  %d/%d/%d/%d/%d/%d/%d (nil/int/double/string/literal/array/hash), %lu (total string size)\n",
                  label ? label : "", int(m.used), int(m.free), int(m.total), int(m.sticky), int(m.nil),
                  int(m.ints), int(m.doubles), int(m.strings), int(m.literals), int(m.arrays), int(m.hashes),
                  static_cast<unsigned long>(m.string_size));
    out->flush(out);
}

// One line of the object dump: indentation, "- " and the value.
static void print_cell(Stream* out, const Value* v, int indent) {
    stream_printf(out, "%*s- ", indent, "");
    uint32_t tag = value_tag(v);
    switch (tag) {
    case TagNil: out->puts(out, "nil\n"); break;
    case TagInt: stream_printf(out, "int: %f\n", v->num); break;
    case TagDouble: stream_printf(out, "dbl: %f\n", v->num); break;
    case TagString: stream_printf(out, "str: \"%s\"\n", v->str); break;
    case TagLiteral: stream_printf(out, "literal: \"%s\"\n", v->lit ? v->lit : ""); break;
    case TagArray: out->puts(out, v->arr->index ? "hash:\n" : "array:\n"); break;
    default:
        if (is_short_tag(tag))
            stream_printf(out, "str: \"%.*s\"\n", int(tag - TagShort0), v->inl);
        else
            stream_printf(out, "?(%u)\n", tag);
        break;
    }
}

struct DumpItem {
    const Value* value;
    int indent;
};

static void print_tree(Stream* out, const Value* top, WorkStack<DumpItem>& stack) {
    stack.push({top, 2});
    while (!stack.empty()) {
        DumpItem item = stack.pop();
        print_cell(out, item.value, item.indent);
        if (value_tag(item.value) != TagArray) continue;
        const ArrayRec* rec = item.value->arr;
        for (int32_t i = rec->count; i-- > 0;)
            if (rec->elements()[i]) stack.push({rec->elements()[i], item.indent + 2});
    }
}

void dump_memory_objects_to(Stream* out, const char* label) {
    if (!out) return;
    // A value is printed at the top level only when it is no array's element.
    for_each_cell([](Value& c) {
        if (c.header & HdrUsed) c.header |= HdrCollect;
    });
    for_each_cell([](Value& c) {
        if ((c.header & HdrUsed) && value_tag(&c) == TagArray) {
            ArrayRec* rec = c.arr;
            for (int32_t i = 0; i < rec->count; ++i)
                if (Value* e = rec->elements()[i]) e->header &= ~HdrCollect;
        }
    });
    stream_printf(out, "dump_mem_obj(%s)\n", label ? label : "");
    WorkStack<DumpItem> stack;
    for_each_cell([&](Value& c) {
        if ((c.header & (HdrUsed | HdrCollect)) != (HdrUsed | HdrCollect)) return;
        c.header &= ~HdrCollect;
        print_tree(out, &c, stack);
    });
    out->flush(out);
}

// The named file opened for appending, else standard error.
static Stream* dump_target(const char* file) {
    Stream* s = (file && *file) ? file_stream_open(file, "a") : nullptr;
    return s ? s : std_err();
}

static void dump_done(Stream* s) {
    if (s != std_err()) s->release(s);
}

void dump_memory_stats(const char* label, const char* file) {
    Stream* out = dump_target(file);
    dump_memory_stats_to(out, label);
    dump_done(out);
}

void dump_memory_objects(const char* label, const char* file) {
    Stream* out = dump_target(file);
    dump_memory_objects_to(out, label);
    dump_done(out);
}

}  // namespace ox
