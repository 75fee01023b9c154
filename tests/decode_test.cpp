#include <gtest/gtest.h>
TEST(Decode, Placeholder) {}
