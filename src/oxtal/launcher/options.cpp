// options.cpp - switch parsing and configuration precedence.
#include "launcher/options.h"

#include <climits>
#include <cstring>

namespace ox {
namespace {

// 0: not a switch letter, 1: a flag, 2: takes a value.
int letter_kind(char letter) {
    if (letter == ':' || letter == '\0') return 0;
    const char* at = std::strchr(kSwitchLetters, letter);
    if (!at) return 0;
    return at[1] == ':' ? 2 : 1;
}

void set_flag(ParsedOptions& o, char letter) {
    switch (letter) {
    case 'c': o.compile = true; break;
    case 'q': o.compile_only = true; break;
    case 'l': o.image_only = true; break;
    case 'd': o.debug = true; break;
    case 'P': o.profile = true; break;
    case 'C': o.cgi = true; break;
    case 'h': o.help = true; break;
    default: break;  // -e and -S are accepted and do nothing
    }
}

std::optional<std::string>& value_slot(ParsedOptions& o, char letter) {
    switch (letter) {
    case 'f': return o.function;
    case 'm': return o.memory;
    case 's': return o.stack;
    case 'L': return o.log_file;
    case 'T': return o.trace;
    case 'H': return o.search_path;
    case 'D': return o.debug_host;
    default: return o.binary_root;  // 'B'
    }
}

}  // namespace

ParsedOptions parse_switches(int argc, const char* const* argv) {
    ParsedOptions o;
    int i = 1;
    while (i < argc && argv[i] && argv[i][0] == '-') {
        const char* word = argv[i];
        const char* p = word + 1;
        bool stop = false;
        ++i;
        while (*p) {
            char letter = *p++;
            int kind = letter_kind(letter);
            if (kind == 0) {  // unknown: the switches end, this word is skipped
                stop = true;
                break;
            }
            if (kind == 1) {
                set_flag(o, letter);
                continue;
            }
            std::optional<std::string>& slot = value_slot(o, letter);
            if (*p) {  // the rest of the word, up to a comma
                const char* comma = std::strchr(p, ',');
                if (comma) {
                    slot = std::string(p, static_cast<size_t>(comma - p));
                    p = comma + 1;
                } else {
                    slot = std::string(p);
                    break;
                }
            } else if (i < argc && argv[i]) {  // the whole next word
                slot = std::string(argv[i++]);
                break;
            } else {  // nothing left: no value and no program file
                break;
            }
        }
        if (stop) break;
    }
    if (i < argc && argv[i]) o.program_index = i;
    return o;
}

int parse_number(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(v);
}

Configuration resolve_configuration(const ParsedOptions& o, const ConfigLookup& environment,
                                    const ConfigLookup& settings) {
    Configuration c;
    // The variables in their documented order; a setting of the same name
    // stands in for a variable that is not set.
    std::optional<std::string> log = environment("OX_LOG");
    std::optional<std::string> search = environment("OX_SEARCHPATH");
    std::optional<std::string> binary_root = environment("OX_BINARY_ROOT");
    std::optional<std::string> message_root = environment("OX_MESSAGE_ROOT");
    if (!message_root) message_root = settings("OX_MESSAGE_ROOT");
    std::optional<std::string> trace = environment("OX_TRACE");
    if (!trace) trace = settings("OX_TRACE");
    std::optional<std::string> debug_host = environment("OX_DEBUG_HOST");
    std::optional<std::string> debug = environment("OX_DEBUG");
    std::optional<std::string> cgi = environment("IS_CGI");
    (void)environment("IS_SERVICE");  // read and ignored
    std::optional<std::string> log_size = environment("OX_LOGSIZE");
    if (!log_size) log_size = settings("OX_LOGSIZE");
    std::optional<std::string> library_path = environment("OX_LIBRARY_PATH");
    if (!library_path) library_path = settings("OX_LIBRARY_PATH");
    std::optional<std::string> profile = environment("OX_PROFILE");
    if (!profile) profile = settings("OX_PROFILE");
    std::optional<std::string> language = environment("OX_LANG");
    if (!language) language = settings("OX_LANG");

    // Switches first; the settings of these three only when neither a
    // switch nor a variable gave a value.
    if (o.log_file) c.log_file = *o.log_file;
    else if (log) c.log_file = *log;
    else if (auto s = settings("OX_LOG")) c.log_file = *s;
    if (o.search_path) c.search_path = o.search_path;
    else if (search) c.search_path = search;
    else c.search_path = settings("OX_SEARCHPATH");
    if (o.binary_root) c.binary_root = o.binary_root;
    else if (binary_root) c.binary_root = binary_root;
    else c.binary_root = settings("OX_BINARY_ROOT");
    c.message_root = message_root;

    if (o.trace) c.trace_level = parse_number(o.trace->c_str());
    else if (trace) c.trace_level = parse_number(trace->c_str());
    if (o.debug_host) c.debug_host = *o.debug_host;
    else if (debug_host) c.debug_host = *debug_host;
    c.debug = o.debug || (debug && parse_number(debug->c_str()) != 0);
    c.cgi = o.cgi || (cgi && parse_number(cgi->c_str()) != 0);
    if (log_size) c.log_size = parse_number(log_size->c_str());
    c.library_path = library_path;
    c.profile = o.profile || (profile && parse_number(profile->c_str()) != 0);
    if (language) c.language = *language;

    if (o.memory) {
        // Every cell of a block is threaded onto the free list when the block
        // is added, and every collection sweeps whole blocks: a block of a
        // billion cells would touch tens of gigabytes before the program even
        // starts. Larger requests get the largest block that stays practical.
        constexpr int kMaxBlockCells = 1 << 24;
        int n = parse_number(o.memory->c_str());
        c.memory_cells = n < 1 ? 32000 : n > kMaxBlockCells ? kMaxBlockCells : n;
    }
    if (o.stack) {
        int n = parse_number(o.stack->c_str());
        c.stack_slots = n < 1 ? 10000 : n;
    }
    return c;
}

}  // namespace ox
