// Key indexes, arrays and hashes.
#include <cstring>
#include <string>
#include <vector>

#include "objmem/valueops.h"
#include "objmem_fixture.h"

namespace {

using oxtest::LogCapture;
using oxtest::ObjmemTest;

// ---------------------------------------------------------------------------
// Key index.

TEST(KeyIndexTest, BucketCountsComeFromThePrimeList) {
    // Each pair is a requested size and the bucket count it must give: sizes of zero or below get
    // 127, and otherwise the count is the smallest listed prime above the size, so 126 gives 127
    // but 127 gives 251, and 3 skips 5 to give 7. The list ends at 262139, so 262139 and anything
    // larger stay there.
    const std::pair<int, int> cases[] = {{-1, 127}, {0, 127},       {1, 2},          {2, 3},
                                         {3, 7},    {126, 127},     {127, 251},      {1000, 1021},
                                         {262138, 262139}, {262139, 262139}, {5000000, 262139}};
    // Each case checks both the bare lookup and the bucketCount of a table made with that size, so
    // index_new and index_bucket_count must agree.
    for (auto [size, buckets] : cases) {
        EXPECT_EQ(ox::index_bucket_count(size), buckets) << size;
        ox::KeyIndex* t = ox::index_new(size, 0, true, true);
        EXPECT_EQ(t->bucketCount, buckets);
        ox::index_free(t);
    }
}

// In caseless mode the key is hashed as if upper-cased, so an all-capital key hashes the same both
// ways and the empty key hashes to 0 either way.
TEST(KeyIndexTest, ElfHashUpperCasesWhenCaseless) {
    struct {
        const char* key;
        uint32_t caseless, exact;
    } cases[] = {
        {"abc", 17763, 26499},
        {"ABCDEFGHIJ", 144632490, 144632490},           // the high nibble folds back
        {"a long key name here", 197899605, 93050789},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ox::index_hash(c.key, std::strlen(c.key), true), c.caseless) << c.key;
        EXPECT_EQ(ox::index_hash(c.key, std::strlen(c.key), false), c.exact) << c.key;
    }
}

// A caseless table folds "Name", "NAME" and "name" into one node, while an exact table keeps
// spellings apart and answers a null key with null for both insert and find.
TEST(KeyIndexTest, CaselessAndExactTablesCompareAccordingly) {
    ox::KeyIndex* caseless = ox::index_new(0, 0, true, true);
    ox::KeyNode* n = ox::index_insert(caseless, "Name");
    n->value = 7;
    // Inserting an existing key returns the existing node rather than adding a second one, which
    // is why the count stays 1.
    EXPECT_EQ(ox::index_insert(caseless, "NAME"), n);
    EXPECT_EQ(ox::index_find(caseless, "name"), n);
    EXPECT_STREQ(n->key, "Name");  // the first spelling stays
    // Lookups match whole keys only: a shorter prefix or a longer extension of a stored key finds
    // nothing.
    EXPECT_EQ(ox::index_find(caseless, "Nam"), nullptr);
    EXPECT_EQ(ox::index_find(caseless, "Names"), nullptr);
    EXPECT_EQ(ox::index_count(caseless), 1);
    ox::index_free(caseless);

    ox::KeyIndex* exact = ox::index_new(10, 0, false, true);
    ox::index_insert(exact, "Name");
    EXPECT_EQ(ox::index_find(exact, "NAME"), nullptr);
    EXPECT_NE(ox::index_find(exact, "Name"), nullptr);
    EXPECT_EQ(ox::index_insert(exact, nullptr), nullptr);
    EXPECT_EQ(ox::index_find(exact, nullptr), nullptr);
    ox::index_free(exact);
}

// The fourth argument of index_new decides ownership of keys: when false the node stores the
// caller's pointer, so the caller's buffer must outlive the table; when true the node holds its
// own copy.
TEST(KeyIndexTest, KeysAreCopiedOnlyWithCopyKeys) {
    char key[] = "borrowed";
    ox::KeyIndex* borrowing = ox::index_new(0, 0, true, false);
    EXPECT_EQ(ox::index_insert(borrowing, key)->key, key);
    ox::index_free(borrowing);

    ox::KeyIndex* copying = ox::index_new(0, 0, true, true);
    ox::KeyNode* n = ox::index_insert(copying, key);
    EXPECT_NE(n->key, key);
    // Changing the caller's buffer after the insert must not show through the copied key.
    key[0] = 'X';
    EXPECT_STREQ(n->key, "borrowed");
    ox::index_free(copying);
}

// A nonzero second argument of index_new makes a fixed pool of that many nodes, so a third
// distinct key fails once two are in use.
TEST(KeyIndexTest, APoolFixesTheCapacity) {
    ox::KeyIndex* t = ox::index_new(0, 2, true, true);
    EXPECT_NE(ox::index_insert(t, "a"), nullptr);
    EXPECT_NE(ox::index_insert(t, "b"), nullptr);
    // "A" matches the stored "a" caselessly, so a full pool still answers inserts of keys it
    // already holds.
    EXPECT_NE(ox::index_insert(t, "A"), nullptr);  // existing keys are still found
    EXPECT_EQ(ox::index_insert(t, "c"), nullptr);
    EXPECT_EQ(ox::index_count(t), 2);
    // index_remove returns 0 on success, and the freed node goes back to the pool.
    EXPECT_EQ(ox::index_remove(t, "a"), 0);
    EXPECT_NE(ox::index_insert(t, "c"), nullptr);  // the removed node is reused
    // The clone copies the pool size and the two keys "b" and "c", so it is full from the start
    // and rejects "d".
    ox::KeyIndex* clone = ox::index_clone(t);
    EXPECT_EQ(clone->poolSize, 2);
    EXPECT_EQ(ox::index_insert(clone, "d"), nullptr);
    ox::index_free(clone);
    ox::index_free(t);
}

// Keys of the enumeration, in order.
static std::vector<std::string> enumerated(const ox::KeyIndex* t) {
    // index_enumerate with a null buffer only returns the node count; the second call fills a
    // vector of exactly that size, which holds because the table does not change between the
    // calls.
    std::vector<ox::KeyNode*> nodes(size_t(ox::index_enumerate(t, nullptr)));
    ox::index_enumerate(t, nodes.data());
    std::vector<std::string> keys;
    for (ox::KeyNode* n : nodes) keys.push_back(n->key);
    return keys;
}

TEST(KeyIndexTest, EnumerationRunsBucketByBucketAndEachChainInInsertionOrder) {
    // With 2 buckets: "B" (66) and "D" (68) share bucket 0, "A" and "C" bucket 1.
    ox::KeyIndex* t = ox::index_new(1, 0, false, true);
    // Insertion order C, B, A, D puts B before D in bucket 0 and C before A in bucket 1, so the
    // expected order is B, D, C, A.
    for (const char* k : {"C", "B", "A", "D"}) ox::index_insert(t, k);
    const std::vector<std::string> want = {"B", "D", "C", "A"};
    EXPECT_EQ(enumerated(t), want);

    std::vector<std::string> seen;
    auto collect = [](ox::KeyNode* n, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(n->key);
        return 0;
    };
    // index_each visits nodes in the same order as index_enumerate and returns 0 when the callback
    // returns 0 for every node.
    EXPECT_EQ(ox::index_each(t, collect, &seen), 0);
    EXPECT_EQ(seen, want);
    // A nonzero callback result stops the walk at that node, and index_each then returns -1.
    auto stop_at_c = [](ox::KeyNode* n, void*) { return std::strcmp(n->key, "C") == 0 ? 1 : 0; };
    EXPECT_EQ(ox::index_each(t, stop_at_c, nullptr), -1);

    // Removing from the middle, head and tail of chains keeps them linked.
    EXPECT_EQ(ox::index_remove(t, "D"), 0);
    // C is the head of bucket 1; after removing it, and D at the tail of bucket 0, a second
    // removal of C reports -1.
    EXPECT_EQ(ox::index_remove(t, "C"), 0);
    EXPECT_EQ(ox::index_remove(t, "C"), -1);
    EXPECT_EQ(enumerated(t), (std::vector<std::string>{"B", "A"}));

    // A clone keeps the values and the chain order.
    ox::index_find(t, "A")->value = 42;
    // The clone gets its own nodes, with the same keys, values and chain order, so changing one
    // table leaves the other as it was.
    ox::KeyIndex* clone = ox::index_clone(t);
    EXPECT_EQ(enumerated(clone), enumerated(t));
    EXPECT_EQ(ox::index_find(clone, "A")->value, 42);
    EXPECT_NE(ox::index_find(clone, "A"), ox::index_find(t, "A"));
    ox::index_free(clone);
    ox::index_free(t);
}

// ---------------------------------------------------------------------------
// Arrays.

using ArrayTest = ObjmemTest;

// make_array turns any value into an array, here replacing a heap string, and fills new positions
// with nil; indexes at or past the size, or below zero, return null.
TEST_F(ArrayTest, MakeArrayAndResize) {
    Value* a = root_new();
    ox::set_string(a, "a heap text that is freed");
    ASSERT_EQ(ox::make_array(a, 3), a);
    EXPECT_EQ(ox::array_size(a), 3);
    EXPECT_TRUE(ox::is_nil(ox::array_get(a, 2)));
    EXPECT_EQ(ox::array_get(a, 3), nullptr);
    EXPECT_EQ(ox::array_get(a, -1), nullptr);
    Value* first = ox::array_get(a, 0);

    // An array keeps its elements and index when made again.
    ox::hash_get(a, "k");
    // Remaking an existing array at a larger size keeps both the old element cells and the key
    // index built by hash_get.
    ox::make_array(a, 5);
    EXPECT_EQ(ox::array_get(a, 0), first);
    EXPECT_NE(a->arr->index, nullptr);
    // A negative size is taken as zero.
    EXPECT_EQ(ox::array_size(ox::make_array(ox::new_value(), -4)), 0);

    struct {
        int n, absolute, want;
    } steps[] = {{2, 0, 7}, {-3, 0, 4}, {10, 1, 10}, {-30, 0, 0}, {-1, 1, 0}, {2, 1, 2}};
    // Without the absolute flag the size is adjusted by n, with it set to n, and it never drops
    // below zero: 5+2=7, 7-3=4, absolute 10, 10-30 clamps to 0, absolute -1 clamps to 0, then
    // absolute 2.
    for (const auto& s : steps) {
        EXPECT_EQ(ox::resize(a, s.n, s.absolute), a);
        EXPECT_EQ(ox::array_size(a), s.want) << s.n << "," << s.absolute;
    }
    // Growing again gives fresh nil cells, never the dropped ones.
    EXPECT_NE(ox::array_get(a, 1), nullptr);
    // After shrinking to zero and growing back to two, both positions hold nil, not the values
    // that were there before.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(ox::is_nil(ox::array_get(a, i)));

    // Shrinking a two-element array by three clamps to zero; resizing a non-array gives null and
    // its array_size is -1.
    Value* two = rooted(ox::make_array(ox::new_value(), 2));
    EXPECT_EQ(ox::array_size(ox::resize(two, -3, 0)), 0);
    EXPECT_EQ(ox::resize(ox::new_int(1), 2, 1), nullptr);
    EXPECT_EQ(ox::array_size(ox::new_int(1)), -1);
}

// array_set_text replaces whatever the element holds, including an array payload, with a copy of
// the text, and returns 0.
TEST_F(ArrayTest, ArraySetText) {
    Value* a = rooted(ox::make_array(ox::new_value(), 2));
    ox::make_array(ox::array_get(a, 1), 3);  // an array payload is released
    EXPECT_EQ(ox::array_set_text(a, 1, "replaced by a long text"), 0);
    EXPECT_EQ(text_of(ox::array_get(a, 1)), "replaced by a long text");
    // Storing a short text over a longer one must leave exactly the new text.
    EXPECT_EQ(ox::array_set_text(a, 1, "short"), 0);
    EXPECT_EQ(text_of(ox::array_get(a, 1)), "short");
    // Index 2 is past a two-element array, so -1; a negative index and a non-array value also give
    // -1.
    EXPECT_EQ(ox::array_set_text(a, 2, "x"), -1);
    EXPECT_EQ(ox::array_set_text(a, -1, "x"), -1);
    EXPECT_EQ(ox::array_set_text(ox::new_int(3), 0, "x"), -1);
}

// hash_get binds a new key to the position equal to the number of keys already bound, not to the
// end of the array: in a five-element array "x" takes position 0 and "y" position 1, and the size
// stays 5.
TEST_F(ArrayTest, NewKeysBindToTheNextPositionWhateverTheElements) {
    Value* a = rooted(ox::make_array(ox::new_value(), 5));
    Value* x = ox::hash_get(a, "x");
    EXPECT_EQ(x, ox::array_get(a, 0));
    EXPECT_EQ(ox::array_size(a), 5);
    EXPECT_EQ(ox::hash_get(a, "y"), ox::array_get(a, 1));
    EXPECT_EQ(ox::hash_get(a, "X"), x);

    // In an empty array each new key is one past the last array element, so the array grows by one
    // per key.
    Value* e = rooted(ox::make_array(ox::new_value(), 0));
    Value* first = ox::hash_get(e, "a");
    EXPECT_EQ(ox::array_size(e), 1);
    EXPECT_EQ(first, ox::array_get(e, 0));
    ox::hash_get(e, "b");
    ox::hash_get(e, "c");
    EXPECT_EQ(ox::array_size(e), 3);
    // Later keys never move; "Name" and "NAME" are one element.
    Value* name = ox::hash_get(e, "Name");
    EXPECT_EQ(name, ox::array_get(e, 3));
    EXPECT_EQ(ox::hash_get(e, "NAME"), name);

    // A key past a shrunk count names no element.
    ox::resize(e, 1, 1);
    // "b" was bound to position 1, which the shrink to size 1 removed, so the key resolves to
    // nothing.
    EXPECT_EQ(ox::hash_get(e, "b"), nullptr);
}

// The first byte must lie between 'A' and 'z' inclusive, so '[', '_' and '`' pass while '@', '{',
// a space, a digit, a byte above 'z' and the empty key fail.
TEST_F(ArrayTest, KeysMustStartWithAByteFromUpperAToLowerZ) {
    Value* a = rooted(ox::make_array(ox::new_value(), 0));
    const std::pair<const char*, bool> cases[] = {
        {"1x", false}, {"_x", true}, {"A", true},  {"z", true},   {"@x", false}, {"{x", false},
        {"", false},   {" a", false}, {"[", true}, {"\xC3\xA9", false}, {"`", true},
    };
    for (auto [key, ok] : cases) EXPECT_EQ(ox::hash_get(a, key) != nullptr, ok) << key;
    // A null key, or a value that is not an array, gives null.
    EXPECT_EQ(ox::hash_get(a, nullptr), nullptr);
    EXPECT_EQ(ox::hash_get(ox::new_string("text"), "a"), nullptr);
}

// element_by_key reads a number or numeric text as a position, truncating 1.9 to 1, and any other
// text as a key; keys are bound in the order first met, so "abc" takes 0, the heap string 1 and
// "eightchr" 2.
TEST_F(ArrayTest, ElementByKey) {
    ox::StickySection keep;  // the table's keys stay alive
    Value* a = rooted(ox::make_array(ox::new_value(), 4));
    Value* key_str = rooted(ox::new_string("a long key name"));
    struct {
        Value* key;
        int position;  // -1: null
    } cases[] = {
        {ox::new_string("2"), 2},
        {ox::new_int(3), 3},
        {ox::new_double(1.9), 1},
        {ox::new_string(""), 0},     // empty short string: position 0
        {ox::new_literal(""), -1},   // empty literal: null
        {ox::new_literal(nullptr), -1},
        {ox::new_value(), -1},       // nil key
        {ox::new_string("abc"), 0},  // first key: bound to 0
        {ox::new_literal("ABC"), 0},
        {key_str, 1},                // a heap string key
        {ox::new_string("12345678"), -1},  // position 12345678 is outside
        {ox::new_string("1x"), 1},   // no key: reads as position 1
        {ox::new_int(9), -1},
        {ox::new_int(-1), -1},
        {ox::new_string("eightchr"), 2},  // an 8-character key, not terminated inline
    };
    // Positions 9 and -1, and the large numeric text, are outside the four elements, so null is
    // expected for them.
    for (const auto& c : cases) {
        Value* got = ox::element_by_key(a, c.key);
        Value* want = c.position < 0 ? nullptr : ox::array_get(a, c.position);
        EXPECT_EQ(got, want) << text_of(c.key);
    }
    EXPECT_EQ(ox::element_by_key(ox::new_int(1), ox::new_int(0)), nullptr);
    // The two null-argument calls must each log one assertion message and give null.
    LogCapture log(3);
    EXPECT_EQ(ox::element_by_key(nullptr, ox::new_int(0)), nullptr);
    EXPECT_EQ(ox::element_by_key(a, nullptr), nullptr);
    EXPECT_EQ(log.count("Object assertion failed"), 2);
}

// make_hash binds each non-null key to its own position; the second "a" finds the key already
// bound at 0, so the index holds one key.
TEST_F(ArrayTest, MakeHashKeepsTheFirstPositionOfARepeatedKey) {
    Value* v = root_new();
    const char* keys[] = {"a", nullptr, "a"};
    EXPECT_EQ(ox::make_hash(v, keys, 3), 0);
    ASSERT_EQ(ox::array_size(v), 3);
    // Positions that had a key, including the repeated one at 2, start as ints, while the null
    // key's position stays nil.
    EXPECT_EQ(ox::value_tag(ox::array_get(v, 0)), ox::TagInt);
    EXPECT_TRUE(ox::is_nil(ox::array_get(v, 1)));
    EXPECT_EQ(ox::value_tag(ox::array_get(v, 2)), ox::TagInt);
    EXPECT_EQ(ox::hash_get(v, "A"), ox::array_get(v, 0));
    EXPECT_EQ(ox::index_count(v->arr->index), 1);

    // A new key after make_hash binds to the position after the keys so far.
    EXPECT_EQ(ox::hash_get(v, "b"), ox::array_get(v, 1));

    // make_hash replaces an existing index.
    const char* other[] = {"x", "y"};
    // The second make_hash builds a fresh index, so "a" is gone and "y" sits at position 1.
    ox::make_hash(v, other, 2);
    EXPECT_EQ(ox::index_find(v->arr->index, "a"), nullptr);
    EXPECT_EQ(ox::hash_get(v, "y"), ox::array_get(v, 1));
}

// Keys of keys_array as texts.
static std::vector<std::string> key_texts(Value* keys) {
    // value_text takes the room in len; 63 is one less than the buffer size.
    std::vector<std::string> out;
    for (int i = 0; i < ox::array_size(keys); ++i) {
        int len = 0;
        char buf[64];
        len = 63;
        ox::value_text(ox::array_get(keys, i), buf, &len);
        out.push_back(buf);
    }
    return out;
}

// keys_array returns keys in bucket order, unlike hash_keys, which writes them by position.
TEST_F(ArrayTest, KeysArrayListsKeysInBucketOrder) {
    Value* a = rooted(ox::make_array(ox::new_value(), 0));
    ox::hash_get(a, "b");  // bucket 66
    ox::hash_get(a, "a");  // bucket 65
    ox::hash_get(a, "a long key name here");  // bucket 77
    Value* keys = rooted(ox::keys_array(a));
    EXPECT_EQ(key_texts(keys), (std::vector<std::string>{"a", "b", "a long key name here"}));
    // Element order is the binding order.
    EXPECT_EQ(ox::hash_get(a, "b"), ox::array_get(a, 0));

    // An array without any key, and a non-array, both give null.
    EXPECT_EQ(ox::keys_array(ox::make_array(root_new(), 2)), nullptr);
    EXPECT_EQ(ox::keys_array(ox::new_int(2)), nullptr);
}

// hash_keys returns the number of bound keys, and with an out buffer also writes each key at its
// element position.
TEST_F(ArrayTest, HashKeysWritesKeysByPosition) {
    Value* a = rooted(ox::make_array(ox::new_value(), 0));
    ox::hash_get(a, "second");
    ox::hash_get(a, "First");
    EXPECT_EQ(ox::hash_keys(a, nullptr), 2);
    const char* out[2] = {};
    EXPECT_EQ(ox::hash_keys(a, out), 2);
    EXPECT_STREQ(out[0], "second");
    EXPECT_STREQ(out[1], "First");
    // A plain array without keys and a non-array both give -1.
    EXPECT_EQ(ox::hash_keys(ox::make_array(root_new(), 1), nullptr), -1);
    EXPECT_EQ(ox::hash_keys(ox::new_int(1), nullptr), -1);

    // A key bound past the key count is not written beyond the caller's room.
    Value* gap = root_new();
    // Keys "a" and "b" bind to positions 0 and 2, but the key count is 2, so room[2] must stay
    // untouched and room[1] stays null.
    const char* keys[] = {"a", nullptr, "b"};
    ox::make_hash(gap, keys, 3);
    const char* room[3] = {nullptr, nullptr, "untouched"};
    EXPECT_EQ(ox::hash_keys(gap, room), 2);
    EXPECT_STREQ(room[0], "a");
    EXPECT_EQ(room[1], nullptr);
    EXPECT_STREQ(room[2], "untouched");
}

// A make_array three times larger than the fixture's cell count must run the collector while
// growing, yet keep its own cell and elements, and leave no sticky cell behind.
TEST_F(ArrayTest, AFreshArraySurvivesTheCollectionsOfItsOwnGrowth) {
    // Nothing roots the cell while its elements are allocated.
    int before = ox::memory_counts().gc_count;
    Value* a = ox::make_array(ox::new_value(), 3 * kCells);
    EXPECT_GT(ox::memory_counts().gc_count, before);
    ASSERT_EQ(ox::array_size(a), 3 * kCells);
    EXPECT_EQ(ox::memory_counts().sticky, 0);
    rooted(a);
    ox::collect_garbage(nullptr);
    for (int i = 0; i < 3 * kCells; i += 101) EXPECT_TRUE(ox::is_nil(ox::array_get(a, i)));
    // The same for a key that grows an unrooted array.
    while (ox::memory_counts().free > 1) root_new();
    // With one free cell left, hash_get must collect before growing the unrooted array and still
    // keep it.
    Value* h = ox::make_array(ox::new_value(), 0);  // the last free cell
    EXPECT_NE(ox::hash_get(h, "key"), nullptr);     // collects, then grows
    EXPECT_EQ(ox::array_size(h), 1);
}

// Each of the nine calls gets a null value and must log exactly once.
TEST_F(ArrayTest, NullArgumentsAreLoggedAndGiveTheNeutralResult) {
    LogCapture log(3);
    EXPECT_EQ(ox::array_size(nullptr), -1);
    EXPECT_EQ(ox::array_get(nullptr, 0), nullptr);
    EXPECT_EQ(ox::make_array(nullptr, 2), nullptr);
    EXPECT_EQ(ox::resize(nullptr, 2, 1), nullptr);
    EXPECT_EQ(ox::array_set_text(nullptr, 0, "x"), -1);
    EXPECT_EQ(ox::hash_get(nullptr, "k"), nullptr);
    EXPECT_EQ(ox::hash_keys(nullptr, nullptr), -1);
    EXPECT_EQ(ox::keys_array(nullptr), nullptr);
    EXPECT_EQ(ox::make_hash(nullptr, nullptr, 1), -1);
    EXPECT_EQ(log.count("Object assertion failed"), 9);
}

// resize(a, 1, 0) grows the rooted array by one and returns it, so each step writes the new last
// element while the growth forces collections.
TEST_F(ArrayTest, ElementsSurviveTheCollectionsTheirOwnAllocationTriggers) {
    // Growing a rooted array across several blocks' worth of collections.
    Value* a = rooted(ox::make_array(ox::new_value(), 0));
    for (int i = 0; i < 3 * kCells; ++i) ox::set_int(ox::array_get(ox::resize(a, 1, 0), i), i);
    for (int i = 0; i < 3 * kCells; i += 97) EXPECT_EQ(ox::to_int(ox::array_get(a, i)), i);
    // Keyed growth too.
    Value* h = rooted(ox::make_array(ox::new_value(), 0));
    char key[16];
    // Keys "k0" to "k<n>" bind to positions 0 to n-1, so "K1234" finds position 1234 caselessly
    // and the size equals the key count.
    for (int i = 0; i < kCells; ++i) {
        std::snprintf(key, sizeof key, "k%d", i);
        ox::set_int(ox::hash_get(h, key), i);
    }
    EXPECT_EQ(ox::to_int(ox::hash_get(h, "K1234")), 1234);
    EXPECT_EQ(ox::array_size(h), kCells);
}

}  // namespace
