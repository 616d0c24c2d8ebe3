// dial_probe HOST PORT CONNECT_LIMIT_MS: sends one message through an SmtpDialer with
// that connect limit and no login, prints the error text (empty on success) and a line
// end, and ends with status 0.
#include <cstdio>
#include <cstdlib>

#include "mailer/mime.h"
#include "mailer/smtp.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dial_probe HOST PORT CONNECT_LIMIT_MS\n");
    return 2;
  }
  using brenvoll::mailer::FormatAddress;
  brenvoll::mailer::SmtpLimits limits;
  limits.connect = std::chrono::milliseconds(std::atoll(argv[3]));
  brenvoll::mailer::SmtpDialer d(argv[1], std::atoll(argv[2]), "", "", limits);
  brenvoll::mailer::Message msg{FormatAddress("sender@example.com", "service"),
                                "receiver@example.com", "title", "msg"};
  std::printf("%s\n", d.DialAndSend(msg).text().c_str());
  return 0;
}
