#include "thrift/memory_transport.h"

#include <gtest/gtest.h>

namespace brenvoll::thrift {
namespace {

TEST(MemoryBufferTest, WritesAppendAndReadsConsume) {
  TMemoryBuffer buf;
  ASSERT_FALSE(buf.Write("abc", 3));
  ASSERT_FALSE(buf.Write("de", 2));
  EXPECT_EQ(buf.Bytes(), "abcde");
  char out[3] = {};
  ASSERT_FALSE(buf.ReadAll(out, 2));
  EXPECT_EQ(std::string(out, 2), "ab");
  EXPECT_EQ(buf.Bytes(), "cde");
  EXPECT_EQ(buf.TakeBytes(), "cde");
  EXPECT_EQ(buf.Available(), 0u);
}

TEST(MemoryBufferTest, ShortReadConsumesWhatIsThereAndFailsWithEof) {
  TMemoryBuffer buf(std::string("xy"));
  char out[4] = {};
  Error e = buf.ReadAll(out, 4);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), transport_error::kEndOfFile);
  EXPECT_EQ(e.text(), "EOF");
  EXPECT_EQ(std::string(out, 2), "xy");
  EXPECT_EQ(buf.Available(), 0u);
  EXPECT_TRUE(buf.ReadAll(out, 1));
}

TEST(MemoryBufferTest, AlwaysOpen) {
  TMemoryBuffer buf;
  EXPECT_TRUE(buf.IsOpen());
  EXPECT_FALSE(buf.Close());
  EXPECT_TRUE(buf.IsOpen());
  EXPECT_FALSE(buf.Flush());
}

}  // namespace
}  // namespace brenvoll::thrift
