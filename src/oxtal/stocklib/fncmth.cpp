// fncmth.cpp - the default library's math, statistics and text charts.
//
// Not built yet: every routine answers status 1 (invalid argument).
#include "stocklib/fncmth.h"

namespace ox::stock {

void fn_log(Call& c) { fn_pending(c); }
void fn_log10(Call& c) { fn_pending(c); }
void fn_pow(Call& c) { fn_pending(c); }
void fn_sqrt(Call& c) { fn_pending(c); }
void fn_sum(Call& c) { fn_pending(c); }
void fn_max(Call& c) { fn_pending(c); }
void fn_min(Call& c) { fn_pending(c); }
void fn_avg(Call& c) { fn_pending(c); }
void fn_stddev(Call& c) { fn_pending(c); }
void fn_ceil(Call& c) { fn_pending(c); }
void fn_floor(Call& c) { fn_pending(c); }
void fn_sort(Call& c) { fn_pending(c); }
void fn_compute(Call& c) { fn_pending(c); }
void fn_percent(Call& c) { fn_pending(c); }
void fn_percentile(Call& c) { fn_pending(c); }
void fn_regression(Call& c) { fn_pending(c); }
void fn_regression2(Call& c) { fn_pending(c); }
void fn_histogram(Call& c) { fn_pending(c); }
void fn_pearson(Call& c) { fn_pending(c); }
void fn_pearchart(Call& c) { fn_pending(c); }
void fn_pareto(Call& c) { fn_pending(c); }
void fn_palette(Call& c) { fn_pending(c); }

}  // namespace ox::stock
