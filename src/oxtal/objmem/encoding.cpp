// encoding.cpp - the value text encoding of transferred values (service
// arguments, links written by programs, the host table of libraries).
//
// 0x03 opens a container and 0x04 closes it; 0x05 introduces a key, 0x06 a
// scalar. A keyed container lists "0x05 key element" per key position, a
// positional one its elements in order; an element that is a scalar (or an
// empty array) is 0x06 followed by its text, a non-empty container is
// written in place. Both directions keep the pending containers on explicit
// stacks, so nesting depth is bounded by memory only.
#include <algorithm>
#include <cstring>

#include "objmem/alloc.h"
#include "objmem/array.h"
#include "objmem/valueops.h"
#include "objmem/workstack.h"

namespace ox {

enum : unsigned char { kOpen = 0x03, kClose = 0x04, kKey = 0x05, kScalar = 0x06 };

static inline bool is_control(unsigned char c) { return c >= kOpen && c <= kScalar; }

// ---------------------------------------------------------------------------
// Writing.

namespace {

class TextBuffer {
public:
    ~TextBuffer() { xfree(data_); }
    void put(char c) { append(&c, 1); }
    void append(const char* s, size_t n) {
        if (len_ + n + 1 > cap_) {
            size_t cap = cap_ ? cap_ * 2 : 256;
            while (cap < len_ + n + 1) cap *= 2;
            data_ = static_cast<char*>(xrealloc(data_, cap));
            cap_ = cap;
        }
        std::memcpy(data_ + len_, s, n);
        len_ += n;
    }
    // Hands the terminated text to the caller.
    char* release() {
        if (!data_) append("", 0);
        data_[len_] = '\0';
        char* out = data_;
        data_ = nullptr;
        len_ = cap_ = 0;
        return out;
    }

private:
    char* data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

struct WriteFrame {
    const Value* array;
    KeyNode** keys;  // keyed containers: the bound keys by position, else null
    int count;       // entries to write
    int next;
};

}  // namespace

// How v is written: the number of its keys when it has any, else its element
// count (-1 for a scalar or null). Sets *keyed accordingly.
static int encoding_count(const Value* v, bool* keyed) {
    *keyed = false;
    if (!v || value_tag(v) != TagArray) return -1;
    int keys = hash_keys(v, nullptr);
    if (keys >= 1) {
        *keyed = true;
        return keys;
    }
    return v->arr->count;
}

// The keys of a keyed container in the order of the positions they name.
// Every bound key is listed, also one whose position lies beyond the number
// of keys (make_hash skips positions without a key), so none is lost.
static KeyNode** keys_by_position(const Value* v, int* count) {
    const KeyIndex* index = v->arr->index;
    auto** nodes = static_cast<KeyNode**>(xmalloc(size_t(index->nodeCount) * sizeof(KeyNode*)));
    int n = 0;
    for (int b = 0; b < index->bucketCount; ++b)
        for (KeyNode* node = index->buckets[b]; node; node = node->next)
            if (node->value >= 0) nodes[n++] = node;
    std::stable_sort(nodes, nodes + n, [](const KeyNode* x, const KeyNode* y) { return x->value < y->value; });
    *count = n;
    return nodes;
}

static void write_text(TextBuffer& out, const Value* v) {
    if (!v) return;
    uint32_t tag = value_tag(v);
    if (is_number_tag(tag)) {
        char num[kNumberTextMax];
        out.append(num, size_t(format_number(v->num, tag == TagInt, num)));
    } else if (size_t len = 0; const char* s = string_chars(v, &len)) {
        out.append(s, len);
    }
}

// Writes v, or opens its container and pushes a frame for its elements.
static void write_value(TextBuffer& out, const Value* v, bool as_element, WorkStack<WriteFrame>& frames) {
    bool keyed = false;
    int n = encoding_count(v, &keyed);
    if (n < 1) {
        if (as_element) out.put(char(kScalar));
        write_text(out, v);
        return;
    }
    out.put(char(kOpen));
    KeyNode** keys = keyed ? keys_by_position(v, &n) : nullptr;
    frames.push({v, keys, n, 0});
}

char* serialize(Value* v, const ValueOps*) {
    TextBuffer out;
    if (!v) {
        object_assertion();
        return out.release();
    }
    WorkStack<WriteFrame> frames;
    write_value(out, v, false, frames);
    while (!frames.empty()) {
        WriteFrame& f = frames.top();
        if (f.next == f.count) {
            out.put(char(kClose));
            xfree(f.keys);
            frames.pop();
            continue;
        }
        int entry = f.next++;
        const Value* array = f.array;
        int pos = entry;
        if (f.keys) {
            const KeyNode* node = f.keys[entry];
            pos = int(node->value);
            out.put(char(kKey));
            out.append(node->key, std::strlen(node->key));
        }
        // A key past a shrunk array names no element: an empty scalar.
        write_value(out, array_get(array, pos), true, frames);  // may move f
    }
    return out.release();
}

void free_serialized(char* text) { xfree(text); }

// ---------------------------------------------------------------------------
// Reading.

namespace {

struct ReadFrame {
    Value* array;
    bool keyed;
    int next;  // next position (positional containers)
};

}  // namespace

using Cursor = const unsigned char*;

// Reads the value at the cursor into dest, replacing dest's payload; answers
// false (dest untouched) when there is no value there. A container is made
// and its frame pushed; its elements are read by the caller's loop.
static bool read_value(Cursor& p, Value* dest, WorkStack<ReadFrame>& frames) {
    switch (*p) {
    case '\0':
        set_string(dest, "");  // the end of the text reads as the empty text
        return true;
    case kClose:
    case kKey:
        return false;
    case kOpen:
        release_payload(dest);
        make_array(dest, 1);
        ++p;
        frames.push({dest, *p == kKey, 0});
        return true;
    case kScalar:
        ++p;
        if (is_control(*p)) return false;
        break;
    default:
        break;
    }
    Cursor start = p;
    while (*p && !is_control(*p)) ++p;
    release_payload(dest);
    set_text_n(dest, reinterpret_cast<const char*>(start), size_t(p - start));
    return true;
}

// One step of a keyed container: "0x05 key" and the key's value. Answers
// false when the container ends here.
static bool read_keyed_entry(Cursor& p, Value* array, WorkStack<ReadFrame>& frames) {
    if (*p != kKey) {
        if (*p == kClose) ++p;
        return false;
    }
    // The key runs up to the byte that introduces its value, so a key may
    // itself hold the close and key bytes and still come back whole.
    Cursor start = ++p;
    while (*p && *p != kScalar && *p != kOpen) ++p;
    size_t len = size_t(p - start);
    if (len == 0) return false;  // an empty key ends the container
    Value* element = hash_get_n(array, reinterpret_cast<const char*>(start), len);
    if (*p == kOpen || *p == kScalar) {
        // A key the array refuses still has its value read, into a cell
        // nobody keeps.
        read_value(p, element ? element : new_value(), frames);
    }
    return true;
}

// One step of a positional container: the next element. Answers false when
// the container ends here.
static bool read_positional_entry(Cursor& p, ReadFrame& frame, WorkStack<ReadFrame>& frames) {
    if (*p == '\0') return false;
    if (*p == kClose) {
        ++p;
        return false;
    }
    Value* array = frame.array;
    int pos = frame.next++;
    if (pos >= array_size(array)) resize(array, pos + 1, 1);
    Value* element = array_get(array, pos);
    if (*p == kKey) {
        ++p;  // a stray key byte: this element has no value
        return true;
    }
    read_value(p, element, frames);
    return true;
}

Value* deserialize(const char* text, const ValueOps*) {
    if (!text) {
        object_assertion();
        return nullptr;
    }
    StickySection section;
    Cursor p = reinterpret_cast<Cursor>(text);
    WorkStack<ReadFrame> frames;
    Value* result = new_value();
    if (!read_value(p, result, frames)) return nullptr;
    while (!frames.empty()) {
        ReadFrame& f = frames.top();
        bool more = f.keyed ? read_keyed_entry(p, f.array, frames) : read_positional_entry(p, f, frames);
        if (!more) frames.pop();
    }
    return result;
}

}  // namespace ox
