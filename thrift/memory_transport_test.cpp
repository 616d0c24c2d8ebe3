/*
 * Checks TMemoryBuffer through its own calls and through the TTransport interface: writes append
 * in order, reads take from the front, a short read takes what is there and fails with
 * END_OF_FILE, and Open, Close and Flush change nothing. The mixed test keeps two strings, every
 * byte written and every byte read. After each round it checks that the bytes read are a prefix of
 * those written and that Bytes() shows exactly the rest.
 */
#include "thrift/memory_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "thrift/exceptions.h"

namespace brenvoll::thrift {
namespace {

TEST(MemoryBufferTest, WritesAppendAndReadsConsume) {
  TMemoryBuffer buf;
  ASSERT_TRUE(buf.Write("abc", 3).ok());
  ASSERT_TRUE(buf.Write("de", 2).ok());
  EXPECT_EQ(buf.Bytes(), "abcde");
  char out[3] = {};
  ASSERT_TRUE(buf.ReadAll(out, 2).ok());
  EXPECT_EQ(std::string(out, 2), "ab");
  EXPECT_EQ(buf.Bytes(), "cde");
  EXPECT_EQ(buf.TakeBytes(), "cde");
  EXPECT_EQ(buf.Available(), 0u);
}

TEST(MemoryBufferTest, ShortReadConsumesWhatIsThereAndFailsWithEof) {
  // The constructor leaves "xy" waiting to be read.
  TMemoryBuffer buf(std::string("xy"));
  char out[4] = {};
  Error e = buf.ReadAll(out, 4);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), transport_error::kEndOfFile);
  EXPECT_EQ(e.text(), "EOF");
  // Even though the read failed, the two bytes that were there were copied into out and consumed.
  EXPECT_EQ(std::string(out, 2), "xy");
  EXPECT_EQ(buf.Available(), 0u);
  // The buffer is empty now, so even a one-byte read fails.
  EXPECT_FALSE(buf.ReadAll(out, 1).ok());
}

TEST(MemoryBufferTest, BufferedAndPlainCallsShareOneStream) {
  // Values written and read through the windows and through the virtual calls, mixed,
  // across growth of the buffer and the reuse of its consumed front.
  TMemoryBuffer buf;
  TTransport& t = buf;
  std::string written, read;
  // 700 bytes is more than any single read here, which is capped at 350.
  char out[700];
  for (int round = 0; round < 40; ++round) {
    // Sizes vary by round, for example round 20: a is 7 bytes of 'u' (20 % 7 + 1) and b is 260
    // bytes of 'U' (20 * 13 % 300). The read size is min(Available, 341), from 20 * 17 % 350 + 1.
    std::string a(static_cast<size_t>(round % 7 + 1), static_cast<char>('a' + round % 26));
    std::string b(static_cast<size_t>(round * 13 % 300), static_cast<char>('A' + round % 26));
    ASSERT_TRUE(t.WriteBuffered(a.data(), a.size()).ok());
    ASSERT_TRUE(t.Write(b.data(), b.size()).ok());
    written += a + b;
    EXPECT_EQ(buf.Available(), written.size() - read.size());
    size_t n = std::min<size_t>(buf.Available(), static_cast<size_t>(round * 17 % 350 + 1));
    // Odd rounds read through ReadBuffered. Even rounds try PeekBuffered followed by
    // ConsumeBuffered, and fall back to ReadAll when the peek returns null.
    if (round % 2) {
      ASSERT_TRUE(t.ReadBuffered(out, n).ok());
    } else if (const char* p = t.PeekBuffered(n)) {
      std::memcpy(out, p, n);
      t.ConsumeBuffered(n);
    } else {
      ASSERT_TRUE(t.ReadAll(out, n).ok());
    }
    read.append(out, n);
    // The round number is printed on failure so the failing mix of sizes can be found.
    ASSERT_EQ(read, written.substr(0, read.size())) << round;
    EXPECT_EQ(buf.Bytes(), std::string_view(written).substr(read.size())) << round;
  }
  EXPECT_EQ(buf.TakeBytes(), written.substr(read.size()));
  // TakeBytes left the buffer empty, so a buffered read of one byte must fail.
  EXPECT_FALSE(buf.ReadBuffered(out, 1).ok());  // empty now: EOF through the plain path
}

TEST(MemoryBufferTest, AlwaysOpen) {
  TMemoryBuffer buf;
  EXPECT_TRUE(buf.IsOpen());
  EXPECT_TRUE(buf.Close().ok());
  // Close has no effect: the buffer still reports itself open.
  EXPECT_TRUE(buf.IsOpen());
  EXPECT_TRUE(buf.Flush().ok());
}

}  // namespace
}  // namespace brenvoll::thrift
