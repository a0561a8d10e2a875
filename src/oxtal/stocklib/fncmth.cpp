// fncmth.cpp - the default library's elementary functions of one number and
// aggregates over one array, with the helpers the math family shares.
//
// Undefined results are no errors that stop a function: a logarithm of a
// number not above 0 or a square root of a negative number reports status 14
// ("devide by zero") with the result 0.
#include "stocklib/fncmth.h"

#include <cmath>

#include "stocklib/fncmth_common.h"

namespace ox::stock {

// ---------------------------------------------------------------------------
// Shared helpers

namespace mth {

bool arg_array(Call& c, int i, NumArray* out) {
    Value* v;
    if (arg_value(c, i, &v)) return false;
    int n = c.ops()->array_size(v);
    if (n < 0) return false;
    out->value = v;
    out->size = n;
    return true;
}

std::vector<double> read_doubles(Call& c, const NumArray& a, int n) {
    std::vector<double> out(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = elem_double(c, a, i);
    return out;
}

int to_int32(double d) {
    d = std::trunc(d);
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return INT32_MIN;  // NaN too
    return static_cast<int>(d);
}

bool is_int32(double d) { return d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0; }

namespace {

Value* new_array(Call& c, size_t n) {
    Value* array = new_result_value(c);
    c.ops()->make_array(array, static_cast<int>(n));
    return array;
}

}  // namespace

void result_doubles(Call& c, const std::vector<double>& items, int status) {
    const ValueOps* ops = c.ops();
    Value* array = new_array(c, items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (Value* e = ops->array_get(array, static_cast<int>(i))) ops->set_double(e, items[i]);
    result_value(c, array, status);
}

void result_ints(Call& c, const std::vector<int>& items, int status) {
    const ValueOps* ops = c.ops();
    Value* array = new_array(c, items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (Value* e = ops->array_get(array, static_cast<int>(i))) ops->set_int(e, items[i]);
    result_value(c, array, status);
}

}  // namespace mth

using namespace mth;

// ---------------------------------------------------------------------------
// Functions of one number

namespace {

// log, log10 and sqrt: `defined` tells whether the argument is in the domain.
void unary(Call& c, double (*fn)(double), bool (*defined)(double)) {
    double x;
    if (arg_double(c, 0, &x)) return result_double(c, 0, kStInvalidArgument);
    if (!defined(x)) return result_double(c, 0, kStDivideByZero);
    result_double(c, fn(x));
}

bool above_zero(double x) { return !(x <= 0); }
bool not_negative(double x) { return !(x < 0); }

// ceil and floor: a 32-bit integer by the system rule.
void rounding(Call& c, double (*fn)(double)) {
    double x;
    if (arg_double(c, 0, &x)) return result_int(c, 0, kStInvalidArgument);
    result_int(c, to_int32(fn(x)));
}

double log_e(double x) { return std::log(x); }
double log_10(double x) { return std::log10(x); }
double square_root(double x) { return std::sqrt(x); }
double round_up(double x) { return std::ceil(x); }
double round_down(double x) { return std::floor(x); }

}  // namespace

void fn_log(Call& c) { unary(c, log_e, above_zero); }
void fn_log10(Call& c) { unary(c, log_10, above_zero); }
void fn_sqrt(Call& c) { unary(c, square_root, not_negative); }
void fn_ceil(Call& c) { rounding(c, round_up); }
void fn_floor(Call& c) { rounding(c, round_down); }

void fn_pow(Call& c) {
    double base, exponent;
    if (arg_double(c, 0, &base) || arg_double(c, 1, &exponent)) return result_double(c, 0, kStInvalidArgument);
    result_double(c, std::pow(base, exponent));
}

// ---------------------------------------------------------------------------
// Aggregates over one array: a missing argument, a non-array or an empty
// array gives status 1 with the integer 0.

namespace {

bool arg_nonempty_array(Call& c, int i, NumArray* a) { return arg_array(c, i, a) && a->size > 0; }

double array_sum(Call& c, const NumArray& a) {
    double sum = 0;
    for (int i = 0; i < a.size; ++i) sum += elem_double(c, a, i);
    return sum;
}

// max and min: the first strictly better element wins. A whole result in
// the 32-bit range is an integer; anything else (fractions, NaN, infinities,
// whole numbers beyond the range) stays a double, so no value is mangled.
void extreme(Call& c, bool want_max) {
    NumArray a;
    if (!arg_nonempty_array(c, 0, &a)) return result_int(c, 0, kStInvalidArgument);
    double best = elem_double(c, a, 0);
    for (int i = 1; i < a.size; ++i) {
        double x = elem_double(c, a, i);
        if (want_max ? x > best : x < best) best = x;
    }
    if (is_int32(best)) return result_int(c, static_cast<int>(best));
    result_double(c, best);
}

}  // namespace

void fn_sum(Call& c) {
    NumArray a;
    if (!arg_nonempty_array(c, 0, &a)) return result_int(c, 0, kStInvalidArgument);
    result_double(c, array_sum(c, a));
}

void fn_avg(Call& c) {
    NumArray a;
    if (!arg_nonempty_array(c, 0, &a)) return result_int(c, 0, kStInvalidArgument);
    result_double(c, array_sum(c, a) / a.size);
}

void fn_max(Call& c) { extreme(c, true); }
void fn_min(Call& c) { extreme(c, false); }

// Sample standard deviation in one pass with a running mean, which keeps
// its precision where the sum of squares minus the squared sum would cancel.
void fn_stddev(Call& c) {
    NumArray a;
    if (!arg_nonempty_array(c, 0, &a)) return result_int(c, 0, kStInvalidArgument);
    double mean = 0, squares = 0;
    for (int i = 0; i < a.size; ++i) {
        double d = elem_double(c, a, i) - mean;
        double k = i + 1.0;
        squares += i * d * d / k;
        mean += d / k;
    }
    result_double(c, a.size > 1 ? std::sqrt(squares / (a.size - 1)) : 0.0);
}

}  // namespace ox::stock
