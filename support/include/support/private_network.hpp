// The broker tests' network: a namespace of the test process's own (see
// enter_private_network), entered before the first test and before any
// thread starts.
#pragma once

#include "support/broker.hpp"

#include <gtest/gtest.h>

namespace veltra::gateway_test {

class PrivateNetwork : public testing::Environment {
  public:
    void SetUp() override {
        const std::string problem = enter_private_network();
        ASSERT_EQ(problem, "") << "the broker tests need a network of their own";
    }
};

} // namespace veltra::gateway_test
