// What the tests with brokers on the air register before their first test:
// the brokers' network of their own, where localhost is ::1 first (on the
// emulator's air only: the kernel's Bluetooth sockets exist in the first
// namespace alone), then the /tmp of this process's own that btvirt's fixed
// paths need (the brokers' directories go there too).
#pragma once

#include "support/air.hpp"
#include "support/private_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace veltra::radio_test {

// Returns true, for a constant at namespace scope.
inline bool register_air_and_brokers() {
    if (air_kind() == AirKind::emulator) {
        testing::AddGlobalTestEnvironment(new gateway_test::PrivateNetwork);
    }
    testing::AddGlobalTestEnvironment(new PrivateTmp);
    return true;
}

// A test's patience, at least floor: the waits of a run through brokers
// and processes end as soon as what they wait for comes.
inline milliseconds patience_at_least(milliseconds floor) {
    return std::max(floor, patience());
}

} // namespace veltra::radio_test
