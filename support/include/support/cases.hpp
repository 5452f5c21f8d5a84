// Names parameterised cases after their `name` member, so a failure says which row.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace veltra::test {

struct CaseName {
    template <class P> std::string operator()(const testing::TestParamInfo<P> &param) const {
        return param.param.name;
    }
};

} // namespace veltra::test
