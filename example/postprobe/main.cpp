// postprobe: loads config/conf under the program directory and sends one HTML
// message through the SMTP server the settings name. Whatever happens to the message,
// it prints nothing and ends with status 0.
#include "config/settings.h"
#include "mailer/mailer.h"

int main() {
  brenvoll::config::NewConfig("config", "conf");
  (void)brenvoll::mailer::SendEmail("receiver@example.com", "sender@example.com", "service",
                                    "title", "msg");
  return 0;
}
