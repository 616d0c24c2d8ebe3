// The message as it goes out: RFC 2047 encoded words for header values, the
// formatted sender, header folding, quoted-printable bodies and the RFC 5322 date.
// Plain functions of their arguments; thread-safe.
#ifndef BRENVOLL_MAILER_MIME_H_
#define BRENVOLL_MAILER_MIME_H_

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace brenvoll::mailer {

// One HTML message, its header values as given by the caller.
struct Message {
  std::string from;     // the formatted sender (FormatAddress), written unchanged
  std::string to;       // the recipient address, header-encoded when written
  std::string subject;  // header-encoded when written
  std::string html;     // the body, sent as text/html in quoted-printable
};

// A value of printable ASCII and tabs only, unchanged; anything else as "q" encoded
// words for UTF-8, each at most 75 characters, separated by one blank. No word ends
// inside a character, and a reader that decodes the words gets `value` back.
std::string EncodeHeader(std::string_view value);

// "address" alone, or the display name then " <address>", for the "From" header: a
// name of printable ASCII and tabs in quotation marks, unless it has too few blanks to
// keep every line within 998 characters; any other name as encoded words ("b" when it
// holds one of ()<>[]\",.:;@, else "q"), the first fitting behind "From: ".
std::string FormatAddress(std::string_view address, std::string_view name);

// Quoted-printable (RFC 2045) with CRLF line breaks and lines of at most 76 characters.
std::string QuotedPrintable(std::string_view text);

// "Mon, 02 Jan 2006 15:04:05 -0700" in the local time zone.
std::string FormatDate(std::time_t when);

// Appends "name: value" and CRLF, folded at blanks to 76 characters where the value
// allows, and never into a line of blanks alone. A line break inside the value never
// starts a new header: the line ends there and the next one begins with a blank.
void AppendHeader(std::string& out, std::string_view name, std::string_view value);

// AppendHeader for a value given as text ("To", "Subject"): printable ASCII and tabs
// as they are, unless folding at blanks would leave a line over 998 characters;
// anything else as "q" encoded words as EncodeHeader makes them, the first sized to fit
// behind the name, so that every line holds at most 76 characters.
void AppendEncodedHeader(std::string& out, std::string_view name, std::string_view value);

// Whether AppendEncodedHeader writes `value` as it is, without encoded words.
bool HeaderFitsAsText(std::string_view name, std::string_view value);

// The whole message, every line ending in CRLF, dated `when`.
std::string Compose(const Message& msg, std::time_t when);

}  // namespace brenvoll::mailer

#endif  // BRENVOLL_MAILER_MIME_H_
