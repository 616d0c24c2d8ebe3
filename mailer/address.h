// RFC 5322 mailbox parsing for the envelope: "addr@example.com",
// "Name <addr@example.com>", "\"Quoted, Name\" <addr@example.com>", with comments.
// ASCII only; groups are refused. And the RFC 5321 check of what goes into the
// envelope commands. Thread-safe.
#ifndef BRENVOLL_MAILER_ADDRESS_H_
#define BRENVOLL_MAILER_ADDRESS_H_

#include <string>
#include <string_view>

#include "utils/error.h"

namespace brenvoll::mailer {

struct Address {
  std::string name;     // display name as written (quotes removed), may be empty
  std::string address;  // local-part@domain, the local part quoted only when it must be
};

// Parses exactly one mailbox. The error text is the reason alone ("missing @ in
// addr-spec"); callers put the address in front.
[[nodiscard]] Result<Address> ParseAddress(std::string_view text);

// Whether `address` (an Address::address) can stand between "<" and ">" in MAIL FROM
// and RCPT TO: an RFC 5321 Mailbox, that is a dot-string or a quoted string of
// printable ASCII before the "@", and a host name of letters, digits and hyphens or
// an IPv4 or "IPv6:" address literal after it, within RFC 5321's lengths: a local part
// of at most 64 octets, a domain of at most 255 and the address in angle brackets of at
// most 256. Nothing else reaches the server, so an address cannot add parameters to the
// command. The error text is the reason alone.
Error CheckSmtpMailbox(std::string_view address);

}  // namespace brenvoll::mailer

#endif  // BRENVOLL_MAILER_ADDRESS_H_
