#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "lab/strategy_run.h"

namespace campaign_desk::lab {

// One setting of a sweep and the values it takes.
struct SweepAxis {
  std::string key;
  std::vector<Json> values;  // numbers, or texts where a value is not one
};

// "key=v1,v2,...": the key as given, each value a JSON number where it reads
// as one. Throws std::invalid_argument for a text without "=", an empty key,
// or an empty value.
SweepAxis parse_sweep_axis(std::string_view text);

// Every combination of the axes' values, the first axis varying slowest; each
// a JSON object of the axes' keys. One empty object without axes. Throws
// std::invalid_argument when two axes name the same key.
std::vector<Json> sweep_grid(const std::vector<SweepAxis>& axes);

// Runs each keyword set under the same conditions, `threads` sets at a time.
// The figures come in the sets' order and are the same whatever the number
// of threads. `progress`, when given, is called on the calling thread about
// five times a second with the share of all the sets' hours done, and once
// with 1 at the end. A set that fails rethrows its failure after every set
// has ended. A stop request through `stop` ends the running sets within a
// pass and skips the rest; the figures are then marked cancelled.
std::vector<StrategyFigures> run_sets(const std::vector<Json>& settings, const LabConditions& conditions,
                                      unsigned threads, const std::function<void(double)>& progress = {},
                                      std::stop_token stop = {});

}  // namespace campaign_desk::lab
