// sample_program.h - a generated Ryx program of ordinary code for the
// scanner and compiler benchmarks: functions of ten lines each with a
// literal array, a counted loop, a condition, an element update and an
// interpolated string, so both measure the same text.
#pragma once

#include <string>

namespace oxbench {

inline std::string sample_program(int functions) {
    std::string src;
    src.reserve(size_t(functions) * 340);
    for (int i = 0; i < functions; ++i) {
        std::string n = std::to_string(i);
        src += "function f" + n + "(a, b)\n";
        src += "  total = {1, 2.5, 'three', 0x1F} // totals\n";
        src += "  loop i = 0; i < a; i++\n";
        src += "    if i % 2 == 0 and length(b) gt 3\n";
        src += "      total[0] += i * " + n + "\n";
        src += "    else\n";
        src += "      s = 'item ${i} of " + n + "' & \"\\t\" & b\n";
        src += "    endif\n";
        src += "  endloop\n";
        src += "endfunction\n";
    }
    return src;
}

}  // namespace oxbench
