// listing.cpp - book and code listings.
#include "books/listing.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "books/instr.h"
#include "launcher/textfmt.h"
#include "oxtal_prim.h"

namespace ox {

namespace {

// Returns "#index?" when the index has no name, so a bad index shows in the listing instead of
// stopping it.
std::string name_of(const Book* book, int64_t index) {
    const char* t = name_text(&book->names, index);
    if (t) return t;
    std::string s;
    append_format(s, "#%" PRId64 "?", index);
    return s;
}

// Shortest text that reads back as the same double, always with a '.', an
// exponent or a non-number word so it cannot be taken for an integer.
std::string double_text(double d) {
    // Tries 15 significant digits and falls back to 17 only when the shorter text does not read
    // back exactly. For example, 0.1 prints "0.1", and 2 prints "2" and then gains ".0".
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    if (std::strtod(buf, nullptr) != d) std::snprintf(buf, sizeof buf, "%.17g", d);
    std::string s = buf;
    // The 'n' keeps "nan" and "inf" from being given ".0".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Quoted string constant, or "#index?" when the index has no text.
std::string string_const(const Book* book, int64_t index) {
    const char* t = string_text(book, index);
    if (t) return quote_text(t);
    std::string s;
    append_format(s, "#%" PRId64 "?", index);
    return s;
}

// Prefers the name stored in the book's strings, then the bound library's own name, then the
// built-in label for entries 0 and 1.
std::string library_label(const Book* book, int32_t index) {
    if (index < 0 || index >= book->libraries.count) {
        std::string s;
        append_format(s, "#%d?", index);
        return s;
    }
    const LibraryEntry& e = book->libraries.items[index];
    if (e.name >= 0) {
        const char* t = string_text(book, e.name);
        if (t) return t;
    }
    if (e.library && e.library->name) return e.library->name;
    return index == 0 ? "CORE" : index == 1 ? "DEFAULT" : "?";
}

// Takes the function name from the bound library's primitive table when the number is in range,
// else shows the number, as in "label.7".
std::string primitive_label(const Book* book, int32_t library, int32_t function) {
    std::string s = library_label(book, library);
    const PrimLibrary* lib =
        library >= 0 && library < book->libraries.count ? book->libraries.items[library].library : nullptr;
    const char* fname = nullptr;
    if (lib && lib->primitives && function >= 0 && uint32_t(function) < lib->primitiveCount) {
        fname = lib->primitives[function].name;
        // a row without a name is the second form of the row above it
        if (!fname && function > 0) fname = lib->primitives[function - 1].name;
    }
    if (fname)
        append_format(s, ".%s", fname);
    else
        append_format(s, ".%d", function);
    return s;
}

// Renders the operands by format. A jump shows its absolute target, counted from the instruction's
// own position.
std::string operands(const Book* book, uint32_t pos, const Instr& in) {
    std::string s;
    switch (in.format) {
    case OperandFormat::None: break;
    // For an illegal byte, op holds the byte itself.
    case OperandFormat::Illegal: append_format(s, "%u", unsigned(in.op)); break;
    case OperandFormat::Int32:
    case OperandFormat::Slot:
    case OperandFormat::Arg:
    case OperandFormat::Enter:
    case OperandFormat::Count32:
    case OperandFormat::Count16:
    case OperandFormat::Count8: append_format(s, "%d", in.a); break;
    case OperandFormat::Double: s = double_text(in.d); break;
    case OperandFormat::String: s = string_const(book, in.a); break;
    case OperandFormat::Name: s = name_of(book, in.a); break;
    case OperandFormat::Arith:
    case OperandFormat::Unary:
    case OperandFormat::Compare:
    case OperandFormat::StringOp: {
        const char* n = operator_name(in.format, uint32_t(in.a));
        if (n)
            s = n;
        else
            append_format(s, "%d", in.a);
        break;
    }
    case OperandFormat::Jump: append_format(s, "-> %04" PRId64, jump_target(pos, in.a)); break;
    case OperandFormat::Call:
        s = name_of(book, in.a);
        append_format(s, " %d", in.b);
        break;
    case OperandFormat::Prim:
        s = primitive_label(book, in.a, in.b);
        append_format(s, " %d", in.c);
        break;
    }
    return s;
}

// OpName is indexed by the opcode byte.
const char* op_label(const Instr& in) {
    if (in.format == OperandFormat::Illegal) return "ILLEGAL";
    return OpName[uint8_t(in.op)];
}

// When operands follow, the mnemonic is padded to 16 columns so that operands line up.
void instruction_line(std::string& out, const Book* book, uint32_t pos, const Instr& in) {
    std::string ops = operands(book, pos, in);
    if (ops.empty())
        append_format(out, "%04u  %s\n", pos, op_label(in));
    else
        append_format(out, "%04u  %-16s %s\n", pos, op_label(in), ops.c_str());
}

// Recursive text for an initialiser. A null node prints "nil", and the const bit adds a "const "
// prefix.
std::string node_text(const Book* book, const InitNode* n) {
    std::string s;
    if (!n) return "nil";
    if (n->type & InitConstBit) s = "const ";
    switch (init_kind(n)) {
    case INIT_NIL: s += "nil"; break;
    case INIT_INT: append_format(s, "%d", n->i); break;
    case INIT_DOUBLE: s += double_text(n->d); break;
    case INIT_STRING: s += string_const(book, n->str); break;
    case INIT_TEXT: s += quote_text(n->text); break;
    case INIT_FILL:
        append_format(s, "[%d x ", n->count);
        s += node_text(book, n->element);
        s += "]";
        break;
    case INIT_LIST: {
        s += "{";
        for (const InitNode* k = n->element; k; k = k->next) {
            if (k != n->element) s += ", ";
            s += node_text(book, k);
        }
        s += "}";
        break;
    }
    case INIT_KEYED:
        s += node_text(book, n->element);
        s += " => ";
        s += node_text(book, n->element ? n->element->next : nullptr);
        break;
    default: append_format(s, "?type %u", init_kind(n)); break;
    }
    return s;
}

std::string pair_list(const Book* book, const PairList& list) {
    std::string s;
    for (int32_t i = 0; i < list.count; ++i) {
        if (i) s += ", ";
        s += name_of(book, list.items[i].name);
        append_format(s, "@%d", list.items[i].value);
    }
    return s;
}

// Lists the tables in the same order the image writer stores them.
void list_tables(std::string& out, const Book* book) {
    append_format(out, "book %s\n", book->name ? book->name : "(unnamed)");
    append_format(out, "permanent %d\n", book->permanent);

    append_format(out, "names %d\n", book->names.count);
    for (int32_t i = 0; i < book->names.count; ++i) append_format(out, "  %4d  %s\n", i, book->names.texts[i]);

    append_format(out, "strings %d\n", book->strings.count);
    for (int32_t i = 0; i < book->strings.count; ++i)
        append_format(out, "  %4d  %s\n", i, quote_text(book->strings.texts[i]).c_str());

    append_format(out, "libraries %d\n", book->libraries.count);
    for (int32_t i = 0; i < book->libraries.count; ++i) {
        const LibraryEntry& e = book->libraries.items[i];
        append_format(out, "  %4d  %s version %d%s\n", i, library_label(book, i).c_str(), e.version,
               i < 2 ? " (built in)" : "");
    }

    append_format(out, "globals %d\n", book->globals.count);
    for (int32_t i = 0; i < book->globals.count; ++i) {
        uint32_t word = book->globals.items[i].name;
        // A registered global has lost its name index, so only its number is shown.
        if ((word & GlobalRegistered) == GlobalRegistered)
            append_format(out, "  %4d  (registered system variable)\n", i);
        else
            append_format(out, "  %4d  %s%s\n", i, name_of(book, word & GlobalNameMask).c_str(),
                   (word & GlobalSysvarBit) ? " (system variable)" : "");
    }

    append_format(out, "initialisers %d\n", book->init_count);
    for (const InitNode* n = book->inits; n; n = n->next) {
        std::string target;
        // A target outside the globals table is shown as "#n?".
        if (n->target < uint32_t(book->globals.count))
            target = name_of(book, book->globals.items[n->target].name & GlobalNameMask);
        else
            append_format(target, "#%u?", n->target);
        append_format(out, "  %s = %s\n", target.c_str(), node_text(book, n).c_str());
    }

    std::string params;
    for (int32_t i = 0; i < book->main.params.count; ++i) {
        if (i) params += ", ";
        params += name_of(book, book->main.params.items[i].name);
    }
    append_format(out, "parameters %d%s%s\n", book->main.params.count, params.empty() ? "" : "  ", params.c_str());
    // An error label of 0 is printed as none.
    if (book->main.error_label)
        append_format(out, "error label %04u\n", book->main.error_label);
    else
        append_format(out, "error label none\n");

    append_format(out, "functions %d\n", book->functions.count);
    for (int32_t i = 0; i < book->functions.count; ++i) {
        const FunctionRecord* f = book->functions.items[i];
        append_format(out, "  %s  entry %04u", name_of(book, f->name).c_str(), f->code);
        if (f->error_label) append_format(out, "  error label %04u", f->error_label);
        if (f->params.count) append_format(out, "  params %s", pair_list(book, f->params).c_str());
        if (f->locals.count) append_format(out, "  locals %s", pair_list(book, f->locals).c_str());
        out += "\n";
    }

    int32_t marks = book->lines.entries ? book->lines.count : 0;
    append_format(out, "lines %d\n", marks);
    for (int32_t i = 1; i <= marks; ++i) {
        const LineEntry& e = book->lines.entries[i];
        append_format(out, "  line %d ends at %04" PRId64 "%s\n", e.line, e.position, e.breakpoint ? "  (breakpoint)" : "");
    }
}

// Walks the code from offset 0. A "; line" header is printed whenever the mark covering pos
// changes, followed by any function entry and error label notes at that position.
void list_code(std::string& out, const Book* book) {
    const uint32_t k = uint32_t(book->code_length < 0 ? 0 : book->code_length);
    append_format(out, "code %u bytes\n", k);
    const LineEntry* lines = book->lines.entries;
    const int32_t marks = lines ? book->lines.count : 0;
    // Function entries and error labels by code position, in table order.
    std::multimap<uint32_t, std::string> notes;
    // A multimap keeps several notes at one position, in the order they were inserted.
    for (int32_t i = 0; i < book->functions.count; ++i) {
        const FunctionRecord* f = book->functions.items[i];
        notes.emplace(f->code, "      function " + name_of(book, f->name) + "\n");
        if (f->error_label) notes.emplace(f->error_label, "      error label of " + name_of(book, f->name) + "\n");
    }
    if (book->main.error_label) notes.emplace(book->main.error_label, "      error label of main\n");
    // Starting at -1 makes the first instruction print a line header.
    int32_t shown = -1;  // line mark whose range was announced last
    int32_t mark = 1;
    Instr in;
    // pos advances by the length just decoded. The break on a truncated instruction ends the loop
    // before that length could be reused.
    for (uint32_t pos = 0; pos < k; pos += in.length) {
        // the mark whose range holds pos: first with a position beyond it
        while (mark < marks && lines[mark].position <= int64_t(pos)) ++mark;
        if (marks > 0 && mark != shown) {
            append_format(out, "      ; line %d\n", lines[mark].line);
            shown = mark;
        }
        for (auto [at, end] = notes.equal_range(pos); at != end; ++at) out += at->second;
        // A truncated instruction prints its opcode byte and ends the code listing.
        if (!decode_instruction(book->code, k, pos, &in)) {
            append_format(out, "%04u  (truncated instruction, opcode %u)\n", pos, unsigned(book->code[pos]));
            break;
        }
        instruction_line(out, book, pos, in);
    }
}

}  // namespace

// Escapes quotes, backslashes, \n, \t and \r, and writes other control bytes and 0x7f as \xHH.
// Bytes 0x80 and above pass through, and a null text prints as "".
std::string quote_text(const char* text) {
    std::string s = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        switch (*p) {
        case '\n': s += "\\n"; break;
        case '\t': s += "\\t"; break;
        case '\r': s += "\\r"; break;
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        default:
            if (*p < 0x20 || *p == 0x7f)
                append_format(s, "\\x%02x", *p);
            else
                s += char(*p);
        }
    }
    s += "\"";
    return s;
}

// Lists the range [from, to), with to clamped to the code length. Decoding treats from as an
// instruction start and follows the decoded lengths from there.
std::string code_listing(const Book* book, uint32_t from, uint32_t to) {
    std::string out;
    const uint32_t k = uint32_t(book->code_length < 0 ? 0 : book->code_length);
    if (to > k) to = k;
    Instr in;
    for (uint32_t pos = from; pos < to; pos += in.length) {
        if (!decode_instruction(book->code, k, pos, &in)) {
            append_format(out, "%04u  (truncated instruction, opcode %u)\n", pos, unsigned(book->code[pos]));
            break;
        }
        instruction_line(out, book, pos, in);
    }
    return out;
}

// parts is a set of ListTables and ListCode bits. A null book gives an empty string.
std::string book_listing(const Book* book, unsigned parts) {
    std::string out;
    if (!book) return out;
    if (parts & ListTables) list_tables(out, book);
    if (parts & ListCode) list_code(out, book);
    return out;
}

}  // namespace ox
