#pragma once
// One printed line per figure of the benchmarks, all in one form:
// "<area>: <figure>  app <value>  peer <value>  ratio <r> (goal <= <g>)".
// The peer is what the figure is held against: a plain tool doing the same
// work, or the bound itself where the goal is one. Main thread of the run.

#include <cstdio>

namespace velmora::bench {

inline void print_figure(const char* area, const char* figure, double ours, double peer, const char* unit,
                         double goal) {
  const double ratio = peer > 0 ? ours / peer : 0;
  std::printf("%s: %s  app %.1f %s  peer %.1f %s  ratio %.2f (goal <= %.2f)\n", area, figure, ours, unit, peer, unit,
              ratio, goal);
  std::fflush(stdout);
}

}  // namespace velmora::bench
