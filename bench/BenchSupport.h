#pragma once
// What the store-level and application-level benchmarks share: timing, medians and the search
// texts by number.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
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

// The memory's own time for a search: milliseconds to read `text` once on every processor, each
// thread its share, 8 bytes at a time. The threads are started and waiting before the clock
// starts, and it stops when the last one is through.
inline double streamMilliseconds(std::string_view text) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::chrono::steady_clock::time_point> ends(threads);
    std::vector<uint64_t> sums(threads * 8); // apart, so that no two threads share a cache line
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t) {
        readers.emplace_back([&, t] {
            const size_t first = text.size() * t / threads / 8 * 8;
            const size_t end =
                t + 1 == threads ? text.size() / 8 * 8 : text.size() * (t + 1) / threads / 8 * 8;
            ++ready;
            while (!go.load(std::memory_order_acquire)) {
            }
            uint64_t sum = 0;
            for (size_t at = first; at < end; at += 8) {
                uint64_t word;
                std::memcpy(&word, text.data() + at, 8);
                sum ^= word;
            }
            sums[t * 8] = sum;
            ends[t] = std::chrono::steady_clock::now();
        });
    }
    while (ready.load() < threads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (auto& reader : readers)
        reader.join();
    benchmark::DoNotOptimize(sums.data());
    return std::chrono::duration<double, std::milli>(*std::max_element(ends.begin(), ends.end()) -
                                                     start)
        .count();
}

// Search texts by number: 0 one letter, 1 a common word, 2 a rare word, 3 no match, 4 a word
// typed without its accents.
const char* searchText(int64_t which);
// Every note count with every search text.
void searchArguments(benchmark::internal::Benchmark* b);
