// fncmth_chart.cpp - text charts: the stacked bar chart (histogram), the
// cumulative bar chart with a percentage ruler (pareto) and the scatter chart
// with the correlation coefficient (pearchart). Each returns its lines as an
// array of texts; none prints.
//
// pareto and pearchart write their own shorter status lines.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stocklib/fncmth.h"
#include "stocklib/fncmth_common.h"

namespace ox::stock {

using namespace mth;

namespace {

// Largest precision a chart accepts for its numbers; more digits than a
// double holds only pad with zeros.
constexpr int kMaxPrecision = 100;

// Bar length of the stacked chart at full scale.
constexpr int kBarWidth = 62;

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char buf[128];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
    } else if (n > 0) {
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

// text right-aligned in width columns (never cut).
void append_right(std::string& out, std::string_view text, size_t width) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out.append(text);
}

Value* lines_array(Call& c, const std::vector<std::string>& lines) {
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return make_text_array(c, views);
}

// The short status lines of pareto and pearchart.
void chart_status_line(Call& c, bool array_result) {
    c.line_written = true;
    if (!c.lib->log) return;
    const char* format = c.status == kStOk               ? "%-10s:success ,R=\"%.10s\""
                         : c.status == kStDivideByZero ? "%-10s:devid by zero ,R=\"%.10s\""
                                                       : "%-10s:invalid argument ,R=\"%.10s\"";
    c.lib->log(c.lib, c.status == kStOk ? 3 : 2, " System Function", format, c.name,
               array_result ? "##ARRAY##" : c.render);
}

void chart_failure(Call& c, int status) {
    result_int(c, 0, status);
    chart_status_line(c, false);
}

void chart_result(Call& c, const std::vector<std::string>& lines) {
    result_value(c, lines_array(c, lines));
    chart_status_line(c, true);
}

// ---------------------------------------------------------------------------
// histogram

struct Series {
    std::string_view name;
    NumArray values;
};

// Smallest and largest value with the label of the row that last reached
// each, and the sum, over the rows counted.
struct Extremes {
    double min = 0, max = 0, sum = 0;
    std::string_view min_label, max_label;
    bool any = false;

    void add(double v, std::string_view label) {
        if (!any || v >= max) {
            max = v;
            max_label = label;
        }
        if (!any || v <= min) {
            min = v;
            min_label = label;
        }
        sum += v;
        any = true;
    }
};

// Integer digits of a number, at least 1.
int integer_digits(double v) {
    if (!std::isfinite(v)) return 1;
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.0f", std::trunc(std::fabs(v)));
    return n > 1 ? n : 1;
}

struct HistogramOptions {
    bool percent, show_min, show_max, show_avg, total_line, row_totals, missing;
};

HistogramOptions read_options(const char* letters) {
    auto has = [letters](char ch) { return std::strchr(letters, ch) != nullptr; };
    return {has('P'), has('I'), has('A'), has('V'), has('T'), has('L'), has('M')};
}

// The MIN / MAX / AVG items of a legend line.
void append_legend_items(std::string& line, const HistogramOptions& o, const Extremes& e, int counted,
                         int number_width, int precision, size_t label_width) {
    if (o.show_min) {
        appendf(line, " MIN:% *.*f(", number_width, precision, e.min);
        append_right(line, e.min_label, label_width);
        line += ") ";
    }
    if (o.show_max) {
        appendf(line, " MAX:% *.*f(", number_width, precision, e.max);
        append_right(line, e.max_label, label_width);
        line += ") ";
    }
    if (o.show_avg) appendf(line, " AVG:% *.*f ", number_width, precision, counted ? e.sum / counted : 0.0);
}

}  // namespace

// histogram options, precision, labels, [name,] values, [name,] values, ...
void fn_histogram(Call& c) {
    const char* letters;
    int precision;
    NumArray labels;
    if (arg_text(c, 0, &letters) || arg_int(c, 1, &precision) || !arg_array(c, 2, &labels) || precision < 0 ||
        precision > kMaxPrecision)
        return result_int(c, 0, kStInvalidArgument);
    const HistogramOptions opt = read_options(letters);

    std::vector<Series> series;
    std::string_view pending_name;
    size_t name_width = 0;
    int rows = labels.size;
    for (int i = 3; i < c.argc; ++i) {
        NumArray values;
        if (arg_array(c, i, &values)) {
            series.push_back({pending_name, values});
            name_width = std::max(name_width, pending_name.size());
            rows = std::max(rows, values.size);
            pending_name = {};
        } else {
            Value* v = nullptr;
            arg_value(c, i, &v);
            pending_name = value_text(c, v);  // nil reads as an empty name
        }
    }

    // Labels: after the first empty one all further labels are empty.
    std::vector<std::string_view> label(static_cast<size_t>(rows));
    size_t label_width = 1;
    for (int k = 0; k < labels.size; ++k) {
        const char* text;
        if (elem_text(c, labels.value, k, &text) || !*text) break;
        label[static_cast<size_t>(k)] = text;
        label_width = std::max(label_width, label[static_cast<size_t>(k)].size());
    }

    // Values (missing ones are 0), row totals and the statistics.
    std::vector<std::vector<double>> value(series.size());
    for (size_t s = 0; s < series.size(); ++s) value[s] = read_doubles(c, series[s].values, series[s].values.size);
    auto at = [&value](size_t s, int k) {
        return static_cast<size_t>(k) < value[s].size() ? value[s][static_cast<size_t>(k)] : 0.0;
    };
    std::vector<double> total(static_cast<size_t>(rows), 0.0);
    std::vector<char> missing(static_cast<size_t>(rows), 0);
    std::vector<Extremes> per_series(series.size());
    Extremes totals;
    int counted = 0;
    for (int k = 0; k < rows; ++k) {
        const size_t r = static_cast<size_t>(k);
        for (size_t s = 0; s < series.size(); ++s) {
            total[r] += at(s, k);
            if (at(s, k) < 0) missing[r] = opt.missing;
        }
        if (missing[r]) continue;
        for (size_t s = 0; s < series.size(); ++s) per_series[s].add(at(s, k), label[r]);
        totals.add(total[r], label[r]);
        ++counted;
    }
    const int digits = integer_digits(totals.max);

    int status = kStOk;
    double scale = totals.max;
    if (opt.percent) {
        if (totals.max > 100) status = kStInvalidArgument;
        else scale = 100;
    }

    static const char kFill[] = "=x+*#";
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(rows) + series.size() + 2);
    for (int k = 0; k < rows; ++k) {
        const size_t r = static_cast<size_t>(k);
        std::string line;
        append_right(line, label[r], label_width);
        line += '|';
        if (missing[r]) {
            line += " Missing.";
            lines.push_back(std::move(line));
            continue;
        }
        double running = 0;
        int drawn = 0;
        for (size_t s = 0; s < series.size(); ++s) {
            double v = at(s, k);
            if (v > 0) running += v;  // negative values draw as 0
            double end = scale > 0 ? std::floor(running * kBarWidth / scale) : 0;
            // Bars never leave the chart: not for NaN or infinite data, nor
            // where negative values make a row's drawn length exceed its total.
            int pos = end > 0 ? static_cast<int>(std::min(end, double(kBarWidth))) : 0;
            if (pos > drawn) {
                line.append(static_cast<size_t>(pos - drawn), kFill[s % 5]);
                drawn = pos;
            }
        }
        if (opt.row_totals) appendf(line, "%*.*f", digits + precision, precision, total[r]);
        lines.push_back(std::move(line));
    }

    std::string ruler(label_width, '-');
    ruler += '+';
    ruler.append(30, '-');
    ruler += '+';
    ruler.append(30, '-');
    ruler += '|';
    lines.push_back(std::move(ruler));

    if (opt.show_min || opt.show_max || opt.show_avg) {
        const int number_width = digits + precision + 2;
        for (size_t s = 0; s < series.size(); ++s) {
            std::string line;
            append_right(line, series[s].name, name_width);
            line += " (";
            line += kFill[s % 5];
            line += ") ";
            append_legend_items(line, opt, per_series[s], counted, number_width, precision, label_width);
            lines.push_back(std::move(line));
        }
        if (opt.total_line) {
            std::string line;
            append_right(line, "TOTAL", name_width + 5);
            append_legend_items(line, opt, totals, counted, number_width, precision, label_width);
            lines.push_back(std::move(line));
        }
    }
    result_value(c, lines_array(c, lines), status);
}

// ---------------------------------------------------------------------------
// pareto

// pareto labels, values [, precision]: one bar per pair, each starting where
// the shares of the pairs before it end, on a scale of 50 columns.
void fn_pareto(Call& c) {
    if (c.argc < 2) return chart_failure(c, kStInvalidArgument);
    int precision = 0;
    if (has_arg(c, 2)) arg_int(c, 2, &precision);
    if (precision < 0 || precision > kMaxPrecision) return chart_failure(c, kStInvalidArgument);
    NumArray labels, values;
    if (!arg_array(c, 0, &labels)) labels = {};
    if (!arg_array(c, 1, &values)) values = {};
    const int n = std::min(labels.size, values.size);

    std::vector<double> value = read_doubles(c, values, n);
    double sum = 0;
    for (double v : value) sum += v;

    // Half a share in columns, rounded up. Negative values can make shares
    // run far beyond 100 percent; bars stop at twice the scale, which leaves
    // rounding at the end of a true scale alone.
    auto columns = [](double share) {
        double half = std::ceil(share / 2);
        return half > 0 ? static_cast<size_t>(std::min(half, 100.0)) : size_t{0};
    };

    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(n) + 3);
    lines.emplace_back();
    double before = 0;
    for (int i = 0; i < n; ++i) {
        const char* label;
        if (elem_text(c, labels.value, i, &label)) label = "";
        double share = sum != 0 ? value[static_cast<size_t>(i)] * 100 / sum : 0.0;
        std::string line;
        append_right(line, label, 22);
        line += '|';
        line.append(columns(before), ' ');
        line.append(columns(share), '=');
        appendf(line, "%.*f", precision, value[static_cast<size_t>(i)]);
        lines.push_back(std::move(line));
        before += share;
    }
    lines.emplace_back("----------------------+-------------------------+------------------------|");
    lines.emplace_back("                                                50%                     100%");
    chart_result(c, lines);
}

void fn_palette(Call& c) { fn_pareto(c); }

// ---------------------------------------------------------------------------
// pearchart

namespace {

constexpr int kCanvasWidth = 70;
constexpr int kCanvasHeight = 35;

// Smallest and largest finite value (0 and 0 when there is none).
void finite_range(const std::vector<double>& v, double* lo, double* hi) {
    bool any = false;
    *lo = *hi = 0;
    for (double x : v) {
        if (!std::isfinite(x)) continue;
        if (!any || x < *lo) *lo = x;
        if (!any || x > *hi) *hi = x;
        any = true;
    }
}

// Canvas cell of a value, or -1 when it falls off (non-finite data).
int cell(double v, double lo, double range, int last) {
    double at = std::floor((v - lo) * last / range);
    return at >= 0 && at <= last ? static_cast<int>(at) : -1;
}

}  // namespace

void fn_pearchart(Call& c) {
    NumArray ax, ay;
    if (c.argc < 2) return chart_failure(c, kStInvalidArgument);
    if (!arg_array(c, 0, &ax)) ax = {};
    if (!arg_array(c, 1, &ay)) ay = {};
    const int n = std::min(ax.size, ay.size);
    if (n < 2) return chart_failure(c, kStDivideByZero);
    std::vector<double> x = read_doubles(c, ax, n), y = read_doubles(c, ay, n);

    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) {
        mx += x[static_cast<size_t>(i)];
        my += y[static_cast<size_t>(i)];
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        double dx = x[static_cast<size_t>(i)] - mx, dy = y[static_cast<size_t>(i)] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double m = n - 1;
    const double sx = std::sqrt(sxx / m), sy = std::sqrt(syy / m);
    const double r = sx == 0 || sy == 0 ? 0.0 : sxy / (m * sx * sy);

    // The frame, then the diagonal inside it, then the points over both.
    std::vector<std::string> canvas(kCanvasHeight, std::string(kCanvasWidth, ' '));
    for (int row = 0; row < kCanvasHeight; ++row) {
        std::string& line = canvas[static_cast<size_t>(row)];
        if (row == 0 || row == kCanvasHeight - 1) {
            line.assign(kCanvasWidth, '-');
            line.front() = line.back() = '+';
        } else {
            line.front() = line.back() = '|';
        }
    }
    for (int j = 1; j < kCanvasHeight - 1; ++j) canvas[static_cast<size_t>(kCanvasHeight - 1 - j)][static_cast<size_t>(2 * j)] = '.';

    double xlo, xhi, ylo, yhi;
    finite_range(x, &xlo, &xhi);
    finite_range(y, &ylo, &yhi);
    const double xrange = std::max(xhi - xlo, double(kCanvasWidth));
    const double yrange = std::max(yhi - ylo, double(kCanvasHeight));
    for (int i = 0; i < n; ++i) {
        int col = cell(x[static_cast<size_t>(i)], xlo, xrange, kCanvasWidth - 1);
        int row = cell(y[static_cast<size_t>(i)], ylo, yrange, kCanvasHeight - 1);
        if (col >= 0 && row >= 0) canvas[static_cast<size_t>(kCanvasHeight - 1 - row)][static_cast<size_t>(col)] = '*';
    }

    std::vector<std::string> lines(2);
    lines.emplace_back();
    appendf(lines.back(), "\t\t\tP = %g\n", r);
    lines.emplace_back();
    for (std::string& line : canvas) lines.push_back(std::move(line));
    chart_result(c, lines);
}

}  // namespace ox::stock
