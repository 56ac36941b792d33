// The benchmark process's own memory, from /proc/self.
#pragma once

#include <fstream>
#include <string>

// A line of /proc/self/status in megabytes: "VmRSS" (now) or "VmHWM" (the peak since the last reset).
inline double memory_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

// Starts the peak over from what the process holds now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
