// book_asm.h - a small assembler for hand-made books, shared by the unit
// tests and the benchmarks: instructions by name, labels for jumps,
// functions with their parameters and locals, globals and line marks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "books/book.h"
#include "books/bytes.h"
#include "books/instr.h"
#include "books/line_table.h"
#include "books/opcodes.h"
#include "objmem/alloc.h"
#include "vm/globals.h"

namespace oxtest {

using namespace ox;

// --- the assembler -------------------------------------------------------------------

class Assembler {
public:
    explicit Assembler(const char* name = "test.ryb") : book_(book_new(name)) {}

    Book* book() const { return book_; }
    // True when an instruction could not be encoded or a label is missing.
    bool bad() const { return bad_; }
    uint32_t pos() const { return uint32_t(code_.size()); }
    int32_t name(const char* text) { return name_add(&book_->names, text); }
    int32_t str(const char* text) { return string_add(book_, text); }

    Assembler& op(Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
        uint8_t buf[MaxInstructionLength];
        uint32_t n = encode_op(buf, op, a, b, c);
        if (n == 0) bad_ = true;  // an operand that does not fit its field
        code_.insert(code_.end(), buf, buf + n);
        return *this;
    }
    Assembler& bytes(std::initializer_list<uint8_t> raw) {
        code_.insert(code_.end(), raw);
        return *this;
    }
    Assembler& push_int(int32_t v) { return op(Op::PUSH_INT, v); }
    Assembler& push_double(double d) {
        uint8_t buf[MaxInstructionLength];
        uint32_t n = encode_push_double(buf, d);
        code_.insert(code_.end(), buf, buf + n);
        return *this;
    }
    Assembler& push_string(const char* text) { return op(Op::PUSH_STRING, str(text)); }
    Assembler& push_name(const char* text) { return op(Op::PUSH_NAME, name(text)); }
    Assembler& push_global(const char* text) { return op(Op::PUSH_GLOBAL, name(text)); }
    Assembler& call(const char* fname, int argc) { return op(Op::CALL, name(fname), argc); }
    Assembler& call_extern(const char* fname, int argc) { return op(Op::CALL_EXTERN, name(fname), argc); }
    Assembler& prim(int lib, int row, int argc) { return op(Op::CALL_PRIM, lib, row, argc); }
    Assembler& arith(int code) { return op(Op::ARITH, code); }
    Assembler& compare(int code) { return op(Op::COMPARE, code); }
    Assembler& string_op(int code) { return op(Op::STRING_OP, code); }

    // Jumps to a label defined before or after.
    Assembler& jump(Op kind, const std::string& label) {
        fixups_.push_back({pos(), label});
        return op(kind, 0);
    }
    Assembler& label(const std::string& label) {
        labels_[label] = pos();
        return *this;
    }
    // The code emitted so far ends source line n.
    Assembler& line(int n) {
        line_table_create(book_);
        line_table_mark_at(book_, n, pos());
        return *this;
    }

    // A function starting here, with its parameters and the locals ENTER
    // makes (slots 1..n).
    FunctionRecord* function(const char* fname, std::vector<const char*> params = {},
                             std::vector<const char*> locals = {}) {
        FunctionRecord* f = function_add(book_, name(fname), pos());
        for (const char* p : params) param_add(f, name(p));
        int slot = 1;
        for (const char* l : locals) local_add(f, name(l), slot++);
        return f;
    }
    int32_t global(const char* text) { return global_add(book_, uint32_t(name(text))); }
    void book_param(const char* text) {
        global(text);
        book_param_add(book_, name(text));
    }

    Book* finish() {
        for (const Fixup& f : fixups_) {
            auto it = labels_.find(f.label);
            if (it == labels_.end()) bad_ = true;
            else put_i32(&code_[f.at + 1], int32_t(it->second) - int32_t(f.at));
        }
        if (bad_) {
            // A test or benchmark that assembles nonsense is itself broken.
            std::fprintf(stderr, "book_asm: an operand does not fit or a label is undefined\n");
            std::abort();
        }
        auto* mem = static_cast<uint8_t*>(xmalloc(code_.size() + 1));
        if (!code_.empty()) std::memcpy(mem, code_.data(), code_.size());
        book_set_code(book_, mem, int32_t(code_.size()), int32_t(code_.size() + 1));
        return book_;
    }

private:
    struct Fixup {
        uint32_t at;
        std::string label;
    };
    Book* book_;
    std::vector<uint8_t> code_;
    std::map<std::string, uint32_t> labels_;
    std::vector<Fixup> fixups_;
    bool bad_ = false;
};

}  // namespace oxtest
