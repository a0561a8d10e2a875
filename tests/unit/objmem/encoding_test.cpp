// The value text encoding: writing, reading, round trips and hostile input.
#include <cstring>
#include <string>

#include "objmem/alloc.h"
#include "objmem/valueops.h"
#include "objmem_fixture.h"

namespace {

using oxtest::ObjmemTest;

class EncodingTest : public ObjmemTest {
protected:
    static std::string encode(Value* v) {
        char* text = ox::serialize(v);
        std::string s = text;
        ox::free_serialized(text);
        return s;
    }
    // Reads from a heap copy of exactly the text and its terminator, so the
    // sanitizer build catches any read past the end.
    static Value* decode(const std::string& s) {
        char* text = static_cast<char*>(ox::xmalloc(s.size() + 1));
        std::memcpy(text, s.data(), s.size() + 1);
        Value* v = ox::deserialize(text);
        ox::xfree(text);
        return v ? rooted(v) : nullptr;
    }
    // A readable form: [a,b] arrays, {k:v} hashes, "text", nil.
    static std::string shape(const Value* v) {
        if (!v) return "none";
        if (ox::is_nil(v)) return "nil";
        if (!ox::is_array(v)) return "\"" + text_of(v) + "\"";
        std::string out;
        int n = ox::array_size(v);
        int keys = ox::hash_keys(v, nullptr);
        if (keys > 0) {
            std::vector<const char*> names(size_t(n > keys ? n : keys), nullptr);
            ox::hash_keys(v, names.data());
            out = "{";
            for (int i = 0; i < n; ++i) {
                if (i) out += ",";
                if (i < int(names.size()) && names[size_t(i)]) out += std::string(names[size_t(i)]) + ":";
                out += shape(ox::array_get(v, i));
            }
            return out + "}";
        }
        out = "[";
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + shape(ox::array_get(v, i));
        return out + "]";
    }
};

TEST_F(EncodingTest, WritesScalarsArraysAndHashes) {
    EXPECT_EQ(encode(rooted(ox::new_string("abc"))), "abc");
    EXPECT_EQ(encode(rooted(ox::new_int(5))), "5");
    EXPECT_EQ(encode(rooted(ox::new_double(2.5))), "2.500000");
    EXPECT_EQ(encode(rooted(ox::new_value())), "");
    EXPECT_EQ(encode(rooted(ox::make_array(ox::new_value(), 0))), "");

    // [1, "x", nil, [], ["a", "b"]]
    Value* a = rooted(ox::make_array(ox::new_value(), 5));
    ox::set_int(ox::array_get(a, 0), 1);
    ox::set_string(ox::array_get(a, 1), "x");
    ox::make_array(ox::array_get(a, 3), 0);
    Value* inner = ox::make_array(ox::array_get(a, 4), 2);
    ox::set_string(ox::array_get(inner, 0), "a");
    ox::set_string(ox::array_get(inner, 1), "b");
    EXPECT_EQ(encode(a), "\x03\x06" "1\x06x\x06\x06\x03\x06" "a\x06" "b\x04\x04");

    // {name: "Bob", list: [1, 2]}
    Value* h = rooted(ox::make_array(ox::new_value(), 0));
    ox::set_string(ox::hash_get(h, "name"), "Bob");
    Value* list = ox::make_array(ox::hash_get(h, "list"), 2);
    ox::set_int(ox::array_get(list, 0), 1);
    ox::set_int(ox::array_get(list, 1), 2);
    EXPECT_EQ(encode(h), "\x03\x05name\x06" "Bob\x05list\x03\x06" "1\x06" "2\x04\x04");
}

TEST_F(EncodingTest, KeysAreWrittenInPositionOrderAndNoneIsLost) {
    // Bucket order would put "a" before "b"; positions put "b" first.
    Value* h = rooted(ox::make_array(ox::new_value(), 0));
    ox::set_int(ox::hash_get(h, "b"), 1);
    ox::set_int(ox::hash_get(h, "a"), 2);
    EXPECT_EQ(encode(h), "\x03\x05" "b\x06" "1\x05" "a\x06" "2\x04");

    // make_hash leaves a gap: the key of position 2 is still written.
    Value* gap = root_new();
    const char* keys[] = {"first", nullptr, "third"};
    ox::make_hash(gap, keys, 3);
    ox::set_string(ox::array_get(gap, 2), "kept");
    EXPECT_EQ(encode(gap), "\x03\x05" "first\x06" "0\x05third\x06kept\x04");

    // A key whose element was cut off by a shrink writes an empty scalar.
    ox::resize(h, 1, 1);
    EXPECT_EQ(encode(h), "\x03\x05" "b\x06" "1\x05" "a\x06\x04");
}

TEST_F(EncodingTest, ReadsEveryForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"abc", "\"abc\""},
        {"abc\x03" "def", "\"abc\""},
        {"\x06", "\"\""},
        {"\x06" "abc", "\"abc\""},
        {"\x06\x06", "none"},
        {"\x04", "none"},
        {"\x05" "k", "none"},
        {"\x03\x04", "[nil]"},
        {"\x03", "[nil]"},
        {"\x03\x06" "a", "[\"a\"]"},
        {"\x03\x06" "a\x06" "b\x06" "c\x04", "[\"a\",\"b\",\"c\"]"},
        {"\x03\x06\x06" "b\x04", "[nil,\"b\"]"},
        {"\x03\x06" "a\x03\x06" "b\x04\x06" "c\x04", "[\"a\",[\"b\"],\"c\"]"},
        {"\x03\x03\x03", "[[[nil]]]"},
        {"\x03\x06" "a\x05" "b\x04", "[\"a\",nil,\"b\"]"},  // a stray key byte: no value, then a text
        {"\x03\x04\x06" "after", "[nil]"},
        {"\x03\x05" "k\x06v\x05" "L\x03\x06" "1\x04\x04", "{k:\"v\",L:[\"1\"]}"},
        {"\x03\x05\x06x\x04", "[nil]"},                   // an empty key ends the container
        {"\x03\x05" "k\x06v\x05\x06x\x04", "{k:\"v\"}"},
        {"\x03\x05" "1x\x06v\x05ok\x06w\x04", "{ok:\"w\"}"},  // a key the array refuses
        {"\x03\x05" "abc\x04", "{abc\x04:nil}"},  // a key runs up to a value or the end
        {"\x03\x05" "abc", "{abc:nil}"},
        {"\x03\x05" "a\x04\x05" "b\x06v\x04", "{a\x04\x05" "b:\"v\"}"},
        {"\x03\x05" "k\x06", "{k:\"\"}"},
        {"\x03\x05" "k\x06\x04", "{k:nil}"},
        {"\x03\x05" "K\x06" "1\x05k\x06" "2\x04", "{K:\"2\"}"},  // keys ignore case
        {"\x03\x05" "k\x03\x05" "j\x06" "1\x04\x04", "{k:{j:\"1\"}}"},
    };
    for (const auto& [text, want] : cases) {
        std::string printable;
        for (unsigned char c : text) printable += c < 0x20 ? "<" + std::to_string(c) + ">" : std::string(1, char(c));
        EXPECT_EQ(shape(decode(text)), want) << printable;
    }
    EXPECT_EQ(ox::deserialize(nullptr), nullptr);
}

TEST_F(EncodingTest, KeysHoldingControlBytesComeBackWhole) {
    Value* h = rooted(ox::make_array(ox::new_value(), 0));
    ox::set_string(ox::hash_get(h, "a\x04" "b"), "1");
    ox::set_string(ox::hash_get(h, "c\x05" "d"), "2");
    Value* back = decode(encode(h));
    EXPECT_EQ(text_of(ox::hash_get(back, "a\x04" "b")), "1");
    EXPECT_EQ(text_of(ox::hash_get(back, "C\x05" "D")), "2");
    EXPECT_EQ(ox::array_size(back), 2);
}

TEST_F(EncodingTest, ValuesSurviveARoundTripAsTexts) {
    Value* v = rooted(ox::make_array(ox::new_value(), 0));
    ox::set_int(ox::hash_get(v, "count"), 3);
    ox::set_string(ox::hash_get(v, "title"), "a title longer than eight");
    Value* rows = ox::make_array(ox::hash_get(v, "rows"), 3);
    ox::set_double(ox::array_get(rows, 0), 1.5);
    ox::make_array(ox::array_get(rows, 1), 0);
    ox::set_string(ox::hash_get(ox::array_get(rows, 1), "x"), "y");
    Value* back = decode(encode(v));
    EXPECT_EQ(shape(back), "{count:\"3\",title:\"a title longer than eight\",rows:[\"1.500000\",{x:\"y\"},nil]}");
    EXPECT_EQ(encode(back), encode(v));
}

// A small deterministic generator for hostile inputs.
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

TEST_F(EncodingTest, AnyByteStringReadsWithoutHarmAndRereadsTheSame) {
#ifdef OXTAL_GC_STRESS
    const int rounds = 1500;
#else
    const int rounds = 30000;
#endif
    static const char kAlphabet[] = "\x03\x04\x05\x06\x03\x04\x05\x06" "aB1_";
    Lcg rng{12345};
    for (int r = 0; r < rounds; ++r) {
        std::string text;
        size_t len = rng.next() % 40;
        for (size_t i = 0; i < len; ++i) text += kAlphabet[rng.next() % (sizeof kAlphabet - 1)];
        Value* v = decode(text);
        if (!v) continue;
        // Writing what was read and reading it again changes nothing more.
        std::string once = encode(v);
        std::string twice = encode(decode(once));
        ASSERT_EQ(once, twice) << "round " << r;
        if (r % 64 == 0) oxtest::test_roots().clear();
    }
    EXPECT_EQ(ox::sticky_level(), 0);
}

TEST_F(EncodingTest, DeepNestingReadsAndWrites) {
#ifdef OXTAL_GC_STRESS
    const size_t depth = 2000;
#else
    const size_t depth = 500000;
    ox::init_object_memory(1 << 20);  // large blocks: few collections while building
#endif
    Value* v = decode(std::string(depth, '\x03'));
    ASSERT_NE(v, nullptr);
    std::string out = encode(v);
    // Every level opens and closes; the innermost holds one nil element.
    EXPECT_EQ(out.size(), 2 * depth + 1);
    EXPECT_EQ(out.substr(depth - 1, 4), std::string("\x03\x06\x04\x04"));
}

}  // namespace
