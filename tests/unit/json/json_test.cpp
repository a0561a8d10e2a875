// json_test.cpp - the json library as the interpreter sees it: json.olb
// loaded by the primitive manager, its handlers called with a library
// context whose value operations are the real object memory's.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/runtime.h"
#include "objmem/array.h"
#include "objmem/value.h"
#include "prims/context.h"
#include "prims/primmgr.h"

namespace oxtest {
namespace {

using namespace ox;

PrimLibrary* jsonlib() {
    static PrimLibrary* lib = [] {
        std::vector<std::string> saved = library_search_path();
        library_search_path() = {OX_TEST_BIN_DIR};
        PrimLibrary* loaded = load_library("json.olb");
        library_search_path() = saved;
        return loaded;
    }();
    return lib;
}

// A library context that hands the test's arguments to the handler and
// records the status it sets. Each test runs inside one sticky section, as
// a primitive call does, so nothing built is collected under its feet.
class JsonLib : public ::testing::Test {
protected:
    std::vector<Value*> args;
    static constexpr int kUntouched = -99;  // a successful call sets no status
    int status = kUntouched;
    LibContext context{};

    void SetUp() override {
        init_object_memory(0);
        // No roots: everything the test holds is sticky, the rest is collected.
        set_root_enumerator([](RootVisitor, void*) {});
        sticky_enter();
        ASSERT_NE(jsonlib(), nullptr);
        context.libData = this;
        context.library = jsonlib();
        context.valueOps = value_ops();
        context.get_arg = [](LibContext* c, int i) -> Value* {
            auto* self = static_cast<JsonLib*>(c->libData);
            return i >= 0 && size_t(i) < self->args.size() ? self->args[size_t(i)] : nullptr;
        };
        context.set_status = [](LibContext* c, int code) {
            static_cast<JsonLib*>(c->libData)->status = code;
            return 0;
        };
    }
    void TearDown() override { sticky_leave(); }

    // Calls row `row` with the given arguments; returns the handler's status.
    int call(int row, std::vector<Value*> with, Value** result) {
        args = std::move(with);
        status = kUntouched;
        *result = reinterpret_cast<Value*>(uintptr_t(1));  // the slot is not cleared before a call
        const PrimEntry* e = &jsonlib()->primitives[row];
        return e->handler(&context, e->kinds, int(args.size()), e, result);
    }
    Value* text(const std::string& s) {
        Value* v = new_value();
        set_string(v, s.c_str());
        return v;
    }
    // json_to_value of the text; null (and the status in `status`) on failure.
    Value* parse(const std::string& json) {
        Value* result = nullptr;
        int rc = call(0, {text(json)}, &result);
        EXPECT_EQ(rc == 0, status == kUntouched) << json;
        return rc == 0 ? result : nullptr;
    }
    int parse_status(const std::string& json) {
        Value* result = nullptr;
        int rc = call(0, {text(json)}, &result);
        EXPECT_EQ(rc, status == kUntouched ? 0 : 1);
        EXPECT_EQ(result, nullptr) << "a rejected text gives no value: " << json;
        return status;
    }
    std::string write(Value* v) {
        Value* result = nullptr;
        EXPECT_EQ(call(1, {v}, &result), 0);
        EXPECT_EQ(status, kUntouched);
        return str(result);
    }
    static std::string str(const Value* v) {
        char* t = v ? to_new_string(const_cast<Value*>(v)) : nullptr;
        std::string s = t ? t : "<none>";
        free_text(t);
        return s;
    }
};

// A compact picture of a value: 7 for an int, d1.5 for a double, 'x' for a
// text (bytes outside printable ASCII as \xHH), [..] arrays, {k:v,..}
// hashes in element order. With texts_only every scalar shows as its text,
// as the writer sees it.
std::string dump(Value* v, bool texts_only = false) {
    if (!v) return "<null>";
    uint32_t tag = value_tag(v);
    if (tag == TagArray) {
        int n = array_size(v);
        int keys = hash_keys(v, nullptr);
        if (texts_only && n == 0) return "[]";  // an empty hash is written as an empty array
        std::vector<const char*> names(size_t(std::max(keys, 0)), nullptr);
        if (keys > 0) hash_keys(v, names.data());
        std::string s = keys >= 0 ? "{" : "[";
        for (int i = 0; i < n; ++i) {
            if (i) s += ",";
            if (keys >= 0) s += std::string(i < keys && names[size_t(i)] ? names[size_t(i)] : "?") + ":";
            s += dump(array_get(v, i), texts_only);
        }
        return s + (keys >= 0 ? "}" : "]");
    }
    if (tag == TagNil) return "nil";
    if (!texts_only && tag == TagInt) return std::to_string(int64_t(v->num));
    if (!texts_only && tag == TagDouble) {
        char buf[64];
        return "d" + std::string(buf, std::to_chars(buf, buf + sizeof buf, v->num).ptr);
    }
    char* t = to_new_string(v);
    std::string s = "'";
    for (const char* p = t; p && *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f) {
            s += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    free_text(t);
    return s + "'";
}

TEST_F(JsonLib, DescriptorOffersTheTwoFunctions) {
    PrimLibrary* lib = jsonlib();
    EXPECT_STREQ(lib->name, "JSONLIB");
    EXPECT_EQ(lib->libVersion, 1u);
    EXPECT_EQ(lib->interfaceVersion, 3u);
    EXPECT_EQ(lib->primitiveCount, 2u);
    EXPECT_STREQ(lib->primitives[0].name, "json_to_value");
    EXPECT_STREQ(lib->primitives[1].name, "json_from_value");
    EXPECT_EQ(lib->primitives[0].kinds, uint32_t(OX_KIND_FUNCTION));
    EXPECT_EQ(lib->primitives[1].kinds, uint32_t(OX_KIND_FUNCTION));
    EXPECT_EQ(lib->primitives[2].name, nullptr);
    EXPECT_EQ(lib->primitives[2].kinds, 0u);
    EXPECT_EQ(lib->onEvent(&context, OX_EVENT_CONTEXT_CREATED), 0);
    EXPECT_EQ(lib->onEvent2(&context, 0), 0);
    EXPECT_EQ(context.libData, this);  // the library keeps nothing of its own
}

struct ReadCase {
    const char* json;
    const char* value;
};

TEST_F(JsonLib, ReadsDocumentsIntoArraysAndHashes) {
    const ReadCase cases[] = {
        {R"({"n":1.5,"i":7,"t":true,"f":false,"z":null})", "{n:d1.5,i:7,t:1,f:0,z:''}"},
        {"[]", "[]"},
        {"{}", "{}"},
        {" \t\r\n[ 1 , [ ] , { } ]\n", "[1,[],{}]"},
        {R"([[1,[2,[3]]],{"a":{"b":[true]}}])", "[[1,[2,[3]]],{a:{b:[1]}}]"},
        {R"({"Name":"x","list":[1,"two",3.25]})", "{Name:'x',list:[1,'two',d3.25]}"},
        // member names the language could not write as keys are kept all the same
        {R"({"1":1,"":2,"$ref":3,"_x":4,"a b":5})", "{1:1,:2,$ref:3,_x:4,a b:5}"},
        // comments between tokens, also around the root
        {"/*head*/[/* a */1/*b*/,/**/2/* c ** d **/]/*tail*/ ", "[1,2]"},
        {R"({/*k*/"a"/*c*/:/*v*/1})", "{a:1}"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(dump(parse(c.json)), c.value) << c.json;
}

TEST_F(JsonLib, ReadsNumbers) {
    const ReadCase cases[] = {
        {"[0,-0,7,-12]", "[0,0,7,-12]"},
        {"[2147483647,-2147483648]", "[2147483647,-2147483648]"},
        // beyond 32 bits an integer keeps all its digits as text (read as a number by arithmetic)
        {"[2147483648,-2147483649,123456789012345678901234567890]",
         "['2147483648','-2147483649','123456789012345678901234567890']"},
        {"[1.0,-0.5,1e3,1E+2,2.5e-1,0.1]", "[d1,d-0.5,d1000,d100,d0.25,d0.1]"},
        {"[1e999,-1e999,1e-999]", "[dinf,d-inf,d0]"},
        {"[1.7976931348623157e308,4.9e-324]", "[d1.7976931348623157e+308,d5e-324]"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(dump(parse(c.json)), c.value) << c.json;
}

TEST_F(JsonLib, ReadsStringEscapesAsUtf8) {
    const ReadCase cases[] = {
        {R"(["\"\\\/\b\f\n\r\t"])", R"(['"\/\x08\x0c\x0a\x0d\x09'])"},
        {R"(["a\u00e9"])", R"(['a\xc3\xa9'])"},
        {R"(["\u0041\u007F\u0080\u07ff\u0800\u20AC\uFFFF"])",
         R"(['A\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf'])"},
        {R"(["\uD83D\uDE00","\udbff\udfff"])", R"(['\xf0\x9f\x98\x80','\xf4\x8f\xbf\xbf'])"},
        // bytes from 0x80 up are copied as they are, valid UTF-8 or not; raw blanks too
        {"[\"\xc3\xa9\xff\xfe\"]", R"(['\xc3\xa9\xff\xfe'])"},
        {"[\"a\tb\nc\"]", R"(['a\x09b\x0ac'])"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(dump(parse(c.json)), c.value) << c.json;
}

TEST_F(JsonLib, RepeatedMemberNamesKeepOneElementWithTheLastValue) {
    const ReadCase cases[] = {
        {R"({"a":1,"b":2,"A":3})", "{a:3,b:2}"},
        {R"({"a":[1,2],"a":{"x":1}})", "{a:{x:1}}"},
        {R"({"a":{"x":1,"y":2},"a":[5]})", "{a:[5]}"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(dump(parse(c.json)), c.value) << c.json;
    // many members: the same through the lookup table
    std::string json = "{", want = "{";
    for (int i = 0; i < 40; ++i) {
        json += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        want += "k" + std::to_string(i) + ":" + std::to_string(i == 7 ? 99 : i) + (i < 39 ? "," : "}");
    }
    json += "\"K7\":99}";
    EXPECT_EQ(dump(parse(json)), want);
}

TEST_F(JsonLib, NestingIsLimitedToNineteenContainers) {
    std::string ok = std::string(19, '[') + std::string(19, ']');
    EXPECT_EQ(dump(parse(ok)), ok);
    EXPECT_EQ(parse_status(std::string(20, '[') + std::string(20, ']')), 1);
    EXPECT_EQ(parse_status(std::string(18, '[') + "{\"a\":{}}" + std::string(18, ']')), 1);
    EXPECT_EQ(parse_status(std::string(1000000, '[')), 1);
    EXPECT_EQ(parse_status(std::string(1000000, '{')), 1);
}

struct ErrorCase {
    const char* json;
    int code;
};

TEST_F(JsonLib, RejectsBrokenTextWithItsCode) {
    const ErrorCase cases[] = {
        // nothing there
        {"", 3}, {" \t\r\n", 3}, {"/* only a comment */", 3}, {"/* open comment", 3},
        // a scalar at the top
        {"42", 1}, {"\"text\"", 1}, {"true", 1}, {"null", 1},
        // unfinished
        {"[1,2", 2}, {"[", 2}, {"{\"a\":", 2}, {"{\"a\"", 2}, {"[\"abc", 2}, {"[\"\\u12", 2},
        {"[-", 2}, {"[1.5", 2}, {"[tru", 2}, {"[1]/* open", 2}, {"{\"a\":[1]", 2},
        // grammar
        {"[1,]", 1}, {"[,1]", 1}, {"[1 2]", 1}, {"{\"a\"}", 1}, {"{a:1}", 1}, {"{\"a\":1,}", 1},
        {"{\"a\" 1}", 1}, {"[1:2]", 1}, {"{\"a\":1]", 1}, {"[1}", 1}, {"{'a':1}", 1},
        {"[01]", 1}, {"[1.]", 1}, {"[.5]", 1}, {"[1e]", 1}, {"[1e+]", 1}, {"[+1]", 1}, {"[-a]", 1},
        {"[0x10]", 1}, {"[NaN]", 1}, {"[True]", 1}, {"[nul]", 1}, {"[truex]", 1}, {"[nulll]", 1},
        // after the root
        {"[1]x", 1}, {"[1][2]", 1}, {"{} {}", 1}, {"[1] // note", 1}, {"[1]/x", 1},
        // bytes that may not appear where they are
        {"[\"a\x01\"]", 1}, {"[1,\x01 2]", 1}, {"\xef\xbb\xbf[]", 1}, {"[\xc3\xa9]", 1},
        {"[/* \x01 */]", 1}, {"[/* \xc3\xa9 */]", 1}, {"[1,\x7f]", 1},
        // escapes
        {R"(["\x"])", 1}, {R"(["\U0041"])", 1}, {R"(["\u12G4"])", 1}, {R"(["\u0000"])", 1},
        {R"(["\uDC00"])", 1}, {R"(["\uD800"])", 1}, {R"(["\uD800x"])", 1}, {R"(["\uD800\n"])", 1},
        {R"(["\uD800\u0041"])", 1}, {R"(["\uD800\uD800"])", 1}, {"[\"\\", 2},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(parse_status(c.json), c.code) << "[" << c.json << "]";
}

TEST_F(JsonLib, ReadingWantsOneArgumentWithText) {
    Value* result = nullptr;
    EXPECT_EQ(call(0, {}, &result), 1);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(result, nullptr);
    Value* array = new_value();
    make_array(array, 2);
    for (Value* arg : {new_value(), array}) {
        EXPECT_EQ(call(0, {arg}, &result), 1);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(result, nullptr);
    }
    // a number argument has a text form, but it is no container
    Value* number = new_value();
    set_int(number, 42);
    EXPECT_EQ(call(0, {number}, &result), 1);
    EXPECT_EQ(status, 1);
}

TEST_F(JsonLib, LargeInputIsReadWhole) {
    std::string big(32 << 20, 'x');
    Value* v = parse("[\"" + big + "\", 1]");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(array_size(v), 2);
    EXPECT_EQ(str(array_get(v, 0)), big);
    // an integer of a hundred thousand digits keeps them all
    std::string digits = "9" + std::string(100000, '1');
    v = parse("[" + digits + "]");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(str(array_get(v, 0)), digits);
    // a long array of small values
    std::string many = "[";
    for (int i = 0; i < 5000; ++i) many += "1,";
    many += "2]";
    v = parse(many);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(array_size(v), 5001);
}

// --- writing ------------------------------------------------------------------------

TEST_F(JsonLib, WritesScalarsAsEscapedStrings) {
    Value* n = new_value();
    set_int(n, 7);
    EXPECT_EQ(write(n), "\"7\"");
    set_double(n, 1.5);
    EXPECT_EQ(write(n), "\"1.500000\"");
    EXPECT_EQ(write(new_value()), "\"\"");
    const ReadCase cases[] = {
        {"a/b", R"("a\/b")"},
        {"say \"hi\" \\ back", R"("say \"hi\" \\ back")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        // other control bytes as \u escapes, so the text reads back
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\xc3\xa9\x7f\xff", "\"\xc3\xa9\x7f\xff\""},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(write(text(c.json)), c.value) << c.json;
}

TEST_F(JsonLib, WritesContainersOnePerLineIndentedByDepth) {
    Value* empty = new_value();
    make_array(empty, 0);
    EXPECT_EQ(write(empty), "\n[\n\n]");
    // a hash without keys is written as an array
    Value* unkeyed = new_value();
    make_hash(unkeyed, nullptr, 0);
    EXPECT_EQ(write(unkeyed), "\n[\n\n]");

    // {a: "1", b: ["x", "y"]}
    Value* h = new_value();
    const char* keys[] = {"a", "b"};
    make_hash(h, keys, 2);
    set_string(array_get(h, 0), "1");
    Value* b = array_get(h, 1);
    make_array(b, 2);
    set_string(array_get(b, 0), "x");
    set_string(array_get(b, 1), "y");
    EXPECT_EQ(write(h), "\n{\"a\":\"1\"\n,\"b\":\n\t[\n\t\"x\"\n\t,\"y\"\n\t]\n}");

    // [[1, {"k/": 0}]]
    Value* a = new_value();
    make_array(a, 1);
    Value* inner = make_array(array_get(a, 0), 2);
    set_int(array_get(inner, 0), 1);
    const char* k[] = {"k/"};
    make_hash(array_get(inner, 1), k, 1);  // its element is int 0
    EXPECT_EQ(write(a), "\n[\n\n\t[\n\t\"1\"\n\t,\n\t\t{\"k\\/\":\"0\"\n\t\t}\n\t]\n]");
}

TEST_F(JsonLib, WritingWithoutArgumentFails) {
    Value* result = nullptr;
    EXPECT_EQ(call(1, {}, &result), 1);
    EXPECT_EQ(status, 4);
    ASSERT_NE(result, nullptr);  // the result made first is handed back
    EXPECT_EQ(value_tag(result), uint32_t(TagNil));
}

TEST_F(JsonLib, DeepValuesAreWrittenWithoutRecursion) {
    Value* root = new_value();
    Value* v = root;
    const size_t n = 2000;
    for (size_t i = 0; i < n; ++i) v = array_get(make_array(v, 1), 0);
    // each array at depth d: three line breaks, 3d tabs, two brackets; then the innermost ""
    EXPECT_EQ(write(root).size(), 5 * n + 3 * n * (n - 1) / 2 + 2);
}

// --- both ways -------------------------------------------------------------------------

TEST_F(JsonLib, WrittenTextReadsBackToTheSameValue) {
    const char* docs[] = {
        R"({"n":1.5,"i":-7,"t":true,"z":null,"s":"a\"b\\c\/d\u0001\t\u00e9"})",
        R"([[],{},[[1,2],{"x":[3]}],"",{"":1,"9":2}])",
        R"({"deep":[[[[[[[[[[[[[[[[[["end"]]]]]]]]]]]]]]]]]]})",
    };
    for (const char* doc : docs) {
        Value* first = parse(doc);
        ASSERT_NE(first, nullptr) << doc;
        std::string text = write(first);
        Value* again = parse(text);
        ASSERT_NE(again, nullptr) << text;
        EXPECT_EQ(dump(again, true), dump(first, true)) << text;
    }
}

}  // namespace
}  // namespace oxtest
