// json_convert.cpp - parse tree to values, values to JSON text.
#include "json_convert.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oxjson {

namespace {

// --- tree to values --------------------------------------------------------------

inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Member names compare as the interpreter's key index compares them: ASCII
// letters without regard to case, every other byte exactly.
struct CaselessHash {
    size_t operator()(std::string_view s) const {
        size_t h = 1469598103934665603ull;
        for (unsigned char c : s) h = (h ^ fold(c)) * 1099511628211ull;
        return h;
    }
};
struct CaselessEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
        return true;
    }
};

// Small objects are searched linearly; larger ones through a table.
constexpr uint32_t kLinearKeys = 12;

// Fills containers child by child in document order. It recurses once per
// level, which the reader has limited to kMaxDepth.
class Builder {
public:
    Builder(const ValueOps* ops, const Document& doc) : ops_(ops), doc_(doc) {}
    bool fill(const Node& node, Value* v);

private:
    const ValueOps* ops_;
    const Document& doc_;
    std::vector<const char*> keys_;  // scratch: the distinct member names of one object

    bool fill_array(const Node& node, Value* v);
    bool fill_object(const Node& node, Value* v);
    bool set_member(const Node& child, Value* element);
    std::string_view key_of(const Node& n) const { return {doc_.text_at(n.key), n.key_len}; }
};

bool Builder::fill(const Node& node, Value* v) {
    return node.type == NodeType::Array ? fill_array(node, v) : fill_object(node, v);
}

bool Builder::set_member(const Node& child, Value* element) {
    if (!element) return false;
    switch (child.type) {
    case NodeType::Array:
    case NodeType::Object:
        // A repeated name may already have made this element a container;
        // the new container must not inherit its elements or keys.
        if (ops_->array_size(element) >= 0) ops_->set_int(element, 0);
        return fill(child, element);
    case NodeType::Integer: return ops_->set_int(element, child.integer) == 0;
    case NodeType::Float: return ops_->set_double(element, child.real) == 0;
    case NodeType::True: return ops_->set_int(element, 1) == 0;
    case NodeType::False: return ops_->set_int(element, 0) == 0;
    case NodeType::Null: return ops_->set_string(element, "") == 0;
    case NodeType::String: return ops_->set_string(element, doc_.text_at(child.text.offset)) == 0;
    }
    return false;
}

bool Builder::fill_array(const Node& node, Value* v) {
    if (node.count > uint32_t(INT32_MAX) || !ops_->make_array(v, int(node.count))) return false;
    bool ok = true;
    int i = 0;
    for (uint32_t c = node.first; c != kNoNode; c = doc_.nodes[c].next)
        ok = set_member(doc_.nodes[c], ops_->array_get(v, i++)) && ok;
    return ok;
}

bool Builder::fill_object(const Node& node, Value* v) {
    if (node.count > uint32_t(INT32_MAX)) return false;
    // Positions are worked out first: the scratch lists are reused by the
    // nested objects filled below.
    std::vector<uint32_t> positions;
    positions.reserve(node.count);
    keys_.clear();
    if (node.count <= kLinearKeys) {
        for (uint32_t c = node.first; c != kNoNode; c = doc_.nodes[c].next) {
            std::string_view key = key_of(doc_.nodes[c]);
            uint32_t p = 0;
            while (p < keys_.size() && !CaselessEqual()(key, keys_[p])) ++p;
            if (p == keys_.size()) keys_.push_back(key.data());
            positions.push_back(p);
        }
    } else {
        std::unordered_map<std::string_view, uint32_t, CaselessHash, CaselessEqual> seen(node.count);
        for (uint32_t c = node.first; c != kNoNode; c = doc_.nodes[c].next) {
            std::string_view key = key_of(doc_.nodes[c]);
            auto [it, fresh] = seen.emplace(key, uint32_t(keys_.size()));
            if (fresh) keys_.push_back(key.data());
            positions.push_back(it->second);
        }
    }
    if (ops_->make_hash(v, keys_.data(), int(keys_.size())) != 0) return false;
    bool ok = true;
    size_t i = 0;
    for (uint32_t c = node.first; c != kNoNode; c = doc_.nodes[c].next)
        ok = set_member(doc_.nodes[c], ops_->array_get(v, int(positions[i++]))) && ok;
    return ok;
}

// --- values to text -------------------------------------------------------------------

// Bytes written as escapes: the JSON specials and every control byte (those
// without a short form as \u00XX, so that the text reads back).
struct EscapeTable {
    bool escape[256];
    constexpr EscapeTable() : escape() {
        for (int c = 0; c < 0x20; ++c) escape[c] = true;
        for (unsigned char c : {'"', '\\', '/'}) escape[c] = true;
    }
};
constexpr EscapeTable kEscape;

void append_escaped(std::string& out, const char* text, size_t len) {
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t run = 0;  // start of the run of bytes copied as they are
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = p[i];
        if (!kEscape.escape[c]) continue;
        out.append(text + run, i - run);
        run = i + 1;
        out.push_back('\\');
        switch (c) {
        case '\b': out.push_back('b'); break;
        case '\t': out.push_back('t'); break;
        case '\n': out.push_back('n'); break;
        case '\f': out.push_back('f'); break;
        case '\r': out.push_back('r'); break;
        case '"':
        case '/':
        case '\\': out.push_back(char(c)); break;
        default:
            out.append("u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            break;
        }
    }
    out.append(text + run, len - run);
}

class Writer {
public:
    Writer(const ValueOps* ops, std::string& out) : ops_(ops), out_(out) {}
    bool write(Value* root);

private:
    struct Frame {
        Value* container;
        std::vector<const char*> keys;  // by position; empty for plain arrays
        int count;                      // elements (arrays) or key slots (hashes)
        int next = 0;                   // next position to look at
        int written = 0;                // members written so far
        uint32_t depth;
    };
    const ValueOps* ops_;
    std::string& out_;
    std::vector<Frame> stack_;

    void line(uint32_t depth) {
        out_.push_back('\n');
        out_.append(depth, '\t');
    }
    void scalar(Value* v);
    void open(Value* v, uint32_t depth);
    void close(const Frame& f) {
        line(f.depth);
        out_.push_back(f.keys.empty() ? ']' : '}');
    }
    void value(Value* v, uint32_t depth) {
        if (v && ops_->array_size(v) >= 0) open(v, depth);
        else scalar(v);
    }
};

void Writer::scalar(Value* v) {
    char* text = v ? ops_->to_new_string(v) : nullptr;
    out_.push_back('"');
    if (text) append_escaped(out_, text, std::strlen(text));
    out_.push_back('"');
    ops_->free_text(text);
}

void Writer::open(Value* v, uint32_t depth) {
    Frame f{v, {}, 0, 0, 0, depth};
    int keys = ops_->hash_keys(v, nullptr);
    line(depth);
    if (keys >= 1) {
        f.keys.assign(size_t(keys), nullptr);
        ops_->hash_keys(v, f.keys.data());
        f.count = keys;
        out_.push_back('{');
    } else {
        f.count = ops_->array_size(v);
        out_.push_back('[');
        line(depth);
    }
    stack_.push_back(std::move(f));
}

bool Writer::write(Value* root) {
    value(root, 0);
    while (!stack_.empty()) {
        if (out_.size() > kMaxText) return false;
        Frame& f = stack_.back();
        bool keyed = !f.keys.empty();
        while (keyed && f.next < f.count && !f.keys[size_t(f.next)]) ++f.next;  // positions without a key
        if (f.next >= f.count) {
            close(f);
            stack_.pop_back();
            continue;
        }
        int pos = f.next++;
        if (f.written++ > 0) {
            line(f.depth);
            out_.push_back(',');
        }
        if (keyed) {
            const char* key = f.keys[size_t(pos)];
            out_.push_back('"');
            append_escaped(out_, key, std::strlen(key));
            out_.append("\":");
        }
        uint32_t depth = f.depth + 1;
        value(ops_->array_get(f.container, pos), depth);  // may grow stack_: f is not used after
    }
    return out_.size() <= kMaxText;
}

}  // namespace

bool build_value(const ValueOps* ops, const Document& doc, Value* v) {
    if (doc.nodes.empty() || !v) return false;
    try {
        Builder builder(ops, doc);
        return builder.fill(doc.nodes[0], v);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool write_value(const ValueOps* ops, Value* v, std::string& out) {
    try {
        Writer writer(ops, out);
        return writer.write(v);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace oxjson
