// fncmth_stats.cpp - percentages, cumulative thresholds, element-wise
// arithmetic, correlation and the two regression forms.
//
// A zero divisor never stops these functions: its place gets 0 and the call
// reports status 14 with whatever else it could compute.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "stocklib/fncmth.h"
#include "stocklib/fncmth_common.h"

namespace ox::stock {

using namespace mth;

void fn_percent(Call& c) {
    NumArray a;
    if (!arg_array(c, 0, &a) || a.size == 0) return result_int(c, 0, kStInvalidArgument);
    std::vector<double> v = read_doubles(c, a, a.size);
    double sum = 0;
    for (double x : v) sum += x;
    if (sum == 0) return result_doubles(c, std::vector<double>(v.size(), 0.0), kStDivideByZero);
    for (double& x : v) x = x / sum * 100;
    result_doubles(c, v);
}

// Threshold j settles at the first index where the running sum reaches it,
// which is the first index where the running maximum of the sums reaches
// it. So the thresholds are taken in ascending order against that maximum:
// one pass over the values whatever the number of thresholds.
void fn_percentile(Call& c) {
    NumArray values, thresholds;
    if (!arg_array(c, 0, &values) || !arg_array(c, 1, &thresholds) || values.size == 0 || thresholds.size == 0)
        return result_int(c, 0, kStInvalidArgument);
    std::vector<double> t = read_doubles(c, thresholds, thresholds.size);
    std::vector<int> order(t.size());
    std::iota(order.begin(), order.end(), 0);
    // NaN reaches nothing: it sorts last and never settles.
    std::stable_sort(order.begin(), order.end(), [&](int l, int r) {
        double a = t[static_cast<size_t>(l)], b = t[static_cast<size_t>(r)];
        return a < b || (!std::isnan(a) && std::isnan(b));
    });
    std::vector<int> result(t.size(), -1);
    size_t next = 0;
    double sum = 0, reached = -INFINITY;
    for (int i = 0; i < values.size && next < order.size(); ++i) {
        sum += elem_double(c, values, i);
        if (sum > reached) reached = sum;
        while (next < order.size() && reached >= t[static_cast<size_t>(order[next])])
            result[static_cast<size_t>(order[next++])] = i;
    }
    result_ints(c, result);
}

// compute op, A [, B]: with B the pairs are (A[i], B[i]); without B, "-"
// takes successive differences (A[i+1], A[i]) and the others pair A[i] with
// itself.
void fn_compute(Call& c) {
    const char* op;
    NumArray a, b;
    if (arg_text(c, 0, &op) || !arg_array(c, 1, &a)) return result_int(c, 0, kStInvalidArgument);
    const bool with_b = has_arg(c, 2);
    if (with_b && !arg_array(c, 2, &b)) return result_int(c, 0, kStInvalidArgument);
    int pairs = with_b ? std::min(a.size, b.size) : (*op == '-' ? a.size - 1 : a.size);
    if (pairs <= 0) return result_int(c, 0, kStInvalidArgument);
    if (*op != '*' && *op != '+' && *op != '-' && *op != '/') return result_int(c, 0, kStInvalidArgument);

    std::vector<double> out(static_cast<size_t>(pairs));
    bool zero_divisor = false;
    for (int i = 0; i < pairs; ++i) {
        double x, y;
        if (with_b) {
            x = elem_double(c, a, i);
            y = elem_double(c, b, i);
        } else if (*op == '-') {
            x = elem_double(c, a, i + 1);
            y = elem_double(c, a, i);
        } else {
            x = y = elem_double(c, a, i);
        }
        double r;
        switch (*op) {
        case '*': r = x * y; break;
        case '+': r = x + y; break;
        case '-': r = x - y; break;
        default:
            if (y == 0) {
                zero_divisor = true;
                r = 0;
            } else {
                r = x / y;
            }
        }
        out[static_cast<size_t>(i)] = r;
    }
    result_doubles(c, out, zero_divisor ? kStDivideByZero : kStOk);
}

namespace {

// The two arrays of a correlation or regression, read over the pairs they
// share. False (status 1 already given) when an argument is missing or is
// not an array; empty arrays are the caller's undefined case.
bool arg_pairs(Call& c, std::vector<double>* x, std::vector<double>* y) {
    NumArray ax, ay;
    if (!arg_array(c, 0, &ax) || !arg_array(c, 1, &ay)) {
        result_int(c, 0, kStInvalidArgument);
        return false;
    }
    int n = std::min(ax.size, ay.size);
    *x = read_doubles(c, ax, n);
    *y = read_doubles(c, ay, n);
    return true;
}

}  // namespace

void fn_pearson(Call& c) {
    std::vector<double> x, y;
    if (!arg_pairs(c, &x, &y)) return;
    const size_t n = x.size();
    if (n <= 1) return result_double(c, 0, kStDivideByZero);
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        double dx = x[i] - mx, dy = y[i] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double m = static_cast<double>(n - 1);
    double denominator = m * std::sqrt(sxx / m) * std::sqrt(syy / m);
    if (denominator == 0) return result_double(c, 0, kStDivideByZero);
    result_double(c, sxy / denominator);
}

void fn_regression(Call& c) {
    std::vector<double> x, y;
    if (!arg_pairs(c, &x, &y)) return;
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    double spread = sxx - sx * sx / n;  // NaN when there are no pairs
    if (spread == 0 || std::isnan(spread)) return result_doubles(c, {0, 0}, kStDivideByZero);
    double slope = (sxy - sy * sx / n) / spread;
    double intercept = (sy - slope * sx) / n;
    result_doubles(c, {intercept, slope});
}

// The slope of y = k*x through the origin, then a and c of y = a*x^2 + c.
void fn_regression2(Call& c) {
    std::vector<double> x, y;
    if (!arg_pairs(c, &x, &y)) return;
    const double n = static_cast<double>(x.size());
    double s2 = 0, s4 = 0, sxy = 0, sx2y = 0, sy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double x2 = x[i] * x[i];
        s2 += x2;
        s4 += x2 * x2;
        sxy += x[i] * y[i];
        sx2y += x2 * y[i];
        sy += y[i];
    }
    double d = n * s4 - s2 * s2;
    if (n == 0 || d == 0 || s2 == 0 || std::isnan(d) || std::isnan(s2))
        return result_doubles(c, {0, 0, 0}, kStDivideByZero);
    result_doubles(c, {sxy / s2, (n * sx2y - s2 * sy) / d, (s4 * sy - s2 * sx2y) / d});
}

}  // namespace ox::stock
