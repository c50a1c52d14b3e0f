// The rows of the one table that `./run bench` prints: each bench program
// prints its own detail, then rows that start with "TABLE|", which the run
// script collects.
#pragma once

#include <string>
#include <vector>

namespace bench {

double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double p);

// Per-round figures of two contenders measured alternately in one run.
struct Paired {
  std::vector<double> ours;
  std::vector<double> peer;
  void Add(double a, double b) {
    if (a > 0 && b > 0) {
      ours.push_back(a);
      peer.push_back(b);
    }
  }
  // ours / peer per round.
  std::vector<double> Ratios() const;
};

// "| work | ours | peer | ratio (min–max) |". unit is printed after both
// medians; the ratio is the median of the per-round ratios.
void Row(const std::string& work, const std::string& peerName, const Paired& figures,
         const char* unit);
// A row whose figures are already text.
void Row(const std::string& work, const std::string& ours, const std::string& peer,
         const std::string& ratio);

}  // namespace bench
