// Key indexes holding far more keys than buckets: lookups go through a side
// table, and everything a program can observe (enumeration order, values,
// find results, clones) must match what the plain chains give.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "objmem/valueops.h"
#include "objmem_fixture.h"

namespace {

using oxtest::ObjmemTest;

// What a table must contain: the live keys in insertion order (a removed and
// re-inserted key goes to the end), each with the value the test gave it.
struct Model {
    struct Entry {
        std::string key;
        int64_t value;
        bool removed;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> live;  // folded key -> entry
    int buckets;
    bool caseless;

    Model(int bucketCount, bool caseless) : buckets(bucketCount), caseless(caseless) {}
    std::string folded(std::string k) const {
        if (caseless)
            for (char& c : k)
                if (c >= 'a' && c <= 'z') c = char(c - 32);
        return k;
    }
    uint32_t bucket(const std::string& k) const {
        return ox::index_hash(k.data(), k.size(), caseless) % uint32_t(buckets);
    }
    const Entry* find(const std::string& k) const {
        auto it = live.find(folded(k));
        return it == live.end() ? nullptr : &entries[it->second];
    }
    void add(const std::string& k, int64_t value) {
        live[folded(k)] = entries.size();
        entries.push_back({k, value, false});
    }
    void remove(const std::string& k) {
        auto it = live.find(folded(k));
        entries[it->second].removed = true;
        live.erase(it);
    }
    std::vector<const Entry*> alive() const {
        std::vector<const Entry*> out;
        for (const Entry& e : entries)
            if (!e.removed) out.push_back(&e);
        return out;
    }
    // Bucket by bucket, insertion order within a bucket.
    std::vector<std::string> order() const {
        std::vector<const Entry*> sorted = alive();
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const Entry* x, const Entry* y) { return bucket(x->key) < bucket(y->key); });
        std::vector<std::string> keys;
        for (const Entry* e : sorted) keys.push_back(e->key);
        return keys;
    }
};

std::vector<std::string> enumerated(const ox::KeyIndex* t) {
    std::vector<ox::KeyNode*> nodes(size_t(ox::index_count(t)));
    ox::index_enumerate(t, nodes.data());
    std::vector<std::string> keys;
    for (ox::KeyNode* n : nodes) keys.push_back(n->key);
    return keys;
}

std::vector<std::string> walked(const ox::KeyIndex* t) {
    std::vector<std::string> keys;
    auto collect = [](ox::KeyNode* n, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(n->key);
        return 0;
    };
    ox::index_each(t, collect, &keys);
    return keys;
}

// Flips the case of every letter, so a caseless table must still find it.
std::string case_swapped(std::string k) {
    for (char& c : k) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        else if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return k;
}

// The table agrees with the model in every observable way, and so does a
// clone of it.
void expect_matches(const ox::KeyIndex* t, const Model& m, const std::vector<std::string>& absent,
                    const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(ox::index_count(t), int(m.live.size()));
    std::vector<std::string> want = m.order();
    EXPECT_EQ(enumerated(t), want);
    EXPECT_EQ(walked(t), want);
    const std::vector<const Model::Entry*> alive = m.alive();
    for (const Model::Entry* ep : alive) {
        const Model::Entry& e = *ep;
        ox::KeyNode* n = ox::index_find(t, e.key.c_str());
        ASSERT_NE(n, nullptr) << e.key;
        EXPECT_EQ(n->value, e.value) << e.key;
        EXPECT_EQ(n->key, e.key);  // the first spelling is kept
        ox::KeyNode* other = ox::index_find(t, case_swapped(e.key).c_str());
        EXPECT_EQ(other, m.caseless ? n : nullptr) << e.key;
    }
    for (const std::string& k : absent)
        if (!m.find(k)) {
            EXPECT_EQ(ox::index_find(t, k.c_str()), nullptr) << k;
        }

    ox::KeyIndex* clone = ox::index_clone(t);
    EXPECT_EQ(enumerated(clone), want);
    for (const Model::Entry* e : alive) {
        ox::KeyNode* n = ox::index_find(clone, e->key.c_str());
        ASSERT_NE(n, nullptr) << e->key;
        EXPECT_EQ(n->value, e->value);
    }
    // The clone is a table of its own: changing it leaves the original alone.
    if (!alive.empty()) {
        EXPECT_EQ(ox::index_remove(clone, alive.front()->key.c_str()), 0);
        EXPECT_NE(ox::index_find(t, alive.front()->key.c_str()), nullptr);
    }
    ox::index_free(clone);
}

// Keys of mixed case and length; long ones share their last characters so
// that their ELF hashes collide often.
std::string key_name(int i) {
    std::string k = (i % 3 == 0) ? "Key" : (i % 3 == 1) ? "a_much_longer_key_with_the_same_tail_" : "z";
    k += std::to_string(i);
    if (i % 5 == 0) k += "_x";
    return k;
}

struct Scenario {
    int size;       // requested size: 0 gives 127 buckets, 1 gives 2
    int keys;       // keys inserted first
    bool caseless;
    bool copyKeys;
};

class LargeIndexTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(LargeIndexTest, BehavesLikeThePlainChains) {
    const Scenario s = GetParam();
    // Keys stay alive here for tables that keep the caller's pointers.
    std::vector<std::string> store;
    for (int i = 0; i < std::max(s.keys * 2, s.keys + 50); ++i) store.push_back(key_name(i));
    std::vector<std::string> absent;
    for (int i = s.keys; i < s.keys + 50; ++i) absent.push_back(store[size_t(i)]);

    ox::KeyIndex* t = ox::index_new(s.size, 0, s.caseless, s.copyKeys);
    Model m(t->bucketCount, s.caseless);
    auto insert = [&](const std::string& k, int64_t value) {
        ox::KeyNode* n = ox::index_insert(t, k.c_str());
        ASSERT_NE(n, nullptr);
        if (const Model::Entry* e = m.find(k)) {
            EXPECT_EQ(n->value, e->value) << k;  // an existing key: found, not added
            return;
        }
        EXPECT_EQ(n->value, -1);
        n->value = value;
        m.add(k, value);
    };

    for (int i = 0; i < s.keys; ++i) insert(store[size_t(i)], i);
    // Inserting again, in the other case for caseless tables, adds nothing.
    for (int i = 0; i < s.keys; i += 7) insert(s.caseless ? case_swapped(store[size_t(i)]) : store[size_t(i)], -5);
    expect_matches(t, m, absent, "filled");

    // Remove every third key (heads, middles and tails of chains), then put
    // half of them back: they go to the ends of their chains.
    std::vector<std::string> removed;
    for (int i = 0; i < s.keys; i += 3) {
        const std::string k = s.caseless && i % 2 ? case_swapped(store[size_t(i)]) : store[size_t(i)];
        EXPECT_EQ(ox::index_remove(t, k.c_str()), 0) << k;
        EXPECT_EQ(ox::index_remove(t, k.c_str()), -1) << k;
        m.remove(k);
        removed.push_back(store[size_t(i)]);
    }
    expect_matches(t, m, removed, "after removals");
    for (size_t i = 0; i < removed.size(); i += 2) insert(removed[i], 100000 + int64_t(i));
    expect_matches(t, m, absent, "after re-inserts");

    // Shrink to a handful of keys, then grow past the first size again.
    std::vector<std::string> doomed;
    for (const Model::Entry* e : m.alive()) doomed.push_back(e->key);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 5 + size_t(pass); k < doomed.size(); k += 2) {
            EXPECT_EQ(ox::index_remove(t, doomed[k].c_str()), 0);
            m.remove(doomed[k]);
        }
    expect_matches(t, m, absent, "shrunk");
    for (int i = s.keys; i < s.keys * 2; ++i) insert(store[size_t(i)], i);
    expect_matches(t, m, {}, "grown again");
    ox::index_free(t);
}

// 127 buckets switch at 508 keys, 2 buckets at 32.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeIndexTest,
                         ::testing::Values(Scenario{0, 100, true, true}, Scenario{0, 508, true, true},
                                           Scenario{0, 509, true, true}, Scenario{0, 3000, true, true},
                                           Scenario{0, 3000, false, true}, Scenario{0, 3000, true, false},
                                           Scenario{1, 31, true, true}, Scenario{1, 400, false, true},
                                           Scenario{200, 5000, true, true}));

TEST(LargeIndexPoolTest, APoolStillFixesTheCapacity) {
    ox::KeyIndex* t = ox::index_new(1, 100, true, true);
    std::vector<std::string> keys;
    for (int i = 0; i < 101; ++i) keys.push_back(key_name(i));
    for (int i = 0; i < 100; ++i) ASSERT_NE(ox::index_insert(t, keys[size_t(i)].c_str()), nullptr);
    EXPECT_EQ(ox::index_insert(t, keys[100].c_str()), nullptr);
    EXPECT_NE(ox::index_insert(t, keys[99].c_str()), nullptr);  // present: found
    EXPECT_EQ(ox::index_remove(t, keys[10].c_str()), 0);
    ASSERT_NE(ox::index_insert(t, keys[100].c_str()), nullptr);
    EXPECT_EQ(ox::index_find(t, keys[10].c_str()), nullptr);
    EXPECT_EQ(ox::index_count(t), 100);
    ox::KeyIndex* clone = ox::index_clone(t);
    EXPECT_EQ(enumerated(clone), enumerated(t));
    EXPECT_EQ(ox::index_insert(clone, keys[10].c_str()), nullptr);
    ox::index_free(clone);
    ox::index_free(t);
}

// A program's view: hash positions and keys_array order with many keys.
using LargeHashTest = ObjmemTest;

TEST_F(LargeHashTest, KeysKeepTheirPositionsAndBucketOrder) {
    Value* a = rooted(ox::make_array(ox::new_value(), 0));
    const int n = 2000;
    Model m(127, true);
    for (int i = 0; i < n; ++i) {
        std::string k = key_name(i);
        Value* e = ox::hash_get(a, k.c_str());
        ASSERT_EQ(e, ox::array_get(a, i));
        ox::set_int(e, i);
        m.add(k, i);
    }
    ASSERT_NE(a->arr->index->accel, nullptr);
    for (int i = 0; i < n; i += 97) {
        std::string k = case_swapped(key_name(i));
        EXPECT_EQ(ox::to_int(ox::hash_get(a, k.c_str())), i);
    }
    EXPECT_EQ(ox::array_size(a), n);

    std::vector<std::string> texts;
    Value* keys = rooted(ox::keys_array(a));
    for (int i = 0; i < ox::array_size(keys); ++i) {
        char buf[64];
        int len = 63;
        ox::value_text(ox::array_get(keys, i), buf, &len);
        texts.push_back(buf);
    }
    EXPECT_EQ(texts, m.order());

    // Assignment clones the index: the copy finds every key at its position.
    Value* b = root_new();
    ox::assign(b, a);
    for (int i = 0; i < n; i += 13) EXPECT_EQ(ox::to_int(ox::hash_get(b, key_name(i).c_str())), i);
    EXPECT_EQ(ox::array_size(b), n);
}

}  // namespace
