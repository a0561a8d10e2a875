// display.cpp - what the debugger shows: values, the call trace and source
// listings.
//
// The call trace is also the crash dump's, written from a signal handler
// into a descriptor stream: everything here writes through `puts` and
// `printf` only and allocates nothing.
#include <cstdio>
#include <cstring>

#include "books/book.h"
#include "books/line_table.h"
#include "debugger/commands.h"
#include "debugger/debugger.h"
#include "launcher/stream.h"
#include "objmem/array.h"
#include "objmem/value.h"
#include "vm/vm.h"

namespace ox {

namespace {

// Deeper nesting than this is shown as "..." (no native stack runs out).
constexpr int kDisplayDepthMax = 64;
// Longest source line shown; the rest of a longer line is skipped.
constexpr size_t kSourceLineMax = 4095;

bool abbreviated(const VM* vm) { return vm && (vm->debug_flags & DisplayMask) == DisplayAbbrev; }

void display_scalar(Stream* out, const Value* v) {
    size_t length = 0;
    const char* chars = string_chars(v, &length);
    if (chars) {
        // A short string is not terminated when it fills its cell.
        char piece[64];
        while (length > 0) {
            size_t n = length < sizeof piece - 1 ? length : sizeof piece - 1;
            std::memcpy(piece, chars, n);
            piece[n] = '\0';
            out->puts(out, piece);
            chars += n;
            length -= n;
        }
        return;
    }
    char text[128];
    int capacity = int(sizeof text) - 1;
    value_text(v, text, &capacity);
    out->puts(out, text);
}

struct KeyWalk {
    VM* vm;
    Stream* out;
    const Value* array;
    int depth;
    bool first;
};

int display_keyed(KeyNode* node, void* data) {
    KeyWalk* w = static_cast<KeyWalk*>(data);
    if (!w->first) w->out->puts(w->out, ", ");
    w->first = false;
    w->out->puts(w->out, "'");
    w->out->puts(w->out, node->key ? node->key : "");
    w->out->puts(w->out, "' => ");
    Value* element = node->value >= 0 && node->value <= 0x7fffffff ? array_get(w->array, int(node->value)) : nullptr;
    value_display(w->vm, w->out, element, w->depth + 1);
    return 0;
}

// Reads one line of at most kSourceLineMax bytes into line (the rest of a
// longer line is skipped); false at the end of the file.
bool read_source_line(std::FILE* f, char* line) {
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < kSourceLineMax) line[n++] = char(c);
    }
    if (n > 0 && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return any;
}

std::FILE* open_source(const Book* book) {
    return book && book->source_path ? std::fopen(book->source_path, "rb") : nullptr;
}

// The source line of a code address in a book; -1 when unknown.
int line_at(Book* book, const uint8_t* position) {
    if (!book || !book->code || !position) return -1;
    int64_t offset = position - book->code;
    if (offset < 0 || offset > book->code_length) return -1;
    LineEntry* e = line_table_find(book, offset, nullptr, nullptr);
    return e ? e->line : -1;
}

// The local name of slot i of a frame of `record`: the highest-numbered
// local that names it, or null.
const char* slot_name(const FunctionRecord* record, int i) {
    if (!record || !record->owner) return nullptr;
    for (int32_t k = record->locals.count - 1; k >= 0; --k)
        if (record->locals.items[k].value == i) return name_text(&record->owner->names, record->locals.items[k].name);
    return nullptr;
}

void dump_locals(VM* vm, Stream* out, Slot* fp, Slot* top) {
    const FunctionRecord* record = frame_record(fp);
    for (Slot* s = top; s > fp; --s) {
        const char* name = slot_name(record, int(s - fp));
        stream_printf(out, " %s=", name ? name : "***");
        value_display(vm, out, s->value, 0);
        out->puts(out, "\n");
    }
}

}  // namespace

void value_display(VM* vm, Stream* out, const Value* v, int depth) {
    if (!out) return;
    if (!v) {
        out->puts(out, "NULL");
        return;
    }
    if (!is_array(v)) {
        display_scalar(out, v);
        return;
    }
    bool keyed = v->arr && v->arr->index && index_count(v->arr->index) > 0;
    if (abbreviated(vm)) {
        out->puts(out, keyed ? "{_H_}" : "{_A_}");
        return;
    }
    if (depth >= kDisplayDepthMax) {
        out->puts(out, "{...}");
        return;
    }
    out->puts(out, "{");
    if (keyed) {
        KeyWalk walk{vm, out, v, depth, true};
        index_each(v->arr->index, display_keyed, &walk);
    } else {
        int n = array_size(v);
        for (int i = 0; i < n; ++i) {
            if (i > 0) out->puts(out, ", ");
            value_display(vm, out, array_get(v, i), depth + 1);
        }
    }
    out->puts(out, "}");
}

void stack_trace(VM* vm, Stream* out) {
    if (!vm || !out) return;
    out->puts(out, "current stack status\n");
    out->puts(out, "call trace\n");
    int number = 0;
    bool locals_shown = false;
    int line = vm_source_line(vm);
    if (line <= 0) line = vm->current_line;
    Slot* top = vm->top;
    for (Slot* fp = vm->fp; fp && fp > vm->base && fp < vm->end; fp = frame_caller(fp)) {
        FunctionRecord* record = frame_record(fp);
        int argc = frame_argc(fp);
        if (argc < 0 || fp - 3 - argc <= vm->base) break;  // not a frame: stop rather than read wild
        if (record) {
            if (!locals_shown) {
                out->puts(out, "local stack dump\n");
                dump_locals(vm, out, fp, top);
                locals_shown = true;
            }
            Book* owner = record->owner;
            stream_printf(out, "#%d %s:%4d", number, shown_book_name(owner), line);
            const char* name = record->code != 0 && owner ? name_text(&owner->names, record->name) : nullptr;
            stream_printf(out, "  %s(", name ? name : "main");
        } else {
            stream_printf(out, "#%d %4d PRIMITIVE (", number, line);
        }
        for (int i = 0; i < argc; ++i) {
            if (i > 0) out->puts(out, ", ");
            value_display(vm, out, frame_argument(fp, i), 0);
        }
        out->puts(out, ")\n");
        if (record) ++number;
        // The caller's line: the call instruction, four bytes before the
        // return position, in the caller's book.
        Slot* caller = frame_caller(fp);
        const uint8_t* back = frame_return_address(fp);
        FunctionRecord* caller_record = caller && caller > vm->base ? frame_record(caller) : nullptr;
        Book* caller_book = caller_record ? caller_record->owner : vm->book;
        line = back ? line_at(caller_book, back - 4) : 0;
        top = fp - 4 - argc;
    }
}

void list_source(Stream* out, const Book* book, long long first, long long last, long long marked) {
    if (!out) return;
    std::FILE* f = open_source(book);
    if (!f) return;
    static char line[kSourceLineMax + 1];
    for (long long n = 1; read_source_line(f, line); ++n) {
        if (first >= 1 && n < first) continue;
        if (first >= 1 && n > last) break;
        stream_printf(out, n == marked ? "*%4lld | " : " %4lld | ", n);
        out->puts(out, line);
        out->puts(out, "\n");
    }
    std::fclose(f);
    out->flush(out);
}

void send_source(Stream* out, const Book* book) {
    if (!out) return;
    static char line[kSourceLineMax + 1];
    out->putc(out, 0x10);
    if (std::FILE* f = open_source(book)) {
        while (read_source_line(f, line)) {
            out->puts(out, line);
            out->puts(out, "\n");
        }
        std::fclose(f);
    }
    out->putc(out, 0x05);
    out->flush(out);
}

}  // namespace ox
