#include <gtest/gtest.h>
TEST(HubRules, Placeholder) {}
