// The program's log as a test case sees it (process_log), read from a mark so a case sees its own lines.
#pragma once

#include <string>

#include "support/test_support.h"

namespace tickreel::testing {

class TestLog {
public:
    // Opens the case's log when it isn't yet.
    static TestLog& instance() {
        static TestLog log;
        (void)process_log();
        return log;
    }
    std::size_t mark() const { return text().size(); }
    std::string since(std::size_t mark) const {
        auto all = text();
        return mark < all.size() ? all.substr(mark) : std::string();
    }
    std::string text() const { return read_text(process_log()); }
};

}  // namespace tickreel::testing
