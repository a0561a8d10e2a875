// fncstd_string.cpp - the text functions of the default library. Texts are
// byte strings: lengths and positions count bytes, positions given to and
// returned to scripts count from 1, and no function knows about character
// sets.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stocklib/fncstd.h"

namespace ox::stock {

namespace {

// Only ASCII letters change case; every other byte, including those of 0x80 and above, passes
// through unchanged.
char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }
char ascii_upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; }
// Both slash kinds count as a separator, so makepath can join parts written either way.
bool is_sep(char ch) { return ch == '/' || ch == '\\'; }

constexpr size_t kNotFound = std::string_view::npos;

// Start of the first occurrence of pat in s at or after from. memmem takes
// time linear in the text whatever the pattern, so no input makes a search
// quadratic.
size_t find_from(std::string_view s, std::string_view pat, size_t from) {
    // A start past the end finds nothing; a start equal to the size searches an empty range.
    if (from > s.size()) return kNotFound;
    const void* hit = memmem(s.data() + from, s.size() - from, pat.data(), pat.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : kNotFound;
}

// Membership table of a byte set.
struct ByteSet {
    // One flag per possible byte value, so any byte indexes the table directly.
    bool has[256] = {};
    explicit ByteSet(std::string_view set) {
        // Bytes are read as unsigned char so those of 0x80 and above index 128 to 255 rather than
        // a negative slot.
        for (unsigned char ch : set) has[ch] = true;
    }
    bool operator()(char ch) const { return has[static_cast<unsigned char>(ch)]; }
};

void map_case(Call& c, char (*map)(char)) {
    char* s;
    if (arg_text(c, 0, &s)) return result_text(c, "", kStInvalidArgument);
    // Mapping stops at the first NUL, the end of the text as fetched.
    for (char* p = s; *p; ++p) *p = map(*p);  // the fetched text is this call's own copy
    result_text(c, static_cast<const char*>(s));
}

// lpad and rpad: exactly width bytes; a longer text is cut on the right.
void pad(Call& c, bool left) {
    char* text;
    int width;
    if (arg_text(c, 0, &text) || arg_int(c, 1, &width) || width < 0 ||
        static_cast<size_t>(width) > kMaxBuiltText)
        return result_text(c, "", kStInvalidArgument);
    const char* fill = " ";
    if (has_arg(c, 2)) {
        arg_text(c, 2, &fill);
        if (!*fill) fill = " ";
    }
    std::string_view s(text);
    size_t w = static_cast<size_t>(width);
    // A text at least as long as the width is cut to its first w bytes in both directions:
    // lpad("abcdef", 3) and rpad("abcdef", 3) both give "abc". A width of 0 therefore gives an
    // empty text.
    if (s.size() >= w) return result_text_cut(c, text, w);
    std::string_view f(fill);
    std::string out;
    out.reserve(w);
    if (!left) out += s;
    // The fill text repeats from its first byte: lpad("ab", 5, "xy") needs 3 bytes, "xyx", giving
    // "xyxab"; rpad gives "abxyx".
    for (size_t i = 0, n = w - s.size(); i < n; ++i) out += f[i % f.size()];
    if (left) out += s;
    result_text(c, static_cast<const char*>(out.c_str()));
}

}  // namespace

void fn_length(Call& c) {
    const char* s;
    if (arg_text(c, 0, &s)) return result_int(c, 0, kStInvalidArgument);
    // Counts bytes up to the first NUL.
    result_int(c, static_cast<int>(std::strlen(s)));
}

void fn_asc(Call& c) {
    const char* s;
    if (arg_text(c, 0, &s) || !*s) return result_int(c, 0, kStInvalidArgument);
    // The cast keeps bytes of 0x80 and above positive: a byte 0xE9 gives 233.
    result_int(c, static_cast<unsigned char>(*s));
}

void fn_chr(Call& c) {
    int code;
    if (arg_int(c, 0, &code) || code >= 65536) return result_text(c, "", kStInvalidArgument);
    char out[3] = {};
    // Codes below 256 give one byte; codes up to 65535 give two, high byte first, so 0x4142 gives
    // "AB". Code 0, or a zero low byte, ends the text early: 0x4100 gives "A".
    if (code < 256) {
        out[0] = static_cast<char>(code & 0xff);
    } else {
        out[0] = static_cast<char>((code >> 8) & 0xff);
        out[1] = static_cast<char>(code & 0xff);
    }
    result_text(c, static_cast<const char*>(out));
}

void fn_lower(Call& c) { map_case(c, ascii_lower); }
void fn_upper(Call& c) { map_case(c, ascii_upper); }
void fn_lpad(Call& c) { pad(c, true); }
void fn_rpad(Call& c) { pad(c, false); }

void fn_ltrim(Call& c) {
    const char* s;
    if (arg_text(c, 0, &s)) return result_text(c, "", kStInvalidArgument);
    const char* set = " ";
    if (has_arg(c, 1)) arg_text(c, 1, &set);
    // An empty set trims nothing; the default set is a single space.
    ByteSet in_set(set);
    while (*s && in_set(*s)) ++s;
    // The result starts after the trimmed bytes; the text itself is not changed.
    result_text(c, s);
}

void fn_rtrim(Call& c) {
    char* s;
    if (arg_text(c, 0, &s)) return result_text(c, "", kStInvalidArgument);
    const char* set = " ";
    if (has_arg(c, 1)) arg_text(c, 1, &set);
    ByteSet in_set(set);
    // Counts back over trailing set bytes; the cut result leaves the fetched text untouched.
    size_t n = std::strlen(s);
    while (n > 0 && in_set(s[n - 1])) --n;
    result_text_cut(c, s, n);
}

void fn_replace(Call& c) {
    const char* text;
    const char* search;
    if (arg_text(c, 0, &text) || arg_text(c, 1, &search)) return result_text(c, "", kStInvalidArgument);
    const char* with = "";
    if (has_arg(c, 2)) arg_text(c, 2, &with);
    std::string_view s(text), from(search), to(with);
    // An empty search text would match everywhere, so the text is returned as it is.
    if (from.empty()) return result_text(c, text);
    size_t matches = 0;
    // First pass counts non-overlapping matches, each search resuming after the previous match:
    // "aaaa" with "aa" counts 2.
    for (size_t p = find_from(s, from, 0); p != kNotFound; p = find_from(s, from, p + from.size())) ++matches;
    if (matches == 0) return result_text(c, text);
    // size computed beforehand; a result beyond the limit is refused
    if (to.size() > from.size() &&
        (s.size() > kMaxBuiltText || (to.size() - from.size()) > (kMaxBuiltText - s.size()) / matches))
        return result_text(c, "", kStInvalidArgument);
    std::string out;
    // Exact result size: "a-b-c" replacing "-" by "--" has 2 matches, 5 + 4 - 2 = 7 bytes,
    // "a--b--c". The subtraction cannot wrap, as the matches never cover more than the text.
    out.reserve(s.size() + matches * to.size() - matches * from.size());
    size_t at = 0;
    // Second pass finds the same matches as the count, copying each gap and then the replacement.
    for (size_t p = find_from(s, from, 0); p != kNotFound; p = find_from(s, from, at)) {
        out.append(s, at, p - at);
        out += to;
        at = p + from.size();
    }
    // The tail after the last match.
    out.append(s, at, std::string_view::npos);
    result_text(c, static_cast<const char*>(out.c_str()));
}

void fn_substr(Call& c) {
    char* text;
    int start;
    // Positions count from 1; a negative start counts back from the end, and 0 has no meaning.
    if (arg_text(c, 0, &text) || arg_int(c, 1, &start) || start == 0)
        return result_text(c, "", kStInvalidArgument);
    int64_t len_text = static_cast<int64_t>(std::strlen(text));
    int64_t s = start, begin;
    if (s > 0) {
        // With "hello", start 2 gives begin 1, "ello"; start 6 or beyond gives an empty text.
        if (s - 1 >= len_text) return result_text(c, "");
        begin = s - 1;
    } else {
        // Start -2 gives begin 5 - 2 = 3, "lo"; start -6 reaches before the text and gives an
        // empty text, while -5 gives the whole text.
        if (-s - 1 >= len_text) return result_text(c, "");
        begin = len_text + s;
    }
    int64_t rest = len_text - begin;
    int length;
    // A length that is missing, not a number, not positive or beyond the rest takes everything to
    // the end: substr("hello", 2, 3) gives "ell".
    if (has_arg(c, 2) && arg_int(c, 2, &length) == 0 && length > 0 && length < rest) rest = length;
    result_text_cut(c, text + begin, static_cast<size_t>(rest));
}

void fn_translate(Call& c) {
    char* text;
    const char* from;
    const char* to;
    if (arg_text(c, 0, &text) || arg_text(c, 1, &from) || arg_text(c, 2, &to))
        return result_text(c, "", kStInvalidArgument);
    int index[256];
    // -1 marks a byte not in from.
    for (int& i : index) i = -1;
    for (int i = 0; from[i]; ++i) {
        unsigned char ch = static_cast<unsigned char>(from[i]);
        // Only the first occurrence of a byte in from counts; later duplicates are ignored.
        if (index[ch] < 0) index[ch] = i;
    }
    int to_len = static_cast<int>(std::strlen(to));
    char* w = text;  // the result is never longer: map in place
    for (char* r = text; *r; ++r) {
        int n = index[static_cast<unsigned char>(*r)];
        // Bytes not in from are copied; a from byte with no counterpart in to is dropped:
        // translate("hello", "lo", "L") gives "heLL".
        if (n < 0) *w++ = *r;
        else if (n < to_len) *w++ = to[n];
    }
    *w = '\0';
    result_text(c, static_cast<const char*>(text));
}

void fn_instr(Call& c) {
    const char* text;
    const char* search;
    if (arg_text(c, 0, &text) || arg_text(c, 1, &search)) return result_int(c, 0, kStInvalidArgument);
    int start = 1, occurrence = 1;
    // Start 0 and an occurrence below 1 are refused; a negative start searches leftwards.
    if (has_arg(c, 2) && (arg_int(c, 2, &start), start == 0)) return result_int(c, 0, kStInvalidArgument);
    if (has_arg(c, 3) && (arg_int(c, 3, &occurrence), occurrence <= 0))
        return result_int(c, 0, kStInvalidArgument);
    std::string_view s(text), pat(search);
    const int64_t len = static_cast<int64_t>(s.size()), m = static_cast<int64_t>(pat.size());
    if (m == 0) return result_int(c, 0);
    if (start > 0) {
        // overlapping matches count: the search goes on one byte after a match
        for (size_t p = find_from(s, pat, static_cast<size_t>(start) - 1); p != kNotFound; p = find_from(s, pat, p + 1))
            if (--occurrence == 0) return result_int(c, static_cast<int>(p + 1));
        return result_int(c, 0);
    }
    // Leftwards from byte len + start: the same search over the reversed text
    // for the reversed pattern, where a match at r stands for one at
    // len - r - m.
    const int64_t first = len + start;  // rightmost allowed start, from 0
    // A negative start reaching before the text finds nothing.
    if (first < 0) return result_int(c, 0);
    std::string rs(s.rbegin(), s.rend()), rpat(pat.rbegin(), pat.rend());
    // Example: "abcabc", "bc", start -3: first is 3, so from is 6 - 3 - 2 = 1 in "cbacba"; "cb" is
    // found at 3, which maps to 6 - 3 - 2 + 1 = 2, while the match at 4 lies past the rightmost
    // allowed start.
    int64_t from = std::max<int64_t>(0, len - first - m);
    for (size_t r = find_from(rs, rpat, static_cast<size_t>(from)); r != kNotFound; r = find_from(rs, rpat, r + 1))
        if (--occurrence == 0) return result_int(c, static_cast<int>(len - static_cast<int64_t>(r) - m + 1));
    result_int(c, 0);
}

// ---------------------------------------------------------------------------
// to_char

namespace {

enum class SignMode { Leading, LeadingPlus, Trailing, TrailingPlus, Brackets };

struct IntPosition {
    bool zero;   // a "0" position: always shows its digit and starts the run
    int commas;  // group separators met before it
};

bool is_digit_pos(char ch) { return ch == '0' || ch == '9'; }

double pow10_int(int e) { return std::pow(10.0, e); }

// Divides by 10^e in two steps so that exponents near the double range do not
// overflow the divisor.
double scale_down(double v, int e) { return v / pow10_int(e / 2) / pow10_int(e - e / 2); }

}  // namespace

std::string format_picture(double value, std::string pic) {
    // Lower-casing lets "S", "MI", "PR" and "EEEE" match in either case.
    for (char& ch : pic) ch = ascii_lower(ch);
    size_t i = 0, n = pic.size();

    SignMode mode = SignMode::Leading;
    // Anything before the first digit position is skipped; an "s" there makes the sign always
    // shown in front, "+" or "-".
    while (i < n && !is_digit_pos(pic[i])) {
        if (pic[i] == 's') mode = SignMode::LeadingPlus;
        ++i;
    }
    std::vector<IntPosition> ints;
    int commas = 0;
    // Each comma is attached to the digit position after it, to be printed just before that digit.
    for (; i < n && (is_digit_pos(pic[i]) || pic[i] == ','); ++i) {
        if (pic[i] == ',') {
            ++commas;
        } else {
            ints.push_back({pic[i] == '0', commas});
            commas = 0;
        }
    }
    bool point = i < n && pic[i] == '.';
    if (point) ++i;
    int frac_positions = 0;
    // Commas among the fraction positions are passed over without effect.
    for (; i < n && (is_digit_pos(pic[i]) || pic[i] == ','); ++i)
        if (pic[i] != ',') ++frac_positions;
    bool scientific = false;
    // Suffix words choose the sign form, the last one winning; unknown bytes are ignored.
    while (i < n) {
        std::string_view rest(pic.data() + i, n - i);
        if (rest[0] == 's') {
            mode = SignMode::TrailingPlus;
            ++i;
        } else if (rest.substr(0, 2) == "mi") {
            mode = SignMode::Trailing;
            i += 2;
        } else if (rest.substr(0, 2) == "pr") {
            mode = SignMode::Brackets;
            i += 2;
        } else if (rest.substr(0, 4) == "eeee") {
            scientific = true;
            i += 4;
        } else {
            ++i;
        }
    }
    // Scientific form always shows exactly one integer digit.
    if (scientific) ints.assign(1, IntPosition{false, 0});

    bool negative = value < 0;
    double v = std::fabs(value);
    bool trailing = mode == SignMode::Trailing || mode == SignMode::TrailingPlus;
    char front = ' ', end = ' ';
    if (mode == SignMode::Brackets) {
        front = negative ? '<' : ' ';
        end = negative ? '>' : ' ';
    } else if (trailing) {
        end = negative ? '-' : (mode == SignMode::TrailingPlus ? '+' : ' ');
    } else {
        front = negative ? '-' : (mode == SignMode::LeadingPlus ? '+' : ' ');
    }

    std::string out;
    // Every non-trailing form reserves one leading space, so the front character always has a cell
    // just before the first shown character.
    if (!trailing) out += ' ';  // room for the front character
    // NaN and infinity print as all "#".
    bool overflow = !std::isfinite(v);
    int exponent = 0;
    if (scientific && v != 0 && !overflow) {
        // Scales the value into [1, 10): 12345 gives exponent 4 and 1.2345.
        exponent = static_cast<int>(std::floor(std::log10(v)));
        v = scale_down(v, exponent);
    }
    // Adds half a unit of the last shown place (0.005 for two places, 0.5 for none); the digits
    // below are later cut off by floor, so halves round up.
    v += 5 * pow10_int(-(frac_positions + 1));
    // With two places 9.996 becomes 10.001, so it is scaled to 1.0001 and the exponent rises by 1.
    if (scientific && v >= 10 && !overflow) {  // rounding carried into a new digit
        v /= 10;
        ++exponent;
    }

    // Integer digits, from the exact decimal form of the integral part.
    double g = overflow ? 0 : std::floor(v);
    std::string digits;
    if (g >= 1) {
        char buf[400];
        // g is integral, so "%.0f" prints its exact digits; the largest double has 309 of them,
        // within buf.
        std::snprintf(buf, sizeof buf, "%.0f", g);
        digits = buf;
    }
    size_t npos = ints.size();
    // More digits than positions cannot be shown; the result turns to all "#".
    if (digits.size() > npos) overflow = true;
    bool started = false;
    // Digits fill the positions right-aligned. Leading positions stay blank, commas included,
    // until a "0" position, a non-zero digit or the last position: 1234.5 with "9,999.99" gives "
    // 1,234.50", and 0 with "999" gives "   0".
    for (size_t k = 0; k < npos; ++k) {
        for (int j = 0; j < ints[k].commas; ++j) out += started ? ',' : ' ';
        size_t lead = npos - std::min(digits.size(), npos);
        char d = k >= lead ? digits[digits.size() - (npos - k)] : '0';
        bool last = k + 1 == npos;
        if (started || ints[k].zero || d > '0' || last) {
            out += d;
            started = true;
        } else {
            out += ' ';
        }
    }
    if (point) out += '.';

    if (frac_positions > 0) {
        double frac = overflow ? 0 : v - g;
        if (frac_positions <= 15) {
            double scale = pow10_int(frac_positions);
            double f = std::floor(frac * scale);
            // Guards against the product rounding up to the scale itself.
            if (f >= scale) f = scale - 1;
            char buf[32];
            // Zero-padded to the number of positions: 5 with two positions prints "05".
            std::snprintf(buf, sizeof buf, "%0*.0f", frac_positions, f);
            out += buf;
        } else {
            // Past 15 places the scaled fraction would exceed 2^53, beyond which doubles cannot
            // hold every integer, so digits are taken one at a time.
            for (int k = 0; k < frac_positions; ++k) {
                frac *= 10;
                double d = std::floor(frac);
                if (d > 9) d = 9;
                out += static_cast<char>('0' + static_cast<int>(d));
                frac -= d;
            }
        }
    }
    if (scientific) {
        char buf[16];
        // At least two exponent digits with a sign: "E+04", "E-03".
        std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += buf;
    }
    if (trailing || mode == SignMode::Brackets) out += end;
    if (!trailing) {
        size_t first = out.find_first_not_of(' ');
        // The front character fills the cell before the first shown character: -5 with "999" gives
        // "  -5"; with "pr", "  <5>".
        if (first != std::string::npos && first > 0) out[first - 1] = front;
    }
    // Overflow keeps the width so columns stay aligned.
    if (overflow) out.assign(out.size(), '#');
    return out;
}

void fn_to_char(Call& c) {
    Value* number;
    const char* picture;
    if (arg_value(c, 0, &number) || arg_text(c, 1, &picture)) return result_text(c, "", kStInvalidArgument);
    // An empty value gives an empty text rather than a formatted zero.
    if (!*value_text(c, number)) return result_text(c, "");
    result_text(c, static_cast<const char*>(format_picture(c.ops()->to_double(number), picture).c_str()));
}

// ---------------------------------------------------------------------------
// split, join, makepath

// The text is this call's own copy: each separator becomes the end of its
// piece, so the pieces go into the array without further copies.
void fn_split(Call& c) {
    const char* sep;
    char* text;
    if (arg_text(c, 0, &sep) || !*sep || arg_text(c, 1, &text)) return result_int(c, 0, kStInvalidArgument);
    // Only the first byte of the separator is used.
    const char ch = *sep;
    // One piece more than separators: "a,,b" gives "a", "", "b", and an empty text gives one empty
    // piece.
    int count = 1;
    for (const char* p = text; *p; ++p) count += *p == ch;
    const ValueOps* ops = c.ops();
    Value* array = new_result_value(c);
    ops->make_array(array, count);
    char* start = text;
    for (int i = 0; i < count; ++i) {
        char* end = std::strchr(start, ch);
        if (end) *end = '\0';
        // An element the array does not return is left unset.
        if (Value* e = ops->array_get(array, i)) ops->set_string(e, start);
        if (!end) break;
        start = end + 1;
    }
    result_value(c, array);
}

void fn_join(Call& c) {
    const char* sep;
    Value* array;
    if (arg_text(c, 0, &sep) || arg_value(c, 1, &array)) return result_text(c, "", kStInvalidArgument);
    // Only the first byte of the separator is used.
    if (!*sep) return result_int(c, 0, kStInvalidArgument);
    int count = c.ops()->array_size(array);
    std::string out;
    for (int i = 0; i < count; ++i) {
        Value* e = c.ops()->array_get(array, i);
        // A missing element adds an empty piece between separators.
        char* text = e ? c.ops()->to_new_string(e) : nullptr;
        size_t len = text ? std::strlen(text) : 0;
        // The check includes the separator byte, so a join over the limit is refused rather than
        // cut.
        if (out.size() + len + 1 > kMaxBuiltText) {
            c.ops()->free_text(text);
            return result_text(c, "", kStInvalidArgument);
        }
        if (i > 0) out += *sep;
        if (text) out.append(text, len);
        c.ops()->free_text(text);
    }
    result_text(c, static_cast<const char*>(out.c_str()));
}

// Joins its arguments with single separators and writes every separator as
// "/", the native one here ("\" is accepted on input).
void fn_makepath(Call& c) {
    std::string path;
    for (int i = 0; i < c.argc; ++i) {
        const char* part;
        // Parts that are empty or not text are skipped without a separator.
        if (arg_text(c, i, &part) || !*part) continue;
        if (path.empty()) {
            path = part;
            continue;
        }
        bool path_sep = is_sep(path.back()), part_sep = is_sep(part[0]);
        // Exactly one separator meets at each join: "a/" with "/b" drops one; "a" with "b" adds
        // "/"; "a\" with "b" keeps the backslash, which then becomes "/", giving "a/b".
        if (path_sep && part_sep) {
            path += part + 1;
        } else if (path_sep != part_sep) {
            path += part;
        } else {
            path += '/';
            path += part;
        }
    }
    for (char& ch : path)
        if (ch == '\\') ch = '/';
    result_text(c, static_cast<const char*>(path.c_str()));
}

}  // namespace ox::stock
