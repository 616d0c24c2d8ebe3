// Parsing sender and recipient addresses for the envelope.
#include "mailer/address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/mailer/host_name.h"
#include "tests/support/error_matchers.h"

namespace brenvoll::mailer {
namespace {

using testutil::HasErrorText;
using testutil::HostName;
using testutil::IsOk;

// Each row gives the input, the expected display name and the expected normalized address. The
// rows cover blanks and comments around the address, escapes in the name, the dotted obsolete
// phrase, an encoded word kept as plain atoms, and local-part quotes both dropped and kept.
TEST(ParseAddressTest, Accepted) {
  struct Case {
    std::string in, name, address;
  } cases[] = {
      {"receiver@example.com", "", "receiver@example.com"},
      {"  a.b+tag@sub.example.com  ", "", "a.b+tag@sub.example.com"},
      {"<r@example.com>", "", "r@example.com"},
      {"\"service\" <sender@example.com>", "service", "sender@example.com"},
      {"\"Q \\\"x\\\" \\\\ y.\" <s@example.com>", "Q \"x\" \\ y.", "s@example.com"},
      {"John Q. Public <jqp@example.com>", "John Q. Public", "jqp@example.com"},
      {"=?UTF-8?b?5byg5LiJLg==?= <s@example.com>", "=?UTF-8?b?5byg5LiJLg==?=", "s@example.com"},
      {"(comment) r@example.com (more (nested))", "", "r@example.com"},
      {"\"john doe\"@example.com", "", "\"john doe\"@example.com"},
      {"\"plain\"@example.com", "", "plain@example.com"},
      {"r@[127.0.0.1]", "", "r@[127.0.0.1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseAddress(c.in);
    // ASSERT stops this row before got is dereferenced, and SCOPED_TRACE names the input that
    // failed.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->address, c.address);
  }
}

TEST(ParseAddressTest, Refused) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"", "no address"},
      {"   ", "no address"},
      {"receiver", "missing @ in addr-spec"},
      {"receiver example.com", "missing @ in addr-spec"},
      {"receiver@", "no domain in addr-spec"},
      {"@example.com", "no local part in addr-spec"},
      {"a..b@example.com", "invalid local part in addr-spec"},
      {"a@example..com", "invalid domain in addr-spec"},
      {"a@example.com, b@example.com", "expected single address"},
      {"Name <a@example.com", "unclosed angle-addr"},
      {"Name a@example.com", "missing @ in addr-spec"},
      {"\"Name <a@example.com>", "unterminated quoted-string"},
      {"(open a@example.com", "unterminated comment"},
      {"team: a@example.com;", "group addresses are not supported"},
      {"a@example.com\r\nRCPT TO:<b@example.com>", "control character in address"},
      {"a@example.com>\nX", "control character in address"},
      {"用户@example.com", "non-ASCII character in address"},
      {"a@[1.2.3.4", "unterminated domain literal in addr-spec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseAddress(c.in);
    // The message is built only when the assertion fails, that is when got holds an address, so
    // got->address is valid there.
    ASSERT_FALSE(got.has_value()) << "parsed as " << got->address;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

// What ParseAddress takes and SMTP does not: nothing but an RFC 5321 mailbox goes
// between "<" and ">", so an address cannot smuggle in command parameters.
TEST(CheckSmtpMailboxTest, Table) {
  // Every row must first pass ParseAddress, so each refused row is text the parser accepts and
  // only the SMTP check stops.
  struct Case {
    std::string in, error;  // error empty: allowed
  } cases[] = {
      {"a.b+tag@sub-1.example.com", ""},
      {"\"john doe\"@example.com", ""},
      {"\"a<b>\\\"c\"@example.com", ""},
      {"r@[127.0.0.1]", ""},
      {"r@[001.2.3.255]", ""},
      {"r@[IPv6:::1]", ""},
      {"r@[ipv6:2001:db8::1]", ""},
      {"r@[IPv6:1:2:3:4:5:6:7:8]", ""},
      {"r@[IPv6:1:2:3:4:5:6:1.2.3.4]", ""},
      {"r@[IPv6:1:2:3:4::1.2.3.4]", ""},
      {"a@[1.2.3.4> NOTIFY=SUCCESS ORCPT=rfc822;spy@evil.test]",
       "invalid address literal for SMTP"},
      {"a@[ 1.2.3.4 ]", "invalid address literal for SMTP"},
      {"a@[256.1.1.1]", "invalid address literal for SMTP"},
      {"a@[1.2.3]", "invalid address literal for SMTP"},
      {"a@[1.2.3.4.5]", "invalid address literal for SMTP"},
      {"a@[0001.2.3.4]", "invalid address literal for SMTP"},
      {"a@[::1]", "invalid address literal for SMTP"},
      {"a@[IPv6:1.2.3.4]", "invalid address literal for SMTP"},
      {"a@[IPv6:zz::1]", "invalid address literal for SMTP"},
      // "::" stands for two groups at least.
      {"a@[IPv6:1:2:3:4:5:6:7::]", "invalid address literal for SMTP"},
      {"a@[IPv6:1:2:3:4:5::1.2.3.4]", "invalid address literal for SMTP"},
      {"a@[x400:c=gb]", "invalid address literal for SMTP"},
      {"a@exa_mple.com", "invalid domain for SMTP"},
      {"a@-x.example.com", "invalid domain for SMTP"},
      {"a@x-.example.com", "invalid domain for SMTP"},
      {"a@{x}.example.com", "invalid domain for SMTP"},
      {"\"a\tb\"@example.com", "invalid local part for SMTP"},
      // RFC 5321's lengths at their edges: a local part of 64 octets (quotation marks
      // counted), a domain of 255, a path of 256 with its angle brackets.
      {std::string(64, 'l') + "@example.com", ""},
      {std::string(65, 'l') + "@example.com", "local part over 64 octets for SMTP"},
      {"\"" + std::string(62, ' ') + "\"@example.com", ""},
      {"\"" + std::string(63, ' ') + "\"@example.com", "local part over 64 octets for SMTP"},
      {"l@" + HostName(252), ""},
      {"l@" + HostName(253), "address over 254 octets for SMTP"},
      {"l@" + HostName(255), "address over 254 octets for SMTP"},
      {"l@" + HostName(256), "domain over 255 octets for SMTP"},
      {std::string(64, 'l') + "@" + HostName(189), ""},
      {std::string(64, 'l') + "@" + HostName(190), "address over 254 octets for SMTP"},
      {std::string(64, 'l') + "@" + HostName(979), "domain over 255 octets for SMTP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The check gets parsed->address, not c.in. "\"a\tb\"@example.com" reaches it requoted with
    // its tab, which IsSmtpQuotedString refuses, and "\"plain\"" forms would arrive without
    // quotes.
    auto parsed = ParseAddress(c.in);
    ASSERT_THAT(parsed, IsOk());
    // The length rows follow CheckSmtpMailbox's order: local part first, then domain, then the
    // whole address. An address whose domain is too long reports the domain error even when its
    // total is too long as well.
    if (c.error.empty()) {
      EXPECT_THAT(CheckSmtpMailbox(parsed->address), IsOk()) << parsed->address;
    } else {
      EXPECT_THAT(CheckSmtpMailbox(parsed->address), HasErrorText(c.error)) << parsed->address;
    }
  }
}

}  // namespace
}  // namespace brenvoll::mailer
