// The mail sender of a service program: one SMTP dialer per process, built from the
// settings ("email.host", "email.port", "email.username", "email.password") at the
// first SendEmail, and one HTML message per call. Safe to call from several threads.
#ifndef BRENVOLL_MAILER_MAILER_H_
#define BRENVOLL_MAILER_MAILER_H_

#include <atomic>
#include <string_view>

#include "mailer/smtp.h"
#include "utils/error.h"

namespace brenvoll::mailer {

// The process's dialer; null until the first SendEmail. Never replaced or freed.
extern std::atomic<SmtpDialer*> mail;

// Builds the dialer from the settings object C and stores it in `mail`, unless a
// dialer is there already or there are no settings yet. The values are not checked:
// a bad host or port shows when sending fails.
void linkService();

// Sends one HTML message to `email` from `fromMail` shown as `formNmae`, over a new
// connection. Needs NewConfig first. Empty on success. `formNmae` keeps the
// interface's own spelling, which no caller sees.
Error SendEmail(std::string_view email, std::string_view fromMail, std::string_view formNmae,
                std::string_view subject, std::string_view text);

}  // namespace brenvoll::mailer

#endif  // BRENVOLL_MAILER_MAILER_H_
