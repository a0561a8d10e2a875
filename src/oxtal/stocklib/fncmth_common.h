// fncmth_common.h - what the math, statistics and chart functions share:
// reading array arguments as numbers and building arrays of numbers.
#pragma once

#include <vector>

#include "stocklib/frame.h"

namespace ox::stock::mth {

// An array argument: the value and its element count.
struct NumArray {
    Value* value = nullptr;
    int size = 0;
};

// Fetches argument i as an array. False when the argument is missing or is
// not an array (an empty array is still an array).
bool arg_array(Call& c, int i, NumArray* out);

// Element i as a double; an element that cannot be fetched counts as 0.
inline double elem_double(Call& c, const NumArray& a, int i) {
    Value* e = c.ops()->array_get(a.value, i);
    return e ? c.ops()->to_double(e) : 0.0;
}

// The first n elements as doubles.
std::vector<double> read_doubles(Call& c, const NumArray& a, int n);

// A double as a 32-bit integer by the system rule: truncation toward zero,
// and -2147483648 for NaN, infinities and everything outside the range.
int to_int32(double d);

// True when d is whole and fits a 32-bit integer.
bool is_int32(double d);

// New result arrays (the result of the call, rendered "ARRAY").
void result_doubles(Call& c, const std::vector<double>& items, int status = kStOk);
void result_ints(Call& c, const std::vector<int>& items, int status = kStOk);

}  // namespace ox::stock::mth
