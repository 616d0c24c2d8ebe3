// RFC 5322 mailbox parsing for the envelope: "addr@example.com",
// "Name <addr@example.com>", "\"Quoted, Name\" <addr@example.com>", with comments.
// ASCII only; groups are refused. Thread-safe.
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
Result<Address> ParseAddress(std::string_view text);

}  // namespace brenvoll::mailer

#endif  // BRENVOLL_MAILER_ADDRESS_H_
