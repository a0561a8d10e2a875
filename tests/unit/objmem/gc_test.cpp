// The collector, block growth, statistics and dumps.
#include <cstring>
#include <ctime>
#include <string>

#include "support/test_files.h"
#include "objmem/alloc.h"
#include "objmem/valueops.h"
#include "objmem_fixture.h"

namespace {

using oxtest::LogCapture;
using oxtest::ObjmemTest;
using oxtest::ScratchDir;

// The fixture adds helpers for running the free list dry, dropping the newest roots and reading
// back a memory stream.
class GcTest : public ObjmemTest {
protected:
    // Allocates rooted cells until the free list is empty.
    static void fill_memory() {
        while (ox::memory_counts().free > 0) root_new();
    }
    // Roots are removed from the end, so the cells rooted last become unreachable first.
    static void drop_roots(size_t n) { oxtest::test_roots().resize(oxtest::test_roots().size() - n); }
    // The tests take a zero header as the mark of a cell on the free list.
    static bool is_free(const Value* v) { return v->header == 0; }

    // A stream without data reads as the empty string.
    static std::string memory_text(Stream* s) {
        size_t size = 0;
        const char* data = ox::memory_stream_data(s, &size);
        return data ? std::string(data, size) : std::string();
    }
};

// With no root enumerator collect_garbage returns -1, frees nothing and does not count a
// collection.
TEST_F(GcTest, WithoutARootEnumeratorNothingIsFreed) {
    ox::set_root_enumerator(nullptr);
    Value* v = ox::new_string("unreachable but kept");
    int count = ox::memory_counts().gc_count;
    EXPECT_EQ(ox::collect_garbage(nullptr), -1);
    EXPECT_FALSE(is_free(v));
    EXPECT_EQ(ox::memory_counts().gc_count, count);

    // The allocator then adds a block whenever the list runs dry.
    ox::init_object_memory(50);
    // Starting from 50 cells and unable to collect, 120 allocations add two further 50-cell
    // blocks, for 150 in all.
    for (int i = 0; i < 120; ++i) ox::new_value();
    EXPECT_EQ(ox::memory_counts().total, 150);
}

// kept is rooted, lost is built inside a sticky section and then dropped, and extra is passed to
// collect_garbage as an extra root.
TEST_F(GcTest, RootsAndEverythingInsideThemSurvive) {
    Value* kept = rooted(ox::make_array(ox::new_value(), 2));
    ox::make_array(ox::array_get(kept, 1), 1);
    ox::set_string(ox::array_get(ox::array_get(kept, 1), 0), "a heap text inside");
    ox::sticky_enter();  // protected while being built, then left to the collector
    Value* lost = ox::make_array(ox::new_value(), 2);
    ox::set_string(ox::array_get(lost, 0), "a heap text that is freed");
    Value* lost_element = ox::array_get(lost, 1);
    Value* extra = ox::make_array(ox::new_value(), 1);
    ox::sticky_leave();

    int before = ox::memory_counts().gc_count;
    // The result is the count of freed cells: lost and its two elements.
    EXPECT_EQ(ox::collect_garbage(extra), 3);  // lost and its two elements
    EXPECT_EQ(ox::memory_counts().gc_count, before + 1);
    EXPECT_NE(ox::memory_counts().last_gc, 0);
    EXPECT_TRUE(is_free(lost));
    EXPECT_TRUE(is_free(lost_element));
    EXPECT_FALSE(is_free(extra));
    EXPECT_FALSE(is_free(ox::array_get(extra, 0)));
    EXPECT_EQ(text_of(ox::array_get(ox::array_get(kept, 1), 0)), "a heap text inside");
    // Survivors leave the collection with the collect bit clear.
    EXPECT_EQ(kept->header & ox::HdrCollect, 0u);

    ox::reach(nullptr);  // ignored
    // With extra no longer passed, it and its one element are freed.
    EXPECT_EQ(ox::collect_garbage(nullptr), 2);  // extra is no root any more
    // Freed cells are reused.
    Value* again = ox::new_value();
    EXPECT_TRUE(again == extra || again == ox::array_get(kept, 0) || again->header == 2u);
}

// Cells allocated inside the sticky section survive even though nothing roots them, while the loop
// allocates enough to force collections.
TEST_F(GcTest, StickyCellsSurviveCollectionsInsideTheirSection) {
    ox::sticky_enter();
    // A primitive building its result: an array and its elements, then
    // enough further allocation to run the free list dry several times.
    Value* result = ox::make_array(ox::new_value(), 3);
    ox::set_string(ox::array_get(result, 2), "a heap text in the result");
    for (int i = 0; i < 3 * kCells; ++i) ox::new_int(i);
    EXPECT_GT(ox::memory_counts().gc_count, 0);
    EXPECT_FALSE(is_free(result));
    EXPECT_EQ(text_of(ox::array_get(result, 2)), "a heap text in the result");
    // At least the result array and its three elements are sticky.
    EXPECT_GE(ox::memory_counts().sticky, 4);
    ox::sticky_leave();

    // Leaving the section releases the sticky cells, so the next collection frees the result.
    EXPECT_EQ(ox::memory_counts().sticky, 0);
    ox::collect_garbage(nullptr);
    EXPECT_TRUE(is_free(result));
}

// The holder takes over the element storage of plain and plain becomes nil, so the elements are
// reachable only through the unrooted sticky holder.
TEST_F(GcTest, AStickyArrayKeepsElementsThatAreNotSticky) {
    // Elements made outside the section, moved under a sticky cell that
    // nothing roots.
    Value* plain = ox::make_array(root_new(), 2);
    ox::set_string(ox::array_get(plain, 0), "an element text of length");
    ox::sticky_enter();
    Value* holder = ox::new_value();
    holder->arr = plain->arr;
    ox::set_tag(holder, ox::TagArray);
    plain->bits = 0;
    ox::set_tag(plain, ox::TagNil);
    ox::collect_garbage(nullptr);
    EXPECT_FALSE(is_free(ox::array_get(holder, 0)));
    EXPECT_EQ(text_of(ox::array_get(holder, 0)), "an element text of length");
    ox::sticky_leave();

    // The same for an existing array that sticky_keep protects: assignment
    // between two unrooted arrays collects while copying.
    oxtest::test_roots().clear();
    ox::sticky_enter();
    Value* src = ox::make_array(ox::new_value(), kCells);
    for (int i = 0; i < kCells; ++i) ox::set_string(ox::array_get(src, i), "element text of some length");
    Value* dst = ox::new_value();
    ox::sticky_leave();
    // assign copies kCells heap texts between two unrooted arrays, and the allocation collects;
    // both arrays must survive the copy intact.
    ASSERT_EQ(ox::assign(dst, src), 0);
    EXPECT_EQ(text_of(ox::array_get(dst, kCells - 1)), "element text of some length");
    EXPECT_EQ(text_of(ox::array_get(src, 0)), "element text of some length");
}

// A collection of a full 400-cell memory that frees fewer than 100 cells adds a 400-cell block: 10
// or 99 freed gives 800 cells, 100 or 150 keeps 400.
TEST_F(GcTest, ABlockIsAddedWhenACollectionFreesLessThanAQuarter) {
    struct {
        size_t unreachable;
        int64_t total_after;
    } cases[] = {{10, 800}, {99, 800}, {100, 400}, {150, 400}};
    for (const auto& c : cases) {
        oxtest::test_roots().clear();
        ox::init_object_memory(400);
        fill_memory();
        ASSERT_EQ(ox::memory_counts().total, 400);
        drop_roots(c.unreachable);
        // The block growth must also be logged, and only when it happens.
        LogCapture log(1);
        ox::new_value();
        EXPECT_EQ(ox::memory_counts().total, c.total_after) << c.unreachable;
        EXPECT_EQ(log.contains("allocating new memory block!"), c.total_after == 800) << c.unreachable;
    }
}

// Stored string bytes are counted, and a store that pushes the count above its trigger runs a
// collection first.
TEST_F(GcTest, StoringManyStringBytesCollectsAndKeepsTheTarget) {
    const size_t big = 10000000;
    auto heap_text = [](size_t n) {
        char* t = static_cast<char*>(ox::xmalloc(n + 1));
        std::memset(t, 'x', n);
        t[n] = '\0';
        return t;
    };
    // Three unrooted cells; the stores below allocate no cell, so nothing
    // collects before the counter passes the trigger.
    ox::sticky_enter();
    Value* first = ox::new_value();
    Value* second = ox::new_value();
    Value* target = ox::new_value();
    ox::sticky_leave();
    ox::set_text(first, heap_text(big), true);
    ox::set_text(second, heap_text(big), true);  // 20,000,000: not yet above
    EXPECT_EQ(ox::memory_counts().string_bytes, 2 * big);
    int before = ox::memory_counts().gc_count;
    // This third store tips the count over and collects; first and second are freed, the count
    // drops to 0 and target still gets its text.
    ox::set_text(target, "nine char", false);
    EXPECT_EQ(ox::memory_counts().gc_count, before + 1);
    EXPECT_EQ(ox::memory_counts().string_bytes, 0u);
    EXPECT_TRUE(is_free(first));
    EXPECT_TRUE(is_free(second));
    EXPECT_EQ(text_of(target), "nine char");
}

// The report lists total, used, free and sticky cells and the collection count, and adds a
// last-collection line once one has run.
TEST_F(GcTest, MemoryStatisticsReport) {
    ScratchDir dir;
    ox::init_object_memory(400);
    Stream* out = ox::memory_stream_open(dir.file("stats.txt").c_str(), "w");
    ox::memory_statistics(out);
    EXPECT_EQ(memory_text(out),
              "--- object memory statistics ---\n400 memory elements\n0 used\n400 in free list\n0 sticky\n"
              "0 times GC occured.\n--- end of object memory statistics ---\n");

    out->rewind(out);
    // One rooted cell, two sticky cells, a collection and one more sticky cell give 4 used and 3
    // sticky out of 400.
    root_new();
    ox::sticky_enter();
    ox::new_value();
    ox::new_value();
    ox::collect_garbage(nullptr);
    ox::new_value();
    ox::memory_statistics(out);
    ox::sticky_leave();
    ox::MemoryCounts m = ox::memory_counts();
    char when[64];
    time_t t = time_t(m.last_gc);
    // ctime_r ends its text with a newline, so the last-GC line is followed by an empty line.
    ctime_r(&t, when);
    std::string want = "--- object memory statistics ---\n400 memory elements\n4 used\n396 in free list\n3 sticky\n" +
                       std::to_string(m.gc_count) + " times GC occured.\nlast GC was " + when +
                       "\n--- end of object memory statistics ---\n";
    EXPECT_EQ(memory_text(out), want);
    out->rewind(out);
    out->release(out);
}

// Twelve cells are in use: 4 nils (the plain one, two array elements, the sticky one), 2 ints, 1
// double, 2 strings, 1 literal, 1 array and 1 hash; the string sizes 9 and 2 give 11.
TEST_F(GcTest, DumpMemoryStatsCountsEveryKind) {
    ScratchDir dir;
    static const char kLit[] = "literal";
    rooted(ox::new_value());
    rooted(ox::new_int(1));
    rooted(ox::new_double(2));
    rooted(ox::new_string("123456789"));
    rooted(ox::new_string("ab"));
    rooted(ox::new_literal(kLit));
    rooted(ox::make_array(ox::new_value(), 2));         // and two nil elements
    Value* h = rooted(ox::make_array(ox::new_value(), 0));
    ox::set_int(ox::hash_get(h, "k"), 3);             // and one int element
    ox::sticky_enter();
    ox::new_value();                                   // one sticky nil
    int used = 12;
    int free = kCells - used;
    std::string want = "dump_mem_stat(label)\n  " + std::to_string(used) + " + " + std::to_string(free) + " = " +
                       std::to_string(kCells) + " (used + free = allocated), 1(sticky)\n" +
                       "  4/2/1/2/1/1/1 (nil/int/double/string/literal/array/hash), 11 (total string size)\n";

    std::string file = dir.file("stats.txt");
    oxtest::write_file(file, "before\n");
    // A file target is appended to, not overwritten.
    ox::dump_memory_stats("label", file.c_str());
    EXPECT_EQ(oxtest::read_file(file), "before\n" + want);  // appended

    // A null, empty or unopenable target sends the same text to stderr instead.
    for (const char* target : {static_cast<const char*>(nullptr), "", "/nonexistent/dir/stats.txt"}) {
        testing::internal::CaptureStderr();
        ox::dump_memory_stats("label", target);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want) << (target ? target : "null");
    }
    ox::sticky_leave();
}

// Cells reached through an array are printed indented under it and not again at the top level; an
// int prints in the same form as a double.
TEST_F(GcTest, DumpMemoryObjectsPrintsElementsOnlyUnderTheirArray) {
    ScratchDir dir;
    static const char kLit[] = "lit";
    rooted(ox::new_int(5));
    Value* a = rooted(ox::make_array(ox::new_value(), 2));
    ox::set_string(ox::array_get(a, 0), "str");
    ox::make_array(ox::array_get(a, 1), 1);
    Value* h = rooted(ox::make_array(ox::new_value(), 0));
    ox::set_double(ox::hash_get(h, "k"), 1.5);
    rooted(ox::new_literal(kLit));
    rooted(ox::new_string("a heap string"));
    std::string file = dir.file("objects.txt");
    ox::dump_memory_objects("objs", file.c_str());
    EXPECT_EQ(oxtest::read_file(file),
              "dump_mem_obj(objs)\n"
              "  - int: 5.000000\n"
              "  - array:\n"
              "    - str: \"str\"\n"
              "    - array:\n"
              "      - nil\n"
              "  - hash:\n"
              "    - dbl: 1.500000\n"
              "  - literal: \"lit\"\n"
              "  - str: \"a heap string\"\n");
    // The dump leaves no cell marked: a collection afterwards frees nothing.
    EXPECT_EQ(ox::collect_garbage(nullptr), 0);
}

}  // namespace

#ifdef OXTAL_CHECKS
namespace {

using GcCheckDeathTest = oxtest::ObjmemTest;

// With checks compiled in, a collection that finds a free cell inside a rooted array stops the
// process with a message naming the element.
TEST_F(GcCheckDeathTest, AnArrayHoldingAFreeCellStopsTheCollection) {
    Value* a = rooted(ox::make_array(ox::new_value(), 2));
    ox::array_get(a, 1)->header = 0;  // as if the element had been swept
    EXPECT_DEATH(ox::collect_garbage(nullptr), "element 1 of array .* is a free cell");
}

}  // namespace
#endif
