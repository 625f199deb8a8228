/*
 * Sorts its own copy of the values and returns the middle one, or -1 for none.
 */
#pragma once

// Shared by the benchmark programs.
#include <algorithm>
#include <cstddef>
#include <vector>

inline double median(std::vector<double> Values)
{
    if (Values.empty())
        return -1;
    std::sort(Values.begin(), Values.end());
    const std::size_t N = Values.size();
    // An even count averages the middle pair: 1, 2, 4, 9 gives 3.
    return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}
