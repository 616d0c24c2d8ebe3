// postprobe: loads config/conf under the program directory and sends one HTML
// message through the SMTP server the settings name. A sent message: nothing printed,
// status 0. A message not sent: the send error as one line on standard error, status 1,
// so that a script or a health check that runs it can tell.
#include <iostream>
#include <string>

#include "config/settings.h"
#include "mailer/mailer.h"

namespace {

// A server's reply of several lines gives an error text of several lines: each line
// break becomes a blank, so the error stays one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int main() {
  brenvoll::config::NewConfig("config", "conf");
  brenvoll::Error err = brenvoll::mailer::SendEmail("receiver@example.com", "sender@example.com",
                                                    "service", "title", "msg");
  if (!err.ok()) {
    std::cerr << OneLine(err.text()) << std::endl;
    return 1;
  }
  return 0;
}
