#pragma once
// What the store-level and application-level benchmarks share: timing, medians and the search
// texts by number.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Sets the counter `name` to the samples' median, `name`_p95 to their 95th percentile and
// `name`_worst to the slowest: a median hides a one-in-forty stall.
inline void reportMedian(benchmark::State& state, std::vector<double>& samples, const char* name) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters[name] = samples[samples.size() / 2];
    state.counters[std::string(name) + "_p95"] = samples[(samples.size() * 95 - 1) / 100];
    state.counters[std::string(name) + "_worst"] = samples.back();
}

// Search texts by number: 0 one letter, 1 a common word, 2 a rare word, 3 no match, 4 a word
// typed without its accents.
const char* searchText(int64_t which);
// Every note count with every search text.
void searchArguments(benchmark::internal::Benchmark* b);
