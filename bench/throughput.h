// Reading speed of one document: MB/s over a number of rounds, after one round to warm up.
#pragma once

#include <chrono>
#include <string>

template <typename F>
double mb_per_s(const std::string& doc, int rounds, F&& read_once) {
    read_once();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) read_once();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(doc.size()) * rounds / took.count() / 1e6;
}
