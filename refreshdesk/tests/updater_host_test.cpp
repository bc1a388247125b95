#include <gtest/gtest.h>
TEST(UpdaterHost, Placeholder) {}
