#pragma once

// Whether reading an entry costs the same wherever it stands in its archive:
// the mean of the last tenth of per-entry costs against the first tenth.

#include <cstddef>
#include <vector>

struct PlaceCost {
  double front = 0;  // mean of the first tenth
  double back = 0;   // mean of the last tenth
  double ratio() const { return front > 0 ? back / front : 0; }
};

inline PlaceCost place_cost(const std::vector<double>& cost) {
  PlaceCost p;
  const std::size_t tenth = cost.size() / 10;
  if (tenth == 0) return p;
  for (std::size_t i = 0; i < tenth; ++i) {
    p.front += cost[i];
    p.back += cost[cost.size() - 1 - i];
  }
  p.front /= static_cast<double>(tenth);
  p.back /= static_cast<double>(tenth);
  return p;
}
