// The debugger's value notation on the values a program cannot easily
// build from the prompt: inline strings that fill their cell, containers
// nested deeper than the display follows, holes in hashes.
#include "debugger/debugger.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/stream.h"
#include "objmem/array.h"
#include "objmem/gc.h"
#include "objmem/value.h"
#include "objmem/valueops.h"
#include "vm/vm.h"

namespace {

using namespace ox;

class ValueDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        init_object_memory(0);
        set_root_enumerator(nullptr);
        sticky_enter();  // nothing built here is collected meanwhile
        out = memory_stream_open("/nonexistent/display.txt", "w");
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override {
        out->release(out);
        sticky_leave();
    }
    std::string shown(const Value* v, uint32_t mode = DisplayFull) {
        size_t before = 0;
        memory_stream_data(out, &before);
        vm.debug_flags = mode;
        value_display(&vm, out, v, 0);
        size_t size = 0;
        const char* data = memory_stream_data(out, &size);
        return std::string(data + before, size - before);
    }
    Stream* out = nullptr;
    VM vm;
};

TEST_F(ValueDisplay, ScalarsShowTheirText) {
    struct Case {
        Value* v;
        const char* text;
    } cases[] = {
        {new_int(-42), "-42"},
        {new_double(1.5), "1.500000"},
        {new_string("abcdefgh"), "abcdefgh"},  // eight bytes: a full inline cell, not terminated
        {new_string("a longer heap string"), "a longer heap string"},
        {new_value(), ""},
        {nullptr, "NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.v), c.text);
}

TEST_F(ValueDisplay, ArraysAndHashesNestInFullAndCollapseInAbbrev) {
    Value* inner = make_array(new_value(), 2);
    set_int(array_get(inner, 0), 7);
    set_string(array_get(inner, 1), "s");
    Value* hash = new_value();
    make_array(hash, 0);
    set_int(hash_get(hash, "first"), 1);
    assign(hash_get(hash, "list"), inner);
    Value* empty = make_array(new_value(), 0);

    EXPECT_EQ(shown(inner), "{7, s}");
    EXPECT_EQ(shown(hash), "{'first' => 1, 'list' => {7, s}}");
    EXPECT_EQ(shown(empty), "{}");
    EXPECT_EQ(shown(inner, DisplayAbbrev), "{_A_}");
    EXPECT_EQ(shown(hash, DisplayAbbrev), "{_H_}");
}

TEST_F(ValueDisplay, DeepNestingStopsInsteadOfExhaustingTheStack) {
    Value* v = make_array(new_value(), 1);
    Value* level = array_get(v, 0);
    for (int i = 0; i < 2000; ++i) {
        make_array(level, 1);  // the element cell becomes the next level down
        level = array_get(level, 0);
    }
    std::string text = shown(v);
    EXPECT_EQ(text.substr(0, 3), "{{{");
    EXPECT_NE(text.find("{...}"), std::string::npos);
    EXPECT_LT(text.size(), 1000u);  // the levels below the limit are not walked
}

}  // namespace
