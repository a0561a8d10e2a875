// The fast paths of the object memory give the same results as the general
// ones: integer remainders, bulk cell requests, the sweep of mixed cells.
#include <cmath>
#include <cstdint>
#include <string>

#include "objmem/valueops.h"
#include "objmem_fixture.h"

namespace {

using oxtest::LogCapture;
using oxtest::ObjmemTest;

class PerfPathsTest : public ObjmemTest {
protected:
    // Allocates unrooted cells until the free list is empty; they become
    // garbage only once all of them exist.
    static void use_up_free_cells() {
        ox::StickySection section;
        while (ox::memory_counts().free > 0) ox::new_value();
    }
};

// The remainder of two int cells, as a double, checked against fmod.
TEST_F(PerfPathsTest, IntegerRemainderMatchesFloatingRemainder) {
    const double two63 = 9223372036854775808.0;
    const double values[] = {0,    1,     -1,   2,           -2,          3,          7,          -7,
                             100003, -100003, 1000003, 2147483647.0, -2147483648.0, 4294967296.0, -4294967297.0,
                             9007199254740993.0 - 1, -two63, two63, 1e300, -1e300};
    for (double x : values) {
        for (double y : values) {
            if (y == 0) continue;
            Value* r = ox::arith(rooted(ox::new_integer(x)), rooted(ox::new_integer(y)), ox::ARITH_MOD);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(ox::value_tag(r), ox::TagInt) << x << " % " << y;
            double want = std::fmod(x, y);
            if (want == 0) want = 0;  // an int never holds -0
            EXPECT_EQ(r->num, want) << x << " % " << y;
            EXPECT_FALSE(std::signbit(r->num) && r->num == 0) << x << " % " << y << " gave -0";
        }
    }
}

TEST_F(PerfPathsTest, RemainderEdgeCases) {
    LogCapture log(2);
    struct Case {
        double x, y;
        const char* want;
    };
    const Case cases[] = {
        {-2147483648.0, -1, "0"},  // the 32-bit trap case
        {-9223372036854775808.0, -1, "0"},
        {-7, 7, "0"},
        {-1, 1, "0"},
        {-8, 3, "-2"},
        {8, -3, "2"},
        {5, 0, "0"},  // by zero: 0, logged
    };
    for (const Case& c : cases) {
        Value* r = ox::arith(rooted(ox::new_integer(c.x)), rooted(ox::new_integer(c.y)), ox::ARITH_MOD);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(text_of(r), c.want) << c.x << " % " << c.y;
        EXPECT_FALSE(r->num == 0 && std::signbit(r->num)) << c.x << " % " << c.y;
    }
    EXPECT_EQ(log.count("floating zero divide occured"), 1);

    // Texts and doubles take the floating path, as before.
    Value* mixed = ox::arith(rooted(ox::new_string("-7.5")), rooted(ox::new_int(2)), ox::ARITH_MOD);
    EXPECT_EQ(ox::value_tag(mixed), ox::TagDouble);
    EXPECT_EQ(mixed->num, -1.5);
    Value* from_text = ox::arith(rooted(ox::new_string("-9")), rooted(ox::new_int(4)), ox::ARITH_MOD);
    EXPECT_EQ(ox::value_tag(from_text), ox::TagInt);
    EXPECT_EQ(from_text->num, -1);
}

// A large array needs many blocks' worth of cells: the memory grows by whole
// blocks, once, after a single collection.
TEST_F(PerfPathsTest, LargeArrayGrowsMemoryAfterOneCollection) {
    LogCapture log(1);
    const int n = 5 * kCells + 17;
    int collections = ox::memory_counts().gc_count;
    Value* a = rooted(ox::make_array(ox::new_value(), n));
    ASSERT_EQ(ox::array_size(a), n);
    ox::MemoryCounts m = ox::memory_counts();
#ifndef OXTAL_GC_STRESS
    EXPECT_EQ(m.gc_count, collections + 1);
#else
    (void)collections;
#endif
    // n + 1 cells in use; blocks keep their size and there are just enough.
    EXPECT_EQ(m.total % kCells, 0);
    EXPECT_GE(m.total, int64_t(n) + 1);
    EXPECT_LT(m.total, int64_t(n) + 1 + kCells);
    EXPECT_EQ(log.count("allocating new memory block!"), int(m.total / kCells) - 1);
    EXPECT_EQ(m.used, int64_t(n) + 1);
    EXPECT_EQ(m.sticky, 0);  // the section around the fill has ended
    for (int i = 0; i < n; ++i) {
        Value* e = ox::array_get(a, i);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(ox::is_nil(e));
    }
    // Every element is a cell of its own: writing one leaves the others nil.
    ox::set_int(ox::array_get(a, n - 1), 5);
    EXPECT_TRUE(ox::is_nil(ox::array_get(a, 0)));

    // Growing it again keeps the existing elements.
    ox::set_int(ox::array_get(a, 0), 42);
    ox::resize(a, 2 * n, 1);
    ASSERT_EQ(ox::array_size(a), 2 * n);
    EXPECT_EQ(ox::to_int(ox::array_get(a, 0)), 42);
    EXPECT_EQ(ox::memory_counts().used, 2 * int64_t(n) + 1);
}

TEST_F(PerfPathsTest, BulkRequestReusesGarbageBeforeGrowing) {
    // Use every free cell for garbage (kept sticky until the list is empty,
    // so that stress builds cannot reclaim it early). The collection then
    // frees more than a quarter and enough for the request: no block.
    use_up_free_cells();
    LogCapture log(1);
    Value* a = rooted(ox::make_array(ox::new_value(), kCells / 2));
    ASSERT_EQ(ox::array_size(a), kCells / 2);
    EXPECT_EQ(ox::memory_counts().total, kCells);
    EXPECT_EQ(log.count("allocating new memory block!"), 0);
}

TEST_F(PerfPathsTest, BulkRequestKeepsTheQuarterRule) {
    // Nearly everything is live: the collection frees too little, so a block
    // is added even though the request itself would fit.
    const int live = kCells - kCells / 8;
    for (int i = 0; i < live; ++i) root_new();
    use_up_free_cells();  // kCells / 8 cells of garbage
    LogCapture log(1);
    rooted(ox::make_array(ox::new_value(), 10));
    EXPECT_EQ(ox::memory_counts().total, 2 * kCells);
    EXPECT_EQ(log.count("allocating new memory block!"), 1);
}

TEST_F(PerfPathsTest, BulkRequestWithoutRootsOnlyGrows) {
    ox::set_root_enumerator(nullptr);
    Value* a = ox::make_array(ox::new_value(), 3 * kCells);
    EXPECT_EQ(ox::array_size(a), 3 * kCells);
    EXPECT_EQ(ox::memory_counts().total, 4 * kCells);
    EXPECT_EQ(ox::memory_counts().free, kCells - 1);
}

// The sweep frees every kind of cell and leaves each one blank on the list.
TEST_F(PerfPathsTest, SweepFreesCellsOfEveryKind) {
    Value* kept = rooted(ox::new_string("a heap text that stays"));
    ox::sticky_enter();  // nothing may go before the collection under test
    Value* dead[] = {
        ox::new_value(),
        ox::new_int(-3),
        ox::new_double(2.5),
        ox::new_string("short"),
        ox::new_string("a heap text that goes"),
        ox::new_literal("a literal"),
        ox::make_array(ox::new_value(), 0),
    };
    Value* hash = ox::make_array(ox::new_value(), 0);
    ox::set_string(ox::hash_get(hash, "key"), "another long heap text");
    ox::sticky_leave();
    EXPECT_EQ(ox::collect_garbage(nullptr), int(std::size(dead)) + 2);
    for (Value* v : dead) {
        EXPECT_EQ(v->header, 0u);
        EXPECT_EQ(v->bits, 0u);
    }
    EXPECT_EQ(hash->header, 0u);
    EXPECT_EQ(text_of(kept), "a heap text that stays");
}

TEST_F(PerfPathsTest, TruthOfNumbersAndNil) {
    const std::pair<Value*, int> cases[] = {
        {root_new(), 1},
        {rooted(ox::new_int(0)), 1},
        {rooted(ox::new_int(-1)), 0},
        {rooted(ox::new_double(0.0)), 1},
        {rooted(ox::new_double(-0.0)), 1},
        {rooted(ox::new_double(NAN)), 0},
        {rooted(ox::new_double(1e-300)), 0},
        {rooted(ox::new_string("0")), 1},
        {rooted(ox::new_string("10")), 0},
        {rooted(ox::make_array(ox::new_value(), 0)), 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ox::is_false(cases[i].first), cases[i].second) << i;
    LogCapture log(3);
    EXPECT_EQ(ox::is_false(nullptr), 0);
    EXPECT_TRUE(log.contains("Object assertion failed"));
}

}  // namespace
