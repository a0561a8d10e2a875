// vm_harness.h - a small assembler for hand-made books and a fixture that
// gives each test a fresh object memory, book registry and machine with CORE
// bound as context 0, output and log captured in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "books/book.h"
#include "books/bytes.h"
#include "books/instr.h"
#include "books/line_table.h"
#include "books/opcodes.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "objmem/alloc.h"
#include "objmem/array.h"
#include "objmem/gc.h"
#include "objmem/value.h"
#include "prims/core.h"
#include "prims/primmgr.h"
#include "vm/globals.h"
#include "vm/vm.h"
#include "vm/book_asm.h"

namespace oxtest {

using namespace ox;

// --- a stream that collects everything written to it -----------------------------

struct CaptureStream {
    Stream stream{};
    std::string text;

    CaptureStream() {
        stream.handle = &text;
        stream.puts = [](Stream* s, const char* t) {
            if (!t) return -1;
            buf(s).append(t);
            return 0;
        };
        stream.putc = [](Stream* s, int c) {
            buf(s).push_back(char(c));
            return c;
        };
        stream.printf = [](Stream* s, const char* format, va_list args) {
            va_list copy;
            va_copy(copy, args);
            int n = std::vsnprintf(nullptr, 0, format, copy);
            va_end(copy);
            if (n < 0) return -1;
            std::string piece(size_t(n) + 1, '\0');
            std::vsnprintf(piece.data(), piece.size(), format, args);
            piece.resize(size_t(n));
            buf(s).append(piece);
            return n;
        };
        stream.write = [](Stream* s, const void* data, size_t size, size_t count) -> long {
            buf(s).append(static_cast<const char*>(data), size * count);
            return long(count);
        };
        stream.flush = [](Stream*) { return 0; };
        stream.close = [](Stream*) { return 0; };
        stream.release = [](Stream*) { return 0; };
        stream.gets = [](Stream*, char*, int) -> char* { return nullptr; };
        stream.read = [](Stream*, void*, size_t, size_t) -> long { return -1; };
        stream.open = [](Stream*, const char*, const char*) { return -1; };
        stream.setbuf = [](Stream*, char*, int, size_t) { return 0; };
        stream.rewind = [](Stream*) { return 0; };
        stream.seek = [](Stream*, long, int) { return -1; };
    }
    static std::string& buf(Stream* s) { return *static_cast<std::string*>(s->handle); }
};

// --- the fixture ---------------------------------------------------------------------------

class VmTest : public ::testing::Test {
protected:
    VM* vm = nullptr;
    BookRegistry* registry = nullptr;
    CaptureStream out;
    CaptureStream log;
    std::vector<Book*> books;
    int stack_slots = 1000;
    // A runtime context of the machine's own (not the process's current
    // one) with a program request, for the services that read them.
    RuntimeContext context;

    void SetUp() override { start(stack_slots); }
    void TearDown() override { stop(); }

    void start(int slots) {
        init_object_memory(0);
        registry = registry_new(nullptr);
        vm = create_vm(slots);
        vm->registry = registry;
        vm->std_out = &out.stream;
        context.request = request_new("test.ryx");
        vm->context = &context;
        current_ = this;
        set_root_enumerator(enumerate_roots);
        install_library_hooks();
        int number = -1;
        ASSERT_EQ(bind_library(vm, core_descriptor(), &number), 0);
        ASSERT_EQ(number, 0);
        log_set_stream(&log.stream);
        set_trace_level(1);
    }
    void stop() {
        log_set_stream(nullptr);
        set_trace_level(1);
        set_root_enumerator(nullptr);
        current_ = nullptr;
        for (Book* b : books) book_free(b);
        books.clear();
        registry_free(registry);
        registry = nullptr;
        free_vm(vm);
        vm = nullptr;
        request_free(context.request);
        context.request = nullptr;
    }
    // A fresh machine with another stack size.
    void restart(int slots) {
        stop();
        start(slots);
    }

    Book* keep(Book* b) {
        books.push_back(b);
        return b;
    }
    // Registers the book as a loaded book (external files find it by id).
    Book* register_book(Book* b) {
        b->id = registry->next_id++;
        b->next = registry->first;
        registry->first = b;
        return b;
    }

    // Runs the book's main code with the given arguments, as the program
    // starter does.
    // Each argument text becomes a string value, made right before it is
    // pushed so that no collection can take it.
    int run_main(Book* book, std::vector<std::string> args = {}) {
        if (std::find(books.begin(), books.end(), book) == books.end() && !in_registry(book)) keep(book);
        EXPECT_EQ(book_init_resources(registry, vm, book), 0);
        reset_stack(vm);
        for (const std::string& a : args) EXPECT_TRUE(push(vm, new_string(a.c_str())));
        EXPECT_TRUE(push_frame(vm, int(args.size()), nullptr, &book->main));
        vm->book = book;
        vm->pc = book->code;
        return run(vm);
    }

    Value* global_value(Book* book, const char* name) {
        return global_lookup(nullptr, book, name_find(&book->names, name));
    }
    std::string text(const Value* v) {
        if (!v) return "<null>";
        char buf[256];
        int len = 255;
        value_text(v, buf, &len);
        return buf;
    }
    bool in_registry(Book* b) {
        for (Book* x = registry->first; x; x = x->next)
            if (x == b) return true;
        return false;
    }

private:
    static inline VmTest* current_ = nullptr;
    static void enumerate_roots(RootVisitor visit, void* closure) {
        if (!current_) return;
        if (current_->vm) vm_visit_roots(current_->vm, visit, closure);
        if (current_->registry) registry_visit_roots(current_->registry, visit, closure);
        for (Book* b : current_->books) {
            if (b->flags & BookGlobalsInitialised)
                for (int32_t i = 0; i < b->globals.count; ++i)
                    if (b->globals.items[i].value) visit(b->globals.items[i].value, closure);
        }
    }
};

}  // namespace oxtest
