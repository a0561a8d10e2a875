// options.h - the command line and the configuration it resolves to.
//
// Both steps are pure functions so they can be tested without a process:
// parse_switches reads only its arguments, and resolve_configuration reads
// the environment and the settings store through the lookups it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ox {

// The switch letters; a letter followed by ':' takes a value.
constexpr const char* kSwitchLetters = "cqledPf:m:s:CSL:T:H:D:B:h";

struct ParsedOptions {
    bool compile = false;       // -c
    bool compile_only = false;  // -q
    bool image_only = false;    // -l
    bool debug = false;         // -d
    bool profile = false;       // -P
    bool cgi = false;           // -C
    bool help = false;          // -h
    std::optional<std::string> function;     // -f
    std::optional<std::string> memory;       // -m
    std::optional<std::string> stack;        // -s
    std::optional<std::string> log_file;     // -L
    std::optional<std::string> trace;        // -T
    std::optional<std::string> search_path;  // -H
    std::optional<std::string> debug_host;   // -D
    std::optional<std::string> binary_root;  // -B
    int program_index = -1;  // argv index of the program file; the program's
                             // arguments follow it. -1: no program file.
};

// Scans argv from its second word: several letters may share a word, a
// value is the rest of the word or else the whole next word, a value taken
// from the rest of a word ends at a comma after which more letters follow,
// and an unknown letter ends the switches and skips its word.
ParsedOptions parse_switches(int argc, const char* const* argv);

// An optional sign and leading decimal digits; text without digits reads as
// 0, and values beyond 32 bits are clamped.
int parse_number(const char* text);

struct Configuration {
    std::string log_file = "ryxlog.txt";
    std::optional<std::string> search_path;
    std::optional<std::string> binary_root;
    std::optional<std::string> message_root;
    int trace_level = 1;
    std::string debug_host = "localhost";
    bool debug = false;
    bool cgi = false;
    int log_size = 200000;
    std::optional<std::string> library_path;
    bool profile = false;
    std::string language;
    int memory_cells = 32000;
    int stack_slots = 10000;
};

// A lookup gives the text of a named variable or setting, or none.
using ConfigLookup = std::function<std::optional<std::string>(const char* name)>;

// Strongest first: switch, environment variable, the home's setting of the
// same name, built-in default. (The registry environment key has already
// been imported into the environment when this runs.)
Configuration resolve_configuration(const ParsedOptions& options, const ConfigLookup& environment,
                                    const ConfigLookup& settings);

}  // namespace ox
