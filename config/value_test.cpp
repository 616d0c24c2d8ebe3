#include "config/value.h"

#include <gtest/gtest.h>

namespace brenvoll::config {
namespace {

// 300,000 levels of sections and of lists: freed without a call per level, which
// would overflow the stack long before.
TEST(ValueTest, DeepTreesAreFreedWithoutRecursion) {
  for (bool lists : {false, true}) {
    Value root;
    Value* at = &root;
    for (int i = 0; i < 300'000; ++i) {
      if (lists) {
        *at = Value(Value::List{Value("leaf"), Value()});
        at = &at->list().back();
      } else {
        *at = Value(Value::Section{{"a", Value(1)}, {"b", Value()}});
        at = &at->section().at("b");
      }
    }
    root = Value();
    EXPECT_TRUE(root.is_null());
  }
}

TEST(ValueTest, DottedKeysAreMarkedAtEveryLevel) {
  Value tree(Value::Section{
      {"plain", Value(Value::Section{{"x.y", Value(1)}, {"z", Value(Value::Section{})}})},
      {"other", Value(2)}});
  tree.MarkDottedKeys();
  EXPECT_FALSE(tree.has_dotted_keys());
  EXPECT_TRUE(tree.section().at("plain").has_dotted_keys());
  EXPECT_FALSE(tree.section().at("plain").section().at("z").has_dotted_keys());
}

}  // namespace
}  // namespace brenvoll::config
