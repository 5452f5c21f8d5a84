// Comparing two sets of names so that a failure names what one lacks.
#pragma once

#include <set>
#include <string>

namespace veltra::test {

// The names of `have` that `want` lacks, space-separated; empty when none.
inline std::string missing_from(const std::set<std::string> &want,
                                const std::set<std::string> &have) {
    std::string missing;
    for (const std::string &name : have) {
        if (!want.contains(name)) missing += (missing.empty() ? "" : " ") + name;
    }
    return missing;
}

} // namespace veltra::test
