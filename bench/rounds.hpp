#pragma once

// The figures of a benchmark measured in alternating rounds against a peer:
// each figure is a value per round for us and for the peer, reported as the
// median round with the lowest and the highest beside it, and the same for
// the ratio of each round's two values. Alternating rounds let a change in
// the machine's load weigh on both sides alike; the spread shows how much it
// did.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace holvex::bench {

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "12.3 [11.0-14.1]"
inline std::string shown(const Spread& s, int decimals) {
    return fmt::format("{:.{}f} [{:.{}f}-{:.{}f}]", s.median, decimals, s.low, decimals, s.high, decimals);
}

// One figure: a value per round for each side.
struct Figure {
    Figure(std::string name, std::string unit, int decimals)
        : name(std::move(name)), unit(std::move(unit)), decimals(decimals) {}

    std::string name;
    std::string unit;
    int decimals = 1;
    std::vector<double> ours, peer;

    // The ratio ours / peer of each round.
    std::vector<double> ratios() const {
        std::vector<double> out;
        for (std::size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) out.push_back(ours[i] / peer[i]);
        return out;
    }
};

// "name: ours 12.3 [11.0-14.1] MiB/s, peer 10.0 [9.1-11.2], ratio 1.23 [1.10-1.31] (goal >= 1.2)"
inline void print(const Figure& f, const std::string& peer_name, const std::string& goal) {
    fmt::print("{}: ours {} {}, {} {}, ratio {}{}\n", f.name, shown(spread(f.ours), f.decimals), f.unit, peer_name,
               shown(spread(f.peer), f.decimals), shown(spread(f.ratios()), 2),
               goal.empty() ? "" : " (goal " + goal + ")");
}

}  // namespace holvex::bench
