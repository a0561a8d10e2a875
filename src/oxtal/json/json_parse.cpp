// json_parse.cpp - the JSON reader: one state per place in the grammar,
// fed one byte at a time, rejecting at the first byte that cannot follow.
//
// Accepted text: one object or array with optional blanks (space, tab, line
// feed, carriage return) and /* block comments */ around tokens. Other bytes
// below 0x20 are refused everywhere; bytes from 0x80 up only inside strings,
// where they are copied unchanged. Strings may hold raw tabs and line breaks.
#include "json_parse.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace oxjson {

namespace {

enum class State : uint8_t {
    Begin,         // before the root container
    Value,         // a value must follow (after ":" or after "," in an array)
    ValueOrClose,  // just after "["
    KeyOrClose,    // just after "{"
    Key,           // after "," in an object
    Colon,         // after a member name
    Next,          // after a value inside a container: "," or the closing bracket
    End,           // the root container is closed
    Str,           // inside a string
    StrEscape,     // after a backslash
    StrHex,        // inside the four digits of \u
    LowBackslash,  // after a high surrogate: "\" must follow
    LowU,          // ... then "u"
    Literal,       // inside true, false or null
    NumMinus,      // after "-"
    NumZero,       // after a leading 0
    NumInt,        // integral digits
    NumDot,        // after "."
    NumFrac,       // fraction digits
    NumExp,        // after "e"
    NumExpSign,    // after the exponent's sign
    NumExpDigits,  // exponent digits
    CommentOpen,   // after "/": "*" must follow
    Comment,       // inside a comment
    CommentStar,   // after "*" inside a comment
};

// Byte classes for the fast loops.
enum : uint8_t { ClsOther = 0, ClsBlank = 1, ClsControl = 2, ClsHigh = 4, ClsStrStop = 8 };

struct ClassTable {
    uint8_t cls[256];
    constexpr ClassTable() : cls() {
        for (int c = 0; c < 0x20; ++c) cls[c] = ClsControl | ClsStrStop;
        for (unsigned char c : {' ', '\t', '\n', '\r'}) cls[c] = ClsBlank;  // blanks may stand inside strings too
        cls[unsigned('"')] = ClsStrStop;
        cls[unsigned('\\')] = ClsStrStop;
        for (int c = 0x80; c < 0x100; ++c) cls[c] = ClsHigh;
    }
};
constexpr ClassTable kClass;

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// strtod in the "C" locale: the reader's decimal point is always ".".
double c_locale_strtod(const std::string& text) {
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return c_locale ? strtod_l(text.c_str(), nullptr, c_locale) : std::strtod(text.c_str(), nullptr);
}

// A number with fraction or exponent. Out of the double range it becomes
// an infinity or zero, as the C library's conversion gives.
double to_real(const char* first, const char* last) {
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc() && r.ptr == last) return d;
    return c_locale_strtod(std::string(first, last));
}

class Parser {
public:
    Parser(const char* text, size_t len, Document& doc)
        : p_(reinterpret_cast<const unsigned char*>(text)), len_(len), doc_(doc) {}
    ParseStatus run();

private:
    struct Open {
        uint32_t node;
        uint32_t last;  // last child so far
        bool object;
    };

    const unsigned char* p_;
    size_t len_;
    Document& doc_;

    State state_ = State::Begin;
    State comment_return_ = State::Begin;
    Open stack_[kMaxDepth];
    int depth_ = 0;

    bool string_is_key_ = false;
    uint32_t string_start_ = 0;  // arena offset of the string being read
    uint32_t pending_key_ = kNoKey;
    uint32_t pending_key_len_ = 0;
    uint32_t hex_ = 0;
    int hex_digits_ = 0;
    uint32_t high_surrogate_ = 0;  // non-zero while a low surrogate must follow
    const char* literal_ = nullptr;  // the rest of the literal being read
    NodeType literal_type_ = NodeType::Null;
    size_t number_start_ = 0;

    bool structural(unsigned char c, size_t i);
    bool start_value(unsigned char c, size_t i);
    bool open_container(bool object);
    bool close_container(bool object);
    bool escape(unsigned char c);
    bool hex_digit(unsigned char c);
    bool number_byte(unsigned char c);
    void end_number(size_t end);
    void end_string();
    uint32_t add_node(NodeType type);
    void after_value() { state_ = depth_ == 0 ? State::End : State::Next; }
};

// Appends a node for the next value, linked under the open container (if
// any) and given the pending member name when that container is an object.
uint32_t Parser::add_node(NodeType type) {
    uint32_t n = uint32_t(doc_.nodes.size());
    doc_.nodes.emplace_back();
    Node& node = doc_.nodes.back();
    node.type = type;
    node.level = uint8_t(depth_);
    if (depth_ > 0) {
        Open& parent = stack_[depth_ - 1];
        if (parent.object) {
            node.key = pending_key_;
            node.key_len = pending_key_len_;
        }
        if (parent.last == kNoNode) doc_.nodes[parent.node].first = n;
        else doc_.nodes[parent.last].next = n;
        parent.last = n;
        ++doc_.nodes[parent.node].count;
    }
    return n;
}

bool Parser::open_container(bool object) {
    if (depth_ == kMaxDepth) return false;
    uint32_t n = add_node(object ? NodeType::Object : NodeType::Array);
    stack_[depth_++] = Open{n, kNoNode, object};
    state_ = object ? State::KeyOrClose : State::ValueOrClose;
    return true;
}

bool Parser::close_container(bool object) {
    if (depth_ == 0 || stack_[depth_ - 1].object != object) return false;
    --depth_;
    after_value();
    return true;
}

// The first byte of a value (blanks and comments already handled).
bool Parser::start_value(unsigned char c, size_t i) {
    switch (c) {
    case '[': return open_container(false);
    case '{': return open_container(true);
    case '"':
        string_is_key_ = false;
        string_start_ = uint32_t(doc_.arena.size());
        state_ = State::Str;
        return true;
    case 't': literal_ = "rue", literal_type_ = NodeType::True; break;
    case 'f': literal_ = "alse", literal_type_ = NodeType::False; break;
    case 'n': literal_ = "ull", literal_type_ = NodeType::Null; break;
    case '-':
        number_start_ = i;
        state_ = State::NumMinus;
        return true;
    default:
        if (!is_digit(c)) return false;
        number_start_ = i;
        state_ = c == '0' ? State::NumZero : State::NumInt;
        return true;
    }
    state_ = State::Literal;
    return true;
}

// The states between tokens.
bool Parser::structural(unsigned char c, size_t i) {
    if (c == '/') {
        comment_return_ = state_;
        state_ = State::CommentOpen;
        return true;
    }
    switch (state_) {
    case State::Begin:
        if (c == '[' || c == '{') return open_container(c == '{');
        return false;
    case State::Value:
        return start_value(c, i);
    case State::ValueOrClose:
        if (c == ']') return close_container(false);
        return start_value(c, i);
    case State::KeyOrClose:
        if (c == '}') return close_container(true);
        [[fallthrough]];
    case State::Key:
        if (c != '"') return false;
        string_is_key_ = true;
        string_start_ = uint32_t(doc_.arena.size());
        state_ = State::Str;
        return true;
    case State::Colon:
        if (c != ':') return false;
        state_ = State::Value;
        return true;
    case State::Next:
        if (c == ',') {
            state_ = stack_[depth_ - 1].object ? State::Key : State::Value;
            return true;
        }
        if (c == ']' || c == '}') return close_container(c == '}');
        return false;
    default:  // End: only blanks and comments may follow
        return false;
    }
}

void Parser::end_string() {
    uint32_t length = uint32_t(doc_.arena.size() - string_start_);
    doc_.arena.push_back('\0');
    if (string_is_key_) {
        pending_key_ = string_start_;
        pending_key_len_ = length;
        state_ = State::Colon;
        return;
    }
    uint32_t n = add_node(NodeType::String);
    doc_.nodes[n].text = {string_start_, length};
    after_value();
}

bool Parser::escape(unsigned char c) {
    char out;
    switch (c) {
    case '"': out = '"'; break;
    case '\\': out = '\\'; break;
    case '/': out = '/'; break;
    case 'b': out = '\b'; break;
    case 'f': out = '\f'; break;
    case 'n': out = '\n'; break;
    case 'r': out = '\r'; break;
    case 't': out = '\t'; break;
    case 'u':
        hex_ = 0;
        hex_digits_ = 0;
        state_ = State::StrHex;
        return true;
    default: return false;
    }
    doc_.arena.push_back(out);
    state_ = State::Str;
    return true;
}

// One digit of a \u escape; the fourth decides what the code unit means.
bool Parser::hex_digit(unsigned char c) {
    int h = hex_value(c);
    if (h < 0) return false;
    hex_ = hex_ << 4 | uint32_t(h);
    if (++hex_digits_ < 4) return true;
    uint32_t unit = hex_;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high_surrogate_) {
        if (!low) return false;
        append_utf8(doc_.arena, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
        high_surrogate_ = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        state_ = State::LowBackslash;
        return true;
    } else if (low || unit == 0) {
        // A lone low surrogate encodes nothing; a NUL would cut the text short.
        return false;
    } else {
        append_utf8(doc_.arena, unit);
    }
    state_ = State::Str;
    return true;
}

// A number byte; false when the byte ends the number (or is wrong).
bool Parser::number_byte(unsigned char c) {
    switch (state_) {
    case State::NumMinus:
        if (!is_digit(c)) return false;
        state_ = c == '0' ? State::NumZero : State::NumInt;
        return true;
    case State::NumZero:
        if (c == '.') state_ = State::NumDot;
        else if (c == 'e' || c == 'E') state_ = State::NumExp;
        else return false;
        return true;
    case State::NumInt:
        if (is_digit(c)) return true;
        if (c == '.') state_ = State::NumDot;
        else if (c == 'e' || c == 'E') state_ = State::NumExp;
        else return false;
        return true;
    case State::NumDot:
        if (!is_digit(c)) return false;
        state_ = State::NumFrac;
        return true;
    case State::NumFrac:
        if (is_digit(c)) return true;
        if (c != 'e' && c != 'E') return false;
        state_ = State::NumExp;
        return true;
    case State::NumExp:
        if (c == '+' || c == '-') state_ = State::NumExpSign;
        else if (is_digit(c)) state_ = State::NumExpDigits;
        else return false;
        return true;
    case State::NumExpSign:
        if (!is_digit(c)) return false;
        state_ = State::NumExpDigits;
        return true;
    default:  // NumExpDigits
        return is_digit(c);
    }
}

// Records the number text[number_start_, end). An integer that fits 32 bits
// is an Integer node; a longer one keeps its digits as a String node, so no
// digit is lost; anything with a fraction or exponent is a Float.
void Parser::end_number(size_t end) {
    const char* first = reinterpret_cast<const char*>(p_) + number_start_;
    const char* last = reinterpret_cast<const char*>(p_) + end;
    bool integral = state_ == State::NumZero || state_ == State::NumInt;
    if (integral) {
        int64_t value = 0;
        auto r = std::from_chars(first, last, value);
        if (r.ec == std::errc() && value >= INT32_MIN && value <= INT32_MAX) {
            uint32_t n = add_node(NodeType::Integer);
            doc_.nodes[n].integer = int32_t(value);
        } else {
            uint32_t offset = uint32_t(doc_.arena.size());
            doc_.arena.append(first, last);
            doc_.arena.push_back('\0');
            uint32_t n = add_node(NodeType::String);
            doc_.nodes[n].text = {offset, uint32_t(last - first)};
        }
    } else {
        uint32_t n = add_node(NodeType::Float);
        doc_.nodes[n].real = to_real(first, last);
    }
    after_value();
}

ParseStatus Parser::run() {
    size_t i = 0;
    while (i < len_) {
        unsigned char c = p_[i];
        uint8_t cls = kClass.cls[c];
        switch (state_) {
        case State::Str:
            if (!(cls & ClsStrStop)) {
                // copy the run of plain bytes at once
                size_t j = i + 1;
                while (j < len_ && !(kClass.cls[p_[j]] & ClsStrStop)) ++j;
                doc_.arena.append(reinterpret_cast<const char*>(p_ + i), j - i);
                i = j;
                continue;
            }
            if (c == '"') end_string();
            else if (c == '\\') state_ = State::StrEscape;
            else return ParseBadByte;  // a control byte
            break;
        case State::StrEscape:
            if (!escape(c)) return ParseBadByte;
            break;
        case State::StrHex:
            if (!hex_digit(c)) return ParseBadByte;
            break;
        case State::LowBackslash:
            if (c != '\\') return ParseBadByte;
            state_ = State::LowU;
            break;
        case State::LowU:
            if (c != 'u') return ParseBadByte;
            hex_ = 0;
            hex_digits_ = 0;
            state_ = State::StrHex;
            break;
        case State::Literal:
            if (c != uint8_t(*literal_)) return ParseBadByte;
            if (*++literal_ == '\0') {
                add_node(literal_type_);
                after_value();
            }
            break;
        case State::NumMinus:
        case State::NumZero:
        case State::NumInt:
        case State::NumDot:
        case State::NumFrac:
        case State::NumExp:
        case State::NumExpSign:
        case State::NumExpDigits:
            if (number_byte(c)) break;
            if (state_ == State::NumMinus || state_ == State::NumDot || state_ == State::NumExp ||
                state_ == State::NumExpSign)
                return ParseBadByte;
            end_number(i);
            continue;  // the byte after the number is read in the state after it
        case State::CommentOpen:
            if (c != '*') return ParseBadByte;
            state_ = State::Comment;
            break;
        case State::Comment:
        case State::CommentStar:
            if (cls & (ClsControl | ClsHigh)) return ParseBadByte;
            if (c == '/' && state_ == State::CommentStar) state_ = comment_return_;
            else state_ = c == '*' ? State::CommentStar : State::Comment;
            break;
        default:
            if (cls == ClsBlank) {
                ++i;
                while (i < len_ && kClass.cls[p_[i]] == ClsBlank) ++i;
                continue;
            }
            if ((cls & (ClsControl | ClsHigh)) || !structural(c, i)) return ParseBadByte;
            break;
        }
        ++i;
    }
    if (state_ == State::End) return ParseOk;
    return doc_.nodes.empty() ? ParseEmpty : ParseTruncated;
}

}  // namespace

ParseStatus parse(const char* text, size_t len, Document& doc) {
    doc.clear();
    if (!text) return ParseEmpty;
    if (len > kMaxInput) return ParseBadByte;
    Parser parser(text, len, doc);
    return parser.run();
}

}  // namespace oxjson
