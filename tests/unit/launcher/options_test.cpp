// The switch parser and number reading.
#include "launcher/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Each case gives the words placed after argv[0] and the summary() text the parse must produce; an
// empty word list runs the parser on the program name alone.
struct SwitchCase {
    std::vector<const char*> words;  // after "oxtal"
    std::string expect;              // summary of the parsed request
};

// Renders the fields a case sets, in a fixed order.
std::string summary(const ox::ParsedOptions& o, const std::vector<const char*>& argv) {
    // Set flags print as their letters and set values as letter=value, always flags first in the
    // fixed order below and then values, whatever order the switches came in; then "| " and the
    // program word with every word after it. Example: -T6,d prog.ryx a b gives "d T=6 | prog.ryx a
    // b".
    std::string s;
    auto flag = [&](bool on, const char* name) {
        if (on) s += std::string(name) + " ";
    };
    auto value = [&](const std::optional<std::string>& v, const char* name) {
        if (v) s += std::string(name) + "=" + *v + " ";
    };
    flag(o.compile, "c");
    flag(o.compile_only, "q");
    flag(o.image_only, "l");
    flag(o.debug, "d");
    flag(o.profile, "P");
    flag(o.cgi, "C");
    flag(o.help, "h");
    value(o.function, "f");
    value(o.memory, "m");
    value(o.stack, "s");
    value(o.log_file, "L");
    value(o.trace, "T");
    value(o.search_path, "H");
    value(o.debug_host, "D");
    value(o.binary_root, "B");
    // program_index indexes argv, which begins with the program name; a negative index means no
    // program word was found.
    if (o.program_index < 0) return s + "| none";
    s += "| " + std::string(argv[o.program_index]);
    for (size_t i = o.program_index + 1; i < argv.size(); ++i) s += " " + std::string(argv[i]);
    return s;
}

TEST(Switches, ParseAsTheCommandLineSays) {
    const std::vector<SwitchCase> cases = {
        {{"-T6,d", "prog.ryx", "a", "b"}, "d T=6 | prog.ryx a b"},
        {{"-T", "6", "prog.ryx"}, "T=6 | prog.ryx"},
        {{"-x", "prog.ryx"}, "| prog.ryx"},               // unknown letter: word skipped
        {{"-dxq", "prog.ryx"}, "d | prog.ryx"},           // letters after it are ignored
        {{"-x", "-d", "prog.ryx"}, "| -d prog.ryx"},      // and the switches end there
        {{"--", "-d"}, "| -d"},
        {{"-cdP", "p"}, "c d P | p"},
        {{"-fmain,T3,c", "p", "-d"}, "c f=main T=3 | p -d"},
        {{"-T,d", "p"}, "d T= | p"},
        {{"-T6,", "p"}, "T=6 | p"},
        {{"-H", "a,b", "p"}, "H=a,b | p"},                // a next-word value keeps its commas
        {{"-Ha,b", "p"}, "H=a | p"},                       // 'b' is no switch
        {{"-s", "0", "-m", "-5", "p"}, "m=-5 s=0 | p"},
        {{"-e", "-S", "-C", "-l", "p"}, "l C | p"},
        {{"-Lone", "-Ltwo", "p"}, "L=two | p"},
        {{"-DHost:12346", "-Bbin", "p"}, "D=Host:12346 B=bin | p"},
        {{"-h"}, "h | none"},
        {{}, "| none"},
        {{"-T"}, "| none"},                                // a value-taking last word
        {{"-f", "prog.ryx"}, "f=prog.ryx | none"},
        {{"-", "p"}, "| p"},
    };
    for (const SwitchCase& c : cases) {
        // argv[0] is the program name as in main, so program_index counts it and the case words
        // start at index 1.
        std::vector<const char*> argv = {"oxtal"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        ox::ParsedOptions o = ox::parse_switches(static_cast<int>(argv.size()), argv.data());
        std::string words;
        for (const char* w : c.words) words += std::string(w) + " ";
        EXPECT_EQ(summary(o, argv), c.expect) << "oxtal " << words;
    }
}

TEST(Switches, ToleratesAnEmptyArgumentVector) {
    // argc 0 with only the terminating null: the parser must look at no word and report no
    // program.
    const char* none[] = {nullptr};
    EXPECT_EQ(ox::parse_switches(0, none).program_index, -1);
}

TEST(Switches, NumbersReadSignAndLeadingDigits) {
    // The expected values show out-of-range text clamped to INT_MAX or INT_MIN, text without
    // leading digits read as 0, a leading blank skipped and a null pointer read as 0.
    const std::vector<std::pair<const char*, int>> cases = {
        {"6", 6}, {"-5", -5}, {"+3", 3}, {"12abc", 12}, {"abc", 0}, {"", 0},
        {" 7", 7}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {nullptr, 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ox::parse_number(text), value) << (text ? text : "null");
}

}  // namespace
