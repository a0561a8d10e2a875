// json_parse.h - the JSON reader of the json library: a push-down state
// machine fed byte by byte that records every value in a flat parse tree.
//
// The reader knows nothing of interpreter values; json_build.h turns the
// tree into arrays and hashes. It never recurses, so hostile nesting cannot
// exhaust the native stack, and containers nest at most kMaxDepth deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxjson {

// Results of parse(); the numbers are the status codes the library reports.
enum ParseStatus : int {
    ParseOk = 0,
    ParseBadByte = 1,     // a byte the grammar does not allow at its place
    ParseTruncated = 2,   // the text ended before the outermost container closed
    ParseEmpty = 3,       // only blanks or comments
};

// Containers may nest this deep; opening one more is rejected.
constexpr int kMaxDepth = 19;

enum class NodeType : uint8_t { Array, Object, Integer, Float, Null, True, False, String };

constexpr uint32_t kNoNode = UINT32_MAX;
constexpr uint32_t kNoKey = UINT32_MAX;

// The longest text the reader takes (the interpreter measures texts in
// int); a longer one is refused at its limit as a byte out of place.
constexpr size_t kMaxInput = 0x7FFFFFFF;

// One JSON value, 32 bytes. Texts (keys and strings) live NUL-terminated in
// the document's text arena and are addressed by offset, so the arena may
// grow while parsing; texts are limited to kMaxInput bytes, so 32-bit
// offsets suffice.
struct Node {
    NodeType type = NodeType::Null;
    uint8_t level = 0;          // nesting level: 0 for the root container
    uint32_t first = kNoNode;   // first child (containers)
    uint32_t next = kNoNode;    // next sibling in document order
    uint32_t count = 0;         // number of children (containers)
    uint32_t key = kNoKey;      // arena offset of the member name (members of objects)
    uint32_t key_len = 0;
    union {
        int32_t integer;
        double real;
        struct {
            uint32_t offset;
            uint32_t length;
        } text;
    };
    Node() : text{0, 0} {}
};
static_assert(sizeof(Node) == 32, "parse tree nodes stay 32 bytes");

struct Document {
    std::vector<Node> nodes;  // nodes[0] is the root once a container opened
    std::string arena;        // key and string texts, each followed by a NUL

    const char* text_at(uint32_t offset) const { return arena.data() + offset; }
    void clear() {
        nodes.clear();
        arena.clear();
    }
};

// Parses len bytes of text into doc (cleared first). On failure doc holds
// whatever was read before the failure and must not be converted.
ParseStatus parse(const char* text, size_t len, Document& doc);

}  // namespace oxjson
