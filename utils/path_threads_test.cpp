/*
 * Sixteen threads call GetPath at once; whichever publishes API_ROOT first, every caller must get
 * the same text, and the published pointer must hold it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "utils/path.h"

namespace brenvoll::utils {
namespace {

TEST(GetPathThreadsTest, EveryCallerSeesOneText) {
  std::vector<std::string> seen(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = GetPath(); });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(seen[0].empty());
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*API_ROOT.load(), seen[0]);
}

}  // namespace
}  // namespace brenvoll::utils
