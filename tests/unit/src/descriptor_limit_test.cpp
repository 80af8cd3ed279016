#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "descriptor_limit.hpp"

namespace {

// The test lowers its own soft limit, raises it again and leaves it as it found it.
TEST(DescriptorLimit, the_soft_limit_is_raised_to_the_hard_limit) {
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = qb::raise_descriptor_limit();
  struct rlimit after{};
  ::getrlimit(RLIMIT_NOFILE, &after);
  // Once there, a second call changes nothing.
  auto again = qb::raise_descriptor_limit();
  ::setrlimit(RLIMIT_NOFILE, &before);

  ASSERT_TRUE(raised.has_value()) << raised.error();
  EXPECT_EQ(*raised, before.rlim_max);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(again.value_or(0), before.rlim_max);
}

}  // namespace
