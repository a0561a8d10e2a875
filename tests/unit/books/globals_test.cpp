// The global manager: names, globals and initialisers, functions and their
// pairs, libraries, run-time resolution across books, system variables and
// book initialisation.
#include <string>

#include "book_fixture.h"
#include "objmem/array.h"
#include "objmem/gc.h"

namespace {

using namespace booktest;
using ox::Book;
using ox::FunctionRecord;
using ox::GlobalSysvarBit;
using ox::InitNode;

// Exercises the global manager through the BookTest fixture. Each test builds one or more books in
// the registry with book_with and enters globals, initialisers, functions or library requirements.
// It then calls book_init_resources and reads results back through global_lookup, function_lookup
// or the library calls. The helpers make integer and text initialiser nodes and turn a string
// value back into std::string, so expectations compare plain text. Order matters throughout:
// additions made after earlier lookups must still be found, and a second initialisation must
// change nothing. Garbage collection runs between initialisation and reads to show that globals
// stay reachable.
class Globals : public BookTest {
protected:
    // A new book in the registry with the given names entered in order.
    Book* book_with(const char* name, std::initializer_list<const char*> names) {
        // Names are entered in list order, so the first gets index 0 and the second 1; tests rely
        // on this when they pass raw indices to global_add and global_lookup.
        Book* b = adopt(ox::book_new(name));
        for (const char* n : names) ox::name_add(&b->names, n);
        return b;
    }
    // Matches without regard to case, so idx(b, "FRESH") finds a name entered as "fresh"; an
    // absent name gives -1.
    int32_t idx(Book* b, const char* name) { return ox::name_find(&b->names, name); }
    InitNode* int_node(int v) {
        InitNode* n = ox::init_node_new(ox::INIT_INT);
        n->i = v;
        return n;
    }
    InitNode* text_node(const char* t) {
        InitNode* n = ox::init_node_new(ox::INIT_TEXT);
        // The node keeps its own copy of the text, so the caller's literal need not outlive it.
        n->text = ox::xstrdup(t);
        return n;
    }
    std::string text_of(const Value* v) {
        size_t len = 0;
        const char* s = ox::string_chars(v, &len);
        // A null from string_chars means the value is not a string; returning a marker text turns
        // such a mismatch into a failed comparison rather than a crash.
        return s ? std::string(s, len) : std::string("<not a string>");
    }
};

// --- names and strings ---------------------------------------------------------------

TEST_F(Globals, NamesAreMatchedWithoutRegardToCase) {
    Book* b = book_with("n.ryb", {"Count", "total"});
    EXPECT_EQ(ox::name_find(&b->names, "COUNT"), 0);
    // A name that differs only in case returns the existing index 0 instead of adding an entry.
    EXPECT_EQ(ox::name_add(&b->names, "count"), 0);
    EXPECT_STREQ(ox::name_text(&b->names, 0), "Count");  // first spelling kept
    EXPECT_EQ(ox::name_find(&b->names, "missing"), -1);
    // A null name is refused with -1, and name_text gives null for any index outside 0..count-1,
    // above or below.
    EXPECT_EQ(ox::name_add(&b->names, nullptr), -1);
    EXPECT_EQ(ox::name_text(&b->names, b->names.count), nullptr);
    EXPECT_EQ(ox::name_text(&b->names, -1), nullptr);
    // the lookup index follows the table past its first growth
    for (int i = 0; i < 600; ++i) ASSERT_EQ(ox::name_add(&b->names, ("n" + std::to_string(i)).c_str()), i + 2);
    // With "Count" and "total" at 0 and 1, the loop put n0 at 2, so n599 sits at 599 + 2 = 601;
    // finding it in other case shows the lookup covers entries added after growth.
    EXPECT_EQ(ox::name_find(&b->names, "N599"), 601);
    // string constants always append
    EXPECT_EQ(ox::string_add(b, "x"), 0);
    // Unlike names, equal strings get separate indices 0 and 1; index 2 is past the end and gives
    // null.
    EXPECT_EQ(ox::string_add(b, "x"), 1);
    EXPECT_EQ(ox::string_text(b, 2), nullptr);
}

// --- globals and initialisers --------------------------------------------------------------

TEST_F(Globals, GlobalsAreKeyedByTheirFullNameWord) {
    Book* b = book_with("g.ryb", {"a", "b"});
    EXPECT_EQ(ox::global_add(b, 0), 0);
    // Adding compares the name without bit 31, so name 0 cannot be entered twice whatever the bit;
    // the finds below, by contrast, need the whole word including the bit to match.
    EXPECT_EQ(ox::global_add(b, 0 | GlobalSysvarBit), -1);  // same name, other bit 31
    EXPECT_EQ(ox::global_add(b, 1 | GlobalSysvarBit), 1);
    EXPECT_EQ(ox::global_add(b, 1), -1);
    EXPECT_EQ(ox::global_find(b, 0), 0);
    EXPECT_EQ(ox::global_find(b, 0 | GlobalSysvarBit), -1);
    EXPECT_EQ(ox::global_find(b, 1), -1);
    EXPECT_EQ(ox::global_find(b, 1 | GlobalSysvarBit), 1);
    // name indices too large for the direct map still work
    const uint32_t far = 1u << 22;
    // 1 << 22 is far above this book's name indices and reaches the path outside the direct map;
    // the duplicate check still applies there.
    EXPECT_EQ(ox::global_add(b, far), 2);
    EXPECT_EQ(ox::global_find(b, far), 2);
    EXPECT_EQ(ox::global_add(b, far), -1);
    // a global added after lookups built the map is found at once
    EXPECT_EQ(ox::global_add(b, uint32_t(ox::name_add(&b->names, "late"))), 3);
    // The global for "late" was added after the finds above, and it is still found at its position
    // 3.
    EXPECT_EQ(ox::global_find(b, uint32_t(idx(b, "late"))), 3);
}

TEST_F(Globals, TextInitialisersBecomeStringConstants) {
    Book* b = book_with("t.ryb", {"s", "arr"});
    int32_t gs = ox::global_add(b, 0);
    ox::init_add(b, gs, text_node("hi"));
    // init_add turns a text node in place into a string node whose str indexes the book's string
    // constants, which is why the same node changes kind.
    ASSERT_EQ(ox::init_kind(b->inits), ox::INIT_STRING);
    EXPECT_STREQ(ox::string_text(b, b->inits->str), "hi");
    // also inside arrays
    InitNode* list = ox::init_node_new(ox::INIT_LIST);
    list->count = 1;
    // A keyed node carries a pair: the key is its element and the value is that key's next.
    list->element = ox::init_node_new(ox::INIT_KEYED);
    list->element->element = text_node("key");
    list->element->element->next = text_node("value");
    int32_t ga = ox::global_add(b, 1);
    ox::init_add(b, ga, list);
    // Conversion reaches both the key and the value inside the list, not only the top node.
    EXPECT_EQ(ox::init_kind(list->element->element), ox::INIT_STRING);
    EXPECT_EQ(ox::init_kind(list->element->element->next), ox::INIT_STRING);
    EXPECT_EQ(ox::init_find(b, ga), list);
    // init_add records the global's position as target, and init_find matches on it; position 7
    // has no initialiser and gives null.
    EXPECT_EQ(ox::init_find(b, gs)->target, uint32_t(gs));
    EXPECT_EQ(ox::init_find(b, 7), nullptr);
    // Only the two top-level initialisers are counted, not the text nodes nested in the list.
    EXPECT_EQ(b->init_count, 2);
}

TEST_F(Globals, ValuesAreBuiltFromEveryNodeType) {
    Book* b = book_with("v.ryb", {});
    ox::StickySection keep;
    InitNode* nil = ox::init_node_new(ox::INIT_NIL);
    EXPECT_TRUE(ox::is_nil(ox::value_from_node(b, nil)));
    InitNode* i = int_node(-12);
    Value* vi = ox::value_from_node(b, i);
    EXPECT_EQ(ox::value_tag(vi), ox::TagInt);
    EXPECT_EQ(ox::to_int(vi), -12);
    InitNode* d = ox::init_node_new(ox::INIT_DOUBLE);
    d->d = 2.75;
    Value* vd = ox::value_from_node(b, d);
    EXPECT_EQ(ox::value_tag(vd), ox::TagDouble);
    EXPECT_EQ(ox::to_double(vd), 2.75);
    InitNode* s = ox::init_node_new(ox::INIT_STRING);
    s->str = ox::string_add(b, "constant text");
    Value* vs = ox::value_from_node(b, s);
    EXPECT_EQ(ox::value_tag(vs), ox::TagLiteral);
    // A string node yields a literal that points at the book's stored text itself, the same
    // pointer string_text returns.
    EXPECT_EQ(vs->lit, ox::string_text(b, s->str));  // refers to the book's text
    InitNode* t = text_node("own");
    Value* vt = ox::value_from_node(b, t);
    ox::init_node_free(t);  // the value does not depend on the node
    EXPECT_EQ(text_of(vt), "own");

    InitNode* fill = ox::init_node_new(ox::INIT_FILL);
    fill->count = 4;
    fill->element = int_node(9);
    // A fill node repeats its single element count times: count 4 with element 9 gives [9, 9, 9,
    // 9].
    Value* vf = ox::value_from_node(b, fill);
    ASSERT_EQ(ox::array_size(vf), 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ox::to_int(ox::array_get(vf, k)), 9);
    ox::array_get(vf, 0)->num = 1;  // each element is its own cell
    EXPECT_EQ(ox::to_int(ox::array_get(vf, 1)), 9);
    // A negative count gives an empty array rather than an error.
    fill->count = -3;
    EXPECT_EQ(ox::array_size(ox::value_from_node(b, fill)), 0);

    // {a: 1, b: "x"} : keyed elements, bound in order
    InitNode* list = ox::init_node_new(ox::INIT_LIST);
    list->count = 2;
    InitNode* ka = list->element = ox::init_node_new(ox::INIT_KEYED);
    ka->element = ox::init_node_new(ox::INIT_STRING);
    ka->element->str = ox::string_add(b, "a");
    ka->element->next = int_node(1);
    InitNode* kb = ka->next = ox::init_node_new(ox::INIT_KEYED);
    kb->element = ox::init_node_new(ox::INIT_STRING);
    kb->element->str = ox::string_add(b, "b");
    kb->element->next = ox::init_node_new(ox::INIT_STRING);
    kb->element->next->str = ox::string_add(b, "x");
    // Each keyed pair is stored under its key, matched without case as "A" shows, and also at its
    // position in order, so element 0 is the value of a.
    Value* vl = ox::value_from_node(b, list);
    ASSERT_EQ(ox::array_size(vl), 2);
    EXPECT_EQ(ox::to_int(ox::hash_get(vl, "A")), 1);
    EXPECT_EQ(text_of(ox::hash_get(vl, "b")), "x");
    EXPECT_EQ(ox::to_int(ox::array_get(vl, 0)), 1);

    // [5, [2 x 7]] : positional elements, nested
    InitNode* plain = ox::init_node_new(ox::INIT_LIST);
    plain->count = 2;
    plain->element = int_node(5);
    // The second element is itself a fill node, built into an inner array of two 7s.
    InitNode* inner = plain->element->next = ox::init_node_new(ox::INIT_FILL);
    inner->count = 2;
    inner->element = int_node(7);
    Value* vp = ox::value_from_node(b, plain);
    ASSERT_EQ(ox::array_size(vp), 2);
    EXPECT_EQ(ox::to_int(ox::array_get(vp, 0)), 5);
    EXPECT_EQ(ox::array_size(ox::array_get(vp, 1)), 2);
    EXPECT_EQ(ox::to_int(ox::array_get(ox::array_get(vp, 1), 1)), 7);

    // value_from_node leaves the nodes to the caller, so each top-level node is freed here; t is
    // absent because it was freed above.
    for (InitNode* n : {nil, i, d, s, fill, list, plain}) ox::init_node_free(n);
}

TEST_F(Globals, OldestInitialiserDecidesAndConstantsAreReadOnly) {
    Book* b = book_with("i.ryb", {"x", "k", "plain"});
    int32_t gx = ox::global_add(b, 0);
    int32_t gk = ox::global_add(b, 1);
    ox::global_add(b, 2);
    // Of two initialisers for x, the first one added decides, giving 1 rather than 2.
    ox::init_add(b, gx, int_node(1));
    ox::init_add(b, gx, int_node(2));  // newer
    InitNode* k = int_node(10);
    // InitConstBit in the node's type marks the global's value as constant, which is_const then
    // reports.
    k->type |= ox::InitConstBit;
    ox::init_add(b, gk, k);
    InitNode* stray = int_node(99);
    ox::init_add(b, 40, stray);  // a target beyond the globals is skipped
    // Builds the values from the initialisers and sets BookGlobalsInitialised; it still returns 0
    // with the out-of-range initialiser present.
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, b), 0);
    ox::collect_garbage(nullptr);  // the globals are roots of the registry
    EXPECT_EQ(ox::to_int(ox::global_lookup(registry_, b, 0)), 1);
    EXPECT_EQ(ox::to_int(ox::global_lookup(registry_, b, 1)), 10);
    EXPECT_TRUE(ox::is_const(ox::global_lookup(registry_, b, 1)));
    EXPECT_FALSE(ox::is_const(ox::global_lookup(registry_, b, 0)));
    EXPECT_TRUE(ox::is_nil(ox::global_lookup(registry_, b, 2)));  // no initialiser: nil
    EXPECT_TRUE(b->flags & ox::BookGlobalsInitialised);
    // a second call changes nothing
    Value* before = ox::global_lookup(registry_, b, 0);
    // With the flag set, the second call keeps the very same value cell for x.
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, b), 0);
    EXPECT_EQ(ox::global_lookup(registry_, b, 0), before);
}

TEST_F(Globals, LoadedBookInitialisesLikeTheCompiledOne) {
    Sample s = sample_book();
    // The loaded copy is initialised only after the source book is freed, so it cannot depend on
    // it.
    Book* loaded = adopt(load(image_of(s.book)));
    ox::book_free(s.book);
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, loaded), 0);
    ox::collect_garbage(nullptr);
    EXPECT_EQ(ox::to_int(ox::global_lookup(registry_, loaded, idx(loaded, "x"))), 42);
    Value* total = ox::global_lookup(registry_, loaded, idx(loaded, "total"));
    EXPECT_EQ(ox::to_double(total), 1.5);
    EXPECT_FALSE(ox::is_const(total));  // the constant mark is not part of images
    EXPECT_EQ(ox::array_size(ox::global_lookup(registry_, loaded, idx(loaded, "table"))), 3);
    // The text keeps its embedded quotes through the round trip.
    EXPECT_EQ(text_of(ox::global_lookup(registry_, loaded, idx(loaded, "report_title"))), "Quarterly \"final\"");
    // the system variable's book entry no longer names it
    EXPECT_EQ(loaded->globals.items[2].name, ox::GlobalRegistered);
    // Once registered as a system variable, the book's entry holds GlobalRegistered instead of the
    // name index, so a search by name with bit 31 finds nothing.
    EXPECT_EQ(ox::global_find(loaded, uint32_t(idx(loaded, "REPORT_TITLE")) | GlobalSysvarBit), -1);
}

// --- functions, parameters, locals ------------------------------------------------------

TEST_F(Globals, FunctionsParametersAndLocals) {
    Book* b = book_with("f.ryb", {"f", "g", "p", "q", "l"});
    // Takes the name index and the code offset; the record starts with error label 0, meaning
    // none.
    FunctionRecord* f = ox::function_add(b, 0, 10);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->owner, b);
    EXPECT_EQ(f->code, 10u);
    EXPECT_EQ(f->error_label, 0u);
    // A second function with the same name is refused with null and a log line naming it.
    EXPECT_EQ(ox::function_add(b, 0, 20), nullptr);
    EXPECT_TRUE(logged("GlobalManager: function already exist(f)\n"));
    EXPECT_EQ(ox::function_lookup(registry_, b, 0), f);
    FunctionRecord* g = ox::function_add(b, 1, 30);  // added after the lookup map was built
    EXPECT_EQ(ox::function_lookup(registry_, b, 1), g);

    // Parameters get positions 0, 1, ... in the order added; a repeated name is refused with -1
    // and logged.
    EXPECT_EQ(ox::param_add(f, 2), 0);
    EXPECT_EQ(ox::param_add(f, 3), 1);
    EXPECT_EQ(ox::param_add(f, 2), -1);
    EXPECT_TRUE(logged("GlobalManager: that argument name already in use in this function (p)\n"));
    EXPECT_EQ(ox::param_position(f, 3), 1);
    EXPECT_EQ(ox::param_position(f, 4), -1);
    // The names 100..139 take positions 2..41, so 139 is at 41 after the list has grown past 16
    // entries.
    for (int i = 0; i < 40; ++i) ox::param_add(f, 100 + i);  // grows past 16
    EXPECT_EQ(ox::param_position(f, 139), 41);

    // Book-level parameters go on the book's main record, and the first entry's value starts at
    // -1.
    EXPECT_EQ(ox::book_param_add(b, 2), 0);
    EXPECT_EQ(ox::book_param_add(b, 2), -1);
    EXPECT_TRUE(logged("GlobalManager : that argument name already in use\n"));
    EXPECT_EQ(b->main.params.items[0].value, -1);

    // Takes a name index and a slot; two locals may share a name.
    ox::local_add(f, 4, 1);
    ox::local_add(f, 2, 2);
    ox::local_add(f, 4, 3);  // a later local of the same name
    EXPECT_EQ(ox::local_slot(f, 4), 1);  // first match wins
    // Drops the most recent locals: removing 2 of (4,1), (2,2), (4,3) leaves only (4,1); dropping
    // more than remain empties the list.
    ox::locals_drop(f, 2);
    EXPECT_EQ(ox::local_slot(f, 2), -1);
    EXPECT_EQ(ox::local_slot(f, 4), 1);
    ox::locals_drop(f, 10);
    EXPECT_EQ(f->locals.count, 0);

    ox::set_error_label(f, 44);
    ox::set_error_label(b, 50);
    // Relocating by 6 shifts code offsets and set labels: f's code 10 becomes 16, its label 44
    // becomes 50, and main's 50 becomes 56, while g's 0 stays 0.
    ox::code_relocate(b, 6);
    EXPECT_EQ(f->code, 16u);
    EXPECT_EQ(f->error_label, 50u);
    EXPECT_EQ(g->error_label, 0u);  // "none" stays none
    EXPECT_EQ(b->main.error_label, 56u);
}

// --- libraries --------------------------------------------------------------------------------

TEST_F(Globals, RequiredLibrariesAndPrimitiveLookup) {
    Book* b = book_with("l.ryb", {});
    // The requested library gets entry 2, so entries 0 and 1 exist before any request; asking
    // again returns the same entry and stores the name only once.
    EXPECT_EQ(ox::library_require(b, "JSONLIB"), 2);
    EXPECT_EQ(ox::library_require(b, "JSONLIB"), 2);
    EXPECT_EQ(b->strings.count, 1);
    // The entry records the library's version and context -1 until initialisation binds it.
    EXPECT_EQ(b->libraries.items[2].version, 3);
    EXPECT_EQ(b->libraries.items[2].context, -1);
    // An unknown library is refused with -1 and adds neither a library entry nor a string.
    EXPECT_EQ(ox::library_require(b, "NOSUCHLIB"), -1);
    EXPECT_EQ(b->libraries.count, 3);
    EXPECT_EQ(b->strings.count, 1);  // nothing added for a missing library
    EXPECT_EQ(ox::library_require(b, "MATHLIB"), 3);

    struct Case {
        const char* name;
        int32_t library, function;
    };
    // Libraries are searched from entry 0 upward, so the first match wins; names match without
    // case, as SUBSTR shows, and a name found nowhere leaves both outputs at -1.
    const Case cases[] = {
        {"length", 0, 0}, {"SUBSTR", 1, 2}, {"print", 1, 0},  // the default library comes before JSONLIB
        {"to_json", 2, 0}, {"sqrt", 3, 0},  {"nothing", -1, -1},
    };
    for (const Case& c : cases) {
        int32_t lib = -1, fn = -1;
        // Kind 1 is passed for every case; the same sqrt is refused below with kind 2.
        int rc = ox::primitive_find(b, c.name, 1, &lib, &fn);
        EXPECT_EQ(rc, c.library < 0 ? -1 : 0) << c.name;
        EXPECT_EQ(lib, c.library) << c.name;
        EXPECT_EQ(fn, c.function) << c.name;
    }
    int32_t lib = -1, fn = -1;
    EXPECT_EQ(ox::primitive_find(b, "sqrt", 2, &lib, &fn), -1);  // kinds must share a bit
}

TEST_F(Globals, BindingLibrariesHappensOnceAndReportsFailures) {
    Book* b = book_with("bind.ryb", {});
    ox::library_require(b, "JSONLIB");
    // Initialisation binds each required library and stores the bound context in its entry; the
    // fixture counts the bind calls.
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, b), 0);
    EXPECT_EQ(b->libraries.items[2].context, 2);
    EXPECT_EQ(installed.bind_calls, 1);
    // A second initialisation does not bind again, so the count stays 1.
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, b), 0);
    EXPECT_EQ(installed.bind_calls, 1);

    Book* broken = book_with("broken.ryb", {});
    ox::library_require(broken, "MATHLIB");
    // When binding fails, initialisation returns -1, logs the library's name and leaves
    // BookLibrariesBound clear, so the later calls try again.
    installed.bind_fails = true;
    EXPECT_EQ(ox::book_init_resources(registry_, nullptr, broken), -1);
    EXPECT_TRUE(logged("GlobalManager : Setting up library \"MATHLIB\" failed.\n"));
    EXPECT_FALSE(broken->flags & ox::BookLibrariesBound);

    broken->libraries.items[2].library = nullptr;  // e.g. listed from an image only
    EXPECT_EQ(ox::book_init_resources(registry_, nullptr, broken), -1);
    EXPECT_TRUE(logged("GlobalManager : Required primitive library \"MATHLIB\" has not been loaded.\n"));
    // An entry whose name index is not a stored string is reported with the text (null).
    broken->libraries.items[2].name = 77;
    EXPECT_EQ(ox::book_init_resources(registry_, nullptr, broken), -1);
    EXPECT_TRUE(logged("GlobalManager : Required primitive library \"(null)\" has not been loaded.\n"));
}

// --- run-time resolution ------------------------------------------------------------------------

TEST_F(Globals, FunctionsClimbTheWholeChainGlobalsOneLevel) {
    // grand <- parent <- child: each includes the one before; names are at
    // different positions in each book, so lookups must translate them
    Book* grand = book_with("grand.ryb", {"top", "helper", "g_top"});
    Book* parent = book_with("parent.ryb", {"g_mid", "top", "helper", "g_top"});
    Book* child = book_with("child.ryb", {"helper", "g_top", "g_mid", "unknown"});
    // Each including pointer names the book one level up the chain.
    parent->including = grand;
    child->including = parent;
    // helper and g_top live only in grand, and g_mid only in parent.
    FunctionRecord* helper = ox::function_add(grand, idx(grand, "helper"), 5);
    ox::global_add(grand, uint32_t(idx(grand, "g_top")));
    ox::global_add(parent, uint32_t(idx(parent, "g_mid")));
    // Each book is initialised so that its globals have values before the lookups.
    for (Book* b : {grand, parent, child}) ASSERT_EQ(ox::book_init_resources(registry_, nullptr, b), 0);

    // helper is at index 0 in child but index 1 in grand, yet the lookup two levels up finds
    // grand's record.
    EXPECT_EQ(ox::function_lookup(registry_, child, idx(child, "helper")), helper);
    EXPECT_NE(ox::global_lookup(registry_, child, idx(child, "g_mid")), nullptr);
    // A global one level up resolves to the very value cell held for parent.
    EXPECT_EQ(ox::global_lookup(registry_, child, idx(child, "g_mid")),
              ox::global_lookup(registry_, parent, idx(parent, "g_mid")));
    EXPECT_EQ(ox::global_lookup(registry_, child, idx(child, "g_top")), nullptr);  // two levels up
    // g_top is still reachable from parent, which is one level below grand.
    EXPECT_NE(ox::global_lookup(registry_, parent, idx(parent, "g_top")), nullptr);

    // The log for a missing external name carries parent's id.
    EXPECT_EQ(ox::function_lookup(registry_, child, idx(child, "unknown")), nullptr);
    EXPECT_TRUE(logged("specified external symbol not found(unknown) in book ID:" + std::to_string(parent->id)));
    // An index past child's own names fails differently, logged as a local symbol with child's id.
    EXPECT_EQ(ox::function_lookup(registry_, child, 99), nullptr);
    EXPECT_TRUE(logged("specified local symbol not found(" + std::to_string(child->id) + ")"));
}

TEST_F(Globals, IncludeCycleDoesNotHang) {
    Book* a = book_with("a.ryb", {"f"});
    Book* b = book_with("b.ryb", {"f"});
    // The two books include each other, and both lookups of a name neither defines must still end,
    // returning null.
    a->including = b;
    b->including = a;
    ox::set_trace_level(0);
    EXPECT_EQ(ox::function_lookup(registry_, a, 0), nullptr);
    EXPECT_EQ(ox::global_lookup(registry_, a, 0), nullptr);
}

TEST_F(Globals, LocalNameComesBeforeTheGlobal) {
    Book* b = book_with("lg.ryb", {"v", "f"});
    ox::global_add(b, 0);
    FunctionRecord* f = ox::function_add(b, 1, 5);
    // Name 0 (v) gets slot 2 in f, so v is both a global of the book and a local of f.
    ox::local_add(f, 0, 2);
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, b), 0);
    // PUSH_NAME asks the function first, PUSH_GLOBAL the globals only
    EXPECT_EQ(ox::local_lookup(b, f, 0, false), 2);
    EXPECT_NE(ox::global_lookup(registry_, b, 0), nullptr);

    // a nested run of an included book looks names up in the including book
    Book* inc = book_with("inc.ryb", {"other", "v"});
    inc->including = b;
    // With true, the name is taken from inc's table and looked up through the including book b, so
    // v at index 1 in inc still finds slot 2, while other, unknown to f, gives -1.
    EXPECT_EQ(ox::local_lookup(inc, f, idx(inc, "v"), true), 2);
    EXPECT_EQ(ox::local_lookup(inc, f, idx(inc, "other"), true), -1);
}

TEST_F(Globals, ExternalSymbolsAreFoundByBookId) {
    Book* main = book_with("main.ryb", {"shared", "fn"});
    Book* ext = book_with("ext.ryb", {"fn", "shared"});
    ox::global_add(ext, uint32_t(idx(ext, "shared")));
    FunctionRecord* fn = ox::function_add(ext, idx(ext, "fn"), 5);
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, ext), 0);
    Book* found = nullptr;
    // Finds the book by id, returns it through found and translates main's name index into ext's,
    // which then works with ext's lookups.
    int32_t there = ox::extern_symbol(registry_, main, ext->id, &found, idx(main, "fn"));
    EXPECT_EQ(found, ext);
    EXPECT_EQ(ox::function_lookup(registry_, found, there), fn);
    there = ox::extern_symbol(registry_, main, ext->id, &found, idx(main, "shared"));
    // A null registry is passed here, and the plain global is still found.
    EXPECT_NE(ox::global_lookup(nullptr, found, there), nullptr);

    // An unknown book id gives -1, sets found to null and logs the id.
    EXPECT_EQ(ox::extern_symbol(registry_, main, 999, &found, 0), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(logged("specified external file not found(999)"));
}

TEST_F(Globals, SystemVariablesKeepTheFirstBooksValueUnlessUnset) {
    auto declare = [&](const char* book_name, InitNode* init) {
        Book* b = book_with(book_name, {"pad", "TITLE"});
        // The name is given in lower case and still matches "TITLE"; bit 31 declares the global as
        // a system variable.
        int32_t g = ox::global_add(b, uint32_t(idx(b, "title")) | GlobalSysvarBit);
        if (init) ox::init_add(b, g, init);
        // Each book is initialised as it is declared, so first registers the system variable
        // before second.
        EXPECT_EQ(ox::book_init_resources(registry_, nullptr, b), 0);
        return b;
    };
    Book* first = declare("first.ryb", text_node("first"));
    Book* second = declare("second.ryb", text_node("second"));
    ox::collect_garbage(nullptr);
    // Both books declared TITLE, yet the registry holds one system variable, still with first's
    // value, and both books' lookups return the same cell.
    ASSERT_EQ(registry_->sysvars.count, 1);
    EXPECT_EQ(text_of(ox::global_lookup(registry_, second, idx(second, "title"))), "first");
    EXPECT_EQ(ox::global_lookup(registry_, first, 1), ox::global_lookup(registry_, second, 1));
    // an external book never reaches a system variable
    EXPECT_EQ(ox::global_lookup(nullptr, second, idx(second, "title")), nullptr);

    // an unset (nil) value is replaced by the next book's
    Book* empty = book_with("e.ryb", {"COUNTER"});
    // COUNTER is declared without an initialiser, so its system variable starts nil.
    ox::global_add(empty, 0 | GlobalSysvarBit);
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, empty), 0);
    Book* later = book_with("l.ryb", {"counter"});
    // later brings 5 for the same name, which takes the place of the nil value.
    ox::init_add(later, ox::global_add(later, 0 | GlobalSysvarBit), int_node(5));
    ASSERT_EQ(ox::book_init_resources(registry_, nullptr, later), 0);
    EXPECT_EQ(ox::to_int(ox::global_lookup(registry_, empty, 0)), 5);
    // sysvar_lookup searches the registry by text, without case.
    EXPECT_NE(ox::sysvar_lookup(registry_, "Counter"), nullptr);
}

TEST_F(Globals, DeclareMakesSureAVariableExists) {
    Book* b = book_with("d.ryb", {"a", "S"});
    // Adds the global if absent and gives it a nil value at once, without book_init_resources.
    int32_t pos = ox::global_declare(registry_, b, 0);
    ASSERT_GE(pos, 0);
    Value* v = ox::global_lookup(registry_, b, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(ox::is_nil(v));
    ox::set_int(v, 3);
    EXPECT_EQ(ox::global_declare(registry_, b, 0), pos);  // an existing one keeps its value
    EXPECT_EQ(ox::to_int(ox::global_lookup(registry_, b, 0)), 3);

    // bit 31: a system variable at once, visible to every book
    ox::global_declare(registry_, b, 1 | GlobalSysvarBit);
    // other declares nothing, yet it reaches the system variable S through its own name s at index
    // 0.
    Book* other = book_with("o.ryb", {"s"});
    EXPECT_NE(ox::global_lookup(registry_, other, 0), nullptr);
    // by text, as the primitives do
    ASSERT_GE(ox::global_declare_text(registry_, b, "fresh", false), 0);
    // global_declare_text also enters the text as a name, so it can then be found in any case.
    EXPECT_NE(ox::global_lookup(registry_, b, idx(b, "FRESH")), nullptr);
    ox::collect_garbage(nullptr);
    // After collection the declared global still holds 3, so declared values stay reachable.
    EXPECT_EQ(ox::to_int(ox::global_lookup(registry_, b, 0)), 3);
    EXPECT_EQ(ox::global_declare(registry_, b, 77), -1);  // no such name
}

}  // namespace
