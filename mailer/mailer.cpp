/*
 * Sends each message through one shared SMTP dialer, built from the loaded settings at the first
 * SendEmail and reused afterwards.
 */
#include "mailer/mailer.h"

#include <mutex>
#include <string>

#include "config/settings.h"
#include "mailer/mime.h"

namespace brenvoll::mailer {

std::atomic<SmtpDialer*> mail{nullptr};

void linkService() {
  config::Settings* c = config::C.load();
  if (c == nullptr || mail.load() != nullptr) return;
  // The reader's own getters: no environment variable overrides these keys.
  auto* d = new SmtpDialer(c->GetText("email.host"), c->GetInteger("email.port"),
                           c->GetText("email.username"), c->GetText("email.password"));
  // If another caller stored a dialer first, the exchange fails and this copy is deleted, so the
  // first one stays.
  SmtpDialer* expected = nullptr;
  if (!mail.compare_exchange_strong(expected, d)) delete d;
}

Error SendEmail(std::string_view email, std::string_view fromMail, std::string_view formNmae,
                std::string_view subject, std::string_view text) {
  // Checked before call_once, so a call without settings fails here without using up the
  // once_flag.
  if (config::C.load() == nullptr) {
    return Error::Plain(std::string(kErrorPrefix) + "no settings loaded (NewConfig first)");
  }
  static std::once_flag once;
  std::call_once(once, linkService);
  Message msg{FormatAddress(fromMail, formNmae), std::string(email), std::string(subject),
              std::string(text)};
  return mail.load()->DialAndSend(msg);
}

}  // namespace brenvoll::mailer
