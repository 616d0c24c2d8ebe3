// The message bytes as a receiving server sees them: tables of exact output.
#include "mailer/mime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "tests/support/zone.h"

namespace brenvoll::mailer {
namespace {

using testutil::LocalZone;

std::string Rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `total` copies of the letter `c` as "q" words: `first` in the first, 63 in the others,
// each word after `sep`.
std::string QRun(char c, size_t first, size_t total, std::string_view sep) {
  std::string out;
  for (size_t n = std::min(first, total); total > 0; n = std::min<size_t>(63, total)) {
    if (!out.empty()) out += sep;
    out += "=?UTF-8?q?" + std::string(n, c) + "?=";
    total -= n;
  }
  return out;
}

// Every line of `header` (lines end with CRLF) holds more than blanks (RFC 5322 3.2.2:
// a reader may take a line of blanks for the end of the header) and at most 998
// characters, 76 where an encoded word stands.
void ExpectHeaderLinesFit(std::string_view header) {
  while (!header.empty()) {
    size_t end = header.find("\r\n");
    std::string_view line = header.substr(0, end);
    EXPECT_NE(line.find_first_not_of(" \t"), std::string_view::npos)
        << "a line of " << line.size() << " blanks alone";
    EXPECT_LE(line.size(), 998u) << line;
    if (line.find("=?") != std::string_view::npos) {
      EXPECT_LE(line.size(), 76u) << line;
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 2);
  }
}

TEST(EncodeHeaderTest, Table) {
  const std::string ce = "=E6=B5=8B";  // 测
  struct Case {
    std::string in, want;
  } cases[] = {
      {"title", "title"},
      {"a\tb ~!", "a\tb ~!"},
      {"", ""},
      {"测试邮件", "=?UTF-8?q?=E6=B5=8B=E8=AF=95=E9=82=AE=E4=BB=B6?="},
      // The whole value is encoded; blank as "_", and "=", "?", "_" as hex.
      {"Hello 世界_=?", "=?UTF-8?q?Hello_=E4=B8=96=E7=95=8C=5F=3D=3F?="},
      {"a\nb", "=?UTF-8?q?a=0Ab?="},
      // Seven 9-character characters fill a 75-character word exactly.
      {Rep("测", 8), "=?UTF-8?q?" + Rep(ce, 7) + "?= =?UTF-8?q?" + ce + "?="},
      // A character that does not fit whole goes to the next word.
      {"a" + Rep("测", 7), "=?UTF-8?q?a" + Rep(ce, 6) + "?= =?UTF-8?q?" + ce + "?="},
      // Bytes that are not UTF-8 are carried one by one.
      {"\xff\xfe", "=?UTF-8?q?=FF=FE?="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeHeader(c.in), c.want);
    for (size_t start = 0; start < c.want.size();) {
      size_t end = c.want.find(' ', start);
      if (c.want.starts_with("=?")) {
        EXPECT_LE((end == std::string::npos ? c.want.size() : end) - start, 75u);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

TEST(FormatAddressTest, Table) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"", "sender@example.com"},
      {"service", "\"service\" <sender@example.com>"},
      {"Q \"x\" \\ y.", "\"Q \\\"x\\\" \\\\ y.\" <sender@example.com>"},
      {"a\tb", "\"a\tb\" <sender@example.com>"},
      // Non-ASCII with a special character: one B-encoded word.
      {"张三.", "=?UTF-8?b?5byg5LiJLg==?= <sender@example.com>"},
      // Non-ASCII without specials: Q-encoded words.
      {"Jörg Müller", "=?UTF-8?q?J=C3=B6rg_M=C3=BCller?= <sender@example.com>"},
      // A long B name: 42 bytes in the first word, so that it fits behind "From: ", 45 in
      // the others, never a split character.
      {Rep("长", 30) + ".", "=?UTF-8?b?" + Rep("6ZW/", 14) + "?= =?UTF-8?b?" + Rep("6ZW/", 15) +
                                "?= =?UTF-8?b?6ZW/Lg==?= <sender@example.com>"},
      // A quoted name that would leave a line over 998 characters is encoded: "From: "
      // and 992 characters fit, 993 do not.
      {Rep("y", 990), "\"" + Rep("y", 990) + "\" <sender@example.com>"},
      {Rep("y", 991), QRun('y', 58, 991, " ") + " <sender@example.com>"},
      // A run of blanks stays quoted while folding can keep text on every line within 998
      // characters: "From: \"a", 68 blanks, then a line of 1 + 995 blanks + "b\"".
      {"a" + Rep(" ", 150) + "b", "\"a" + Rep(" ", 150) + "b\" <sender@example.com>"},
      {"a" + Rep(" ", 1064) + "b", "\"a" + Rep(" ", 1064) + "b\" <sender@example.com>"},
      {"a" + Rep(" ", 1065) + "b", "=?UTF-8?q?a" + Rep("_", 57) +
                                       "?=" + Rep(" =?UTF-8?q?" + Rep("_", 63) + "?=", 16) +
                                       " =?UTF-8?q?b?= <sender@example.com>"},
      {Rep(" ", 200), "\"" + Rep(" ", 200) + "\" <sender@example.com>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatAddress("sender@example.com", c.name), c.want) << c.name;
}

TEST(QuotedPrintableTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"msg", "msg"},
      {"", ""},
      {"a=b", "a=3Db"},
      {"<p>é</p>", "<p>=C3=A9</p>"},
      {"line1\nline2\r\nline3\n", "line1\r\nline2\r\nline3\r\n"},
      {"lone\rcr", "lone=0Dcr"},
      {".leading dot", ".leading dot"},
      // Blanks and tabs stay, except before a line break or at the end.
      {"a \tb", "a \tb"},
      {"end \nnext\t", "end=20\r\nnext=09"},
      // 76 characters fit a line; the 77th needs a soft break after 75.
      {Rep("a", 76), Rep("a", 76)},
      {Rep("a", 77), Rep("a", 75) + "=\r\naa"},
      {Rep("a", 77) + "\n" + Rep("b", 3), Rep("a", 75) + "=\r\naa\r\nbbb"},
      // An escape is never split across a soft break.
      {Rep("a", 74) + "é", Rep("a", 74) + "=\r\n=C3=A9"},
      {Rep("a", 72) + "é", Rep("a", 72) + "=C3=\r\n=A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string got = QuotedPrintable(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    for (size_t start = 0; start <= got.size();) {
      size_t end = got.find("\r\n", start);
      if (end == std::string::npos) end = got.size();
      EXPECT_LE(end - start, 76u);
      start = end + 2;
    }
  }
}

TEST(AppendHeaderTest, FoldingAndLineBreaks) {
  const std::string word75 = "=?UTF-8?q?" + Rep("=E6=B5=8B", 7) + "?=";
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"Subject", "title", "Subject: title\r\n"},
      // Broken at the last blank that fits in 76.
      {"Subject", Rep("a", 60) + " " + Rep("b", 20) + " " + Rep("c", 10),
       "Subject: " + Rep("a", 60) + "\r\n " + Rep("b", 20) + " " + Rep("c", 10) + "\r\n"},
      {"Subject", Rep("a", 30) + " " + Rep("b", 30) + " " + Rep("c", 30),
       "Subject: " + Rep("a", 30) + " " + Rep("b", 30) + "\r\n " + Rep("c", 30) + "\r\n"},
      // Continuation lines fold again.
      {"To", Rep("a", 70) + " " + Rep("b", 70) + " " + Rep("c", 70),
       "To: " + Rep("a", 70) + "\r\n " + Rep("b", 70) + "\r\n " + Rep("c", 70) + "\r\n"},
      // Encoded words of 75 characters each stand on a line of their own.
      {"Subject", word75 + " " + word75 + " x",
       "Subject: " + word75 + "\r\n " + word75 + "\r\n x\r\n"},
      // Nothing fits: the first blank from the 76th character on.
      {"Subject", Rep("x", 80) + " tail", "Subject: " + Rep("x", 80) + "\r\n tail\r\n"},
      // No blank at all: one long line.
      {"Subject", Rep("x", 100), "Subject: " + Rep("x", 100) + "\r\n"},
      // A line break in a value never starts a header of its own.
      {"From", "a@example.com\r\nBcc: evil@example.com",
       "From: a@example.com\r\n Bcc: evil@example.com\r\n"},
      {"From", "a\nb", "From: a\r\n b\r\n"},
      {"From", "a\rb", "From: a\r\n b\r\n"},
      {"From", "a\r\n\tb", "From: a\r\n\tb\r\n"},
      {"From", "a\n\n\r\nb", "From: a\r\n b\r\n"},
      {"From", "a\r\n\r\n", "From: a\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    AppendHeader(out, c.name, c.value);
    EXPECT_EQ(out, c.want);
  }
}

// A fold never makes a line of blanks alone: it goes only where text stands both before
// it on its line and after it in the value; a line break inside the value never leaves
// one either.
TEST(AppendHeaderTest, NoLineOfBlanksAlone) {
  struct Case {
    std::string name, value, want;
  } cases[] = {
      // The last blank that fits, with text further on: the next line opens with the
      // rest of the run and is not folded inside it.
      {"Subject", "a" + Rep(" ", 150) + "b",
       "Subject: a" + Rep(" ", 66) + "\r\n " + Rep(" ", 83) + "b\r\n"},
      {"Subject", "a" + Rep(" ", 150) + "b " + Rep("c", 10),
       "Subject: a" + Rep(" ", 66) + "\r\n " + Rep(" ", 83) + "b\r\n " + Rep("c", 10) + "\r\n"},
      {"From", "\"a" + Rep(" ", 150) + "b\" <s@example.com>",
       "From: \"a" + Rep(" ", 68) + "\r\n " + Rep(" ", 81) + "b\"\r\n <s@example.com>\r\n"},
      // Blanks alone, or blanks at the end: nothing to fold before.
      {"Subject", Rep(" ", 200), "Subject: " + Rep(" ", 200) + "\r\n"},
      {"Subject", "a" + Rep(" ", 200), "Subject: a" + Rep(" ", 200) + "\r\n"},
      {"Subject", Rep("a", 80) + " ", "Subject: " + Rep("a", 80) + " \r\n"},
      {"Subject", Rep("a", 80) + "  \t ", "Subject: " + Rep("a", 80) + "  \t \r\n"},
      // One letter after the blank is enough.
      {"Subject", Rep("a", 80) + " x", "Subject: " + Rep("a", 80) + "\r\n x\r\n"},
      {"Subject", Rep("a", 60) + Rep(" ", 9) + Rep("b", 20),
       "Subject: " + Rep("a", 60) + Rep(" ", 7) + "\r\n  " + Rep("b", 20) + "\r\n"},
      // A line that opens with blanks after a line break folds only after its text.
      {"From", "a\n" + Rep(" ", 100) + "b", "From: a\r\n" + Rep(" ", 100) + "b\r\n"},
      {"From", "a\n" + Rep(" ", 100) + "b c", "From: a\r\n" + Rep(" ", 100) + "b\r\n c\r\n"},
      // Blanks between line breaks or after the last one come out as no line at all.
      {"From", "a\n   \nb", "From: a\r\n b\r\n"},
      {"From", "a\r\n \t\r\n  b", "From: a\r\n  b\r\n"},
      {"From", "a\n   ", "From: a\r\n"},
      {"From", "a\n \n\t\r\n", "From: a\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    AppendHeader(out, c.name, c.value);
    EXPECT_EQ(out, c.want);
    ExpectHeaderLinesFit(out);
  }
}

TEST(AppendEncodedHeaderTest, Table) {
  const std::string ce = "=E6=B5=8B";  // 测
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"Subject", "title", "Subject: title\r\n"},
      {"Subject", Rep("word ", 20) + "end",
       "Subject: " + Rep("word ", 12) + "word\r\n " + Rep("word ", 7) + "end\r\n"},
      // The first word fits behind "Subject: " (67 characters), the others in 75.
      {"Subject", Rep("测", 8),
       "Subject: =?UTF-8?q?" + Rep(ce, 6) + "?=\r\n =?UTF-8?q?" + Rep(ce, 2) + "?=\r\n"},
      {"To", Rep("测", 8),
       "To: =?UTF-8?q?" + Rep(ce, 6) + "?=\r\n =?UTF-8?q?" + Rep(ce, 2) + "?=\r\n"},
      // ASCII without blanks stays as it is up to a line of 998 characters.
      {"Subject", Rep("x", 989), "Subject: " + Rep("x", 989) + "\r\n"},
      {"Subject", Rep("x", 990), "Subject: " + QRun('x', 55, 990, "\r\n ") + "\r\n"},
      {"To", Rep("x", 995), "To: " + QRun('x', 60, 995, "\r\n ") + "\r\n"},
      // Blanks are carried as "_" inside the words, so the reader gets them back.
      {"Subject", "a " + Rep("x", 1000),
       "Subject: =?UTF-8?q?a_" + Rep("x", 53) + "?=\r\n " + QRun('x', 63, 947, "\r\n ") + "\r\n"},
      // A run of blanks as it is while folding keeps text on every line within 998
      // characters ("Subject: a", 66 blanks, then 1 + 996 blanks + "b"), encoded after
      // that.
      {"Subject", "a" + Rep(" ", 1063) + "b",
       "Subject: a" + Rep(" ", 66) + "\r\n " + Rep(" ", 996) + "b\r\n"},
      {"Subject", "a" + Rep(" ", 1064) + "b",
       "Subject: =?UTF-8?q?a" + Rep("_", 54) +
           "?=" + Rep("\r\n =?UTF-8?q?" + Rep("_", 63) + "?=", 16) + "\r\n =?UTF-8?q?__b?=\r\n"},
      {"Subject", Rep(" ", 989), "Subject: " + Rep(" ", 989) + "\r\n"},
      {"Subject", Rep(" ", 990), "Subject: " + QRun('_', 55, 990, "\r\n ") + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    AppendEncodedHeader(out, c.name, c.value);
    EXPECT_EQ(out, c.want);
    ExpectHeaderLinesFit(out);
  }
}

// No line of a message's headers is longer than 998 characters, nor longer than 76
// where an encoded word stands, whatever the subject and the sender's name.
TEST(ComposeTest, HeaderLinesFit) {
  struct Case {
    std::string name, subject;
  } cases[] = {
      {"service", Rep("x", 1200)},
      {Rep("y", 1200), "title"},
      {Rep("y.", 600), "title"},
      {"service", Rep("测试", 40)},
      {Rep("张三", 30), Rep("😀", 30)},
      {Rep("张三.", 30), Rep("é", 100)},
      {"Jörg " + Rep("Müller ", 20), "a " + Rep("x", 1100) + " b"},
      {"service", Rep("word ", 300)},
      // Runs of blanks, in the name inside its quotation marks too.
      {"a" + Rep(" ", 150) + "b", "a" + Rep(" ", 150) + "b"},
      {Rep(" ", 200), Rep(" ", 200)},
      {"a" + Rep(" ", 1065) + "b", "a" + Rep(" ", 1064) + "b"},
      {Rep(" ", 1000), Rep(" ", 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.subject);
    Message m{FormatAddress("s@example.com", c.name), "r@example.com", c.subject, "msg"};
    std::string out = Compose(m, 1797329227);
    ExpectHeaderLinesFit(std::string_view(out.data(), out.find("\r\n\r\n") + 2));
  }
  // A subject that folds at its blanks is not encoded.
  Message words{"s@example.com", "r@example.com", Rep("word ", 300), "msg"};
  EXPECT_EQ(Compose(words, 0).find("=?"), std::string::npos);
}

TEST(FormatDateTest, LocalZones) {
  struct Case {
    const char* tz;
    std::time_t when;
    std::string want;
  } cases[] = {
      {"Asia/Shanghai", 1797329227, "Tue, 15 Dec 2026 18:07:07 +0800"},
      {"America/St_Johns", 1797329227, "Tue, 15 Dec 2026 06:37:07 -0330"},
      {"UTC", 1799114584, "Tue, 05 Jan 2027 02:03:04 +0000"},
      {"America/St_Johns", 1799114584, "Mon, 04 Jan 2027 22:33:04 -0330"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    LocalZone zone(c.tz);
    EXPECT_EQ(FormatDate(c.when), c.want);
  }
}

TEST(ComposeTest, WholeMessage) {
  LocalZone zone("Asia/Shanghai");
  struct Case {
    Message msg;
    std::string want;
  } cases[] = {
      {{"\"service\" <sender@example.com>", "receiver@example.com", "title", "msg"},
       "Mime-Version: 1.0\r\n"
       "Date: Tue, 15 Dec 2026 18:07:07 +0800\r\n"
       "From: \"service\" <sender@example.com>\r\n"
       "To: receiver@example.com\r\n"
       "Subject: title\r\n"
       "Content-Type: text/html; charset=UTF-8\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n"
       "\r\n"
       "msg\r\n"},
      {{FormatAddress("s@example.com", "张三."), "r@example.com", "测试邮件", "<p>\n.dot</p>\n"},
       "Mime-Version: 1.0\r\n"
       "Date: Tue, 15 Dec 2026 18:07:07 +0800\r\n"
       "From: =?UTF-8?b?5byg5LiJLg==?= <s@example.com>\r\n"
       "To: r@example.com\r\n"
       "Subject: =?UTF-8?q?=E6=B5=8B=E8=AF=95=E9=82=AE=E4=BB=B6?=\r\n"
       "Content-Type: text/html; charset=UTF-8\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n"
       "\r\n"
       "<p>\r\n.dot</p>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.subject);
    EXPECT_EQ(Compose(c.msg, 1797329227), c.want);
  }
}

}  // namespace
}  // namespace brenvoll::mailer
