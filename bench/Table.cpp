/*
 * Reduces lists of samples to the text of table rows. Percentile does the work for the medians and
 * the range; the Row that takes paired figures formats them and hands the text to the other Row,
 * which prints.
 */
#include "Table.h"

#include <algorithm>
#include <cstdio>

namespace bench {

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Takes the nearest sample, without interpolating; p runs from 0 (smallest) to 1 (largest). For
  // four values and p = 0.5, 1.5 + 0.5 gives index 2, the upper of the middle two.
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

std::vector<double> Paired::Ratios() const {
  std::vector<double> out;
  // Paired::Add appends to both lists together and only positive figures, so the indexes match and
  // no divisor is 0.
  for (size_t i = 0; i < ours.size(); ++i) out.push_back(ours[i] / peer[i]);
  return out;
}

namespace {
std::string Figure(double value, const char* unit) {
  // From 100 up the decimal is dropped: 123.4 prints as 123, 12.34 as 12.3.
  char text[64];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f %s" : "%.1f %s", value, unit);
  return text;
}
}  // namespace

void Row(const std::string& work, const std::string& peerName, const Paired& figures,
         const char* unit) {
  if (figures.ours.empty()) {
    Row(work, "?", peerName + ": ?", "no complete round");
    return;
  }
  std::vector<double> ratios = figures.Ratios();
  char ratio[96];
  // Ratios of 0.8, 1.0 and 1.5 print as "**1.00** (0.80–1.50, 3 rounds)".
  std::snprintf(ratio, sizeof ratio, "**%.2f** (%.2f–%.2f, %zu rounds)", Median(ratios),
                Percentile(ratios, 0), Percentile(ratios, 1), ratios.size());
  Row(work, Figure(Median(figures.ours), unit),
      peerName + ": " + Figure(Median(figures.peer), unit), ratio);
}

void Row(const std::string& work, const std::string& ours, const std::string& peer,
         const std::string& ratio) {
  std::printf("TABLE| %s | %s | %s | %s |\n", work.c_str(), ours.c_str(), peer.c_str(),
              ratio.c_str());
  // Output to a pipe is buffered in blocks; flushing hands each row over at once.
  std::fflush(stdout);
}

}  // namespace bench
