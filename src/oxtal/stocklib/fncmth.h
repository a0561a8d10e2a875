// fncmth.h - the default library's math, statistics and text charts:
// functions of one number and aggregates (fncmth.cpp), percentages,
// thresholds, element-wise arithmetic, correlation and regressions
// (fncmth_stats.cpp), the multi-column sort (fncmth_sort.cpp) and the charts
// (fncmth_chart.cpp). Every routine follows the library frame; pareto,
// palette and pearchart write their own shorter status lines.
#pragma once

#include "stocklib/frame.h"

namespace ox::stock {

void fn_log(Call& c);
void fn_log10(Call& c);
void fn_pow(Call& c);
void fn_sqrt(Call& c);
void fn_sum(Call& c);
void fn_max(Call& c);
void fn_min(Call& c);
void fn_avg(Call& c);
void fn_stddev(Call& c);
void fn_ceil(Call& c);
void fn_floor(Call& c);
void fn_sort(Call& c);
void fn_compute(Call& c);
void fn_percent(Call& c);
void fn_percentile(Call& c);
void fn_regression(Call& c);
void fn_regression2(Call& c);
void fn_histogram(Call& c);
void fn_pearson(Call& c);
void fn_pearchart(Call& c);
void fn_pareto(Call& c);
void fn_palette(Call& c);

}  // namespace ox::stock
