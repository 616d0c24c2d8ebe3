/*
 * Sends one message per DialAndSend over a new connection. Session::Open dials, starts TLS at once
 * on port 465, reads the 220 greeting, sends EHLO (or HELO), upgrades with STARTTLS when offered,
 * then picks an AUTH mechanism and logs in. Send checks the addresses, runs MAIL, RCPT and DATA
 * with the dot-stuffed message, and ends with QUIT. Hello fills the extension map and the
 * hello_done_ flag once per connection, and every later step reads them. The dialer's settings and
 * its mutex-guarded remembered mechanism are shared by all sessions.
 */
#include "mailer/smtp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "mailer/address.h"
#include "mailer/detail/base64.h"
#include "mailer/detail/conn.h"
#include "utils/hex.h"
#include "utils/quote.h"

namespace brenvoll::mailer {

namespace {

struct Reply {
  int code = 0;
  std::string text;  // the lines' texts, joined by "\n"
};

// Builds the error from the code and the joined reply text, e.g. code 550 with text "no" gives
// "550 no".
Error Unexpected(const Reply& r) { return Error::Plain(std::to_string(r.code) + " " + r.text); }

// A challenge is the reply text, trailing blanks aside.
Result<std::string> DecodeChallenge(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Trailing blanks are stripped first, so a server that pads its 334 line still decodes.
  std::optional<std::string> bytes = detail::Base64Decode(text);
  if (!bytes) return Fail(Error::Plain("illegal base64 data in server challenge"));
  return std::move(*bytes);
}

std::string CramMd5Answer(std::string_view user, std::string_view password,
                          std::string_view challenge) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The password is the HMAC key and the decoded challenge is the data. An MD5 digest is 16 bytes,
  // so the answer is the user, a space and 32 lowercase hex digits.
  HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac, &len);
  return std::string(user) + " " +
         utils::HexLower(std::string_view(reinterpret_cast<const char*>(mac), len));
}

bool IsLocalHost(std::string_view host) {
  // Only these exact spellings count as local; any other name for the machine is treated as remote
  // when deciding whether AUTH may go unencrypted.
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// SMTP transparency: a second "." before a line's leading ".", CRLF for every bare LF,
// and the closing "." line.
std::string DotStuff(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 8);
  bool line_start = true;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    // For example "a\n.b" becomes "a\r\n..b\r\n.\r\n": the LF gains a CR, the leading dot is
    // doubled, and the missing final line end is added before the closing dot.
    if (line_start && c == '.') out += '.';
    // An existing CRLF is left alone, because the check looks at the byte before the LF.
    if (c == '\n' && (i == 0 || data[i - 1] != '\r')) out += '\r';
    out += c;
    line_start = c == '\n';
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace

std::string_view MechanismName(AuthMechanism m) {
  switch (m) {
    case AuthMechanism::kCramMd5:
      return "CRAM-MD5";
    case AuthMechanism::kLogin:
      return "LOGIN";
    case AuthMechanism::kPlain:
      return "PLAIN";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// One connection's dialogue.
class Session {
 public:
  // Keeps a reference to the dialer, so the dialer must outlive the session.
  explicit Session(SmtpDialer& d) : d_(d) {}

  // Connects, greets, switches to TLS and authenticates. On failure nothing is left
  // open.
  Error Open() {
    auto conn = detail::Conn::Dial(d_.host_, d_.port_, d_.limits_.connect, d_.limits_.io);
    if (!conn) return conn.error();
    conn_ = std::move(*conn);
    if (d_.implicit_tls_) {
      if (Error e = conn_->StartTls(d_.host_); !e.ok()) return Abandon(e);
    }
    auto greeting = ReadReply();
    if (!greeting) return Abandon(greeting.error());
    // Under implicit TLS, the greeting is read only after the handshake.
    if (greeting->code != 220) return Abandon(Unexpected(*greeting));

    if (!d_.implicit_tls_) {
      if (Error e = Hello(); !e.ok()) return Abandon(e);
      if (ext_.contains("STARTTLS")) {
        auto r = Command("STARTTLS");
        if (!r) return Abandon(r.error());
        if (r->code != 220) return Abandon(Unexpected(*r));
        if (Error e = conn_->StartTls(d_.host_); !e.ok()) return Abandon(e);
        // Forces a fresh EHLO, so the extensions learnt before TLS are dropped and learnt again
        // over the encrypted connection.
        hello_done_ = false;
        if (Error e = Hello(); !e.ok()) return Abandon(e);
      }
    }

    // An empty username skips AUTH entirely.
    if (d_.username_.empty()) return {};
    std::optional<AuthMechanism> mech = d_.mechanism();
    if (!mech) {
      if (Error e = Hello(); !e.ok()) return Abandon(e);
      auto auth = ext_.find("AUTH");
      if (auth == ext_.end()) return {};  // nothing offered: send without logging in
      const std::string& offered = auth->second;
      // CRAM-MD5 wins when offered. LOGIN is used only when PLAIN is absent, and PLAIN is also the
      // fallback when neither name appears. These checks are substring searches of the raw AUTH
      // text.
      AuthMechanism choice = AuthMechanism::kPlain;
      if (offered.find("CRAM-MD5") != std::string::npos) {
        choice = AuthMechanism::kCramMd5;
      } else if (offered.find("LOGIN") != std::string::npos &&
                 offered.find("PLAIN") == std::string::npos) {
        choice = AuthMechanism::kLogin;
      }
      // When sessions choose concurrently, the first stored choice wins; this session uses that
      // one, not necessarily its own.
      mech = d_.Remember(choice);
    }
    // AUTH is only taken after EHLO, also on a later connection that starts with the
    // remembered mechanism under implicit TLS.
    if (Error e = Hello(); !e.ok()) return Abandon(e);
    return Authenticate(*mech);
  }

  // Checks the message and delivers it; QUIT follows either way.
  Error Send(const Message& msg, std::time_t when) {
    Error e = Deliver(msg, when);
    Quit();
    // A failure is wrapped only after QUIT, so the connection is closed before the error is
    // returned.
    if (!e.ok()) return e.Wrap(std::string(kErrorPrefix) + "could not send email 1: ");
    return {};
  }

 private:
  Error Deliver(const Message& msg, std::time_t when) {
    if (msg.from.empty()) return Error::Plain("missing \"From\" address");
    auto from = ParseAddress(msg.from);
    if (!from) return InvalidAddress(msg.from, from.error());
    if (Error e = CheckSmtpMailbox(from->address); !e.ok()) return InvalidAddress(msg.from, e);
    std::vector<std::string> rcpts;
    // Recipients are deduplicated by bare address, so the same mailbox written twice yields one
    // RCPT TO.
    for (const std::string* value : {&msg.to}) {
      auto to = ParseAddress(*value);
      if (!to) return InvalidAddress(*value, to.error());
      if (Error e = CheckSmtpMailbox(to->address); !e.ok()) return InvalidAddress(*value, e);
      // In encoded words an address is none to its readers (RFC 2047 5).
      if (!HeaderFitsAsText("To", *value)) {
        return InvalidAddress(*value, Error::Plain("line over 998 characters in the To header"));
      }
      bool seen = false;
      for (const auto& r : rcpts) seen = seen || r == to->address;
      if (!seen) rcpts.push_back(to->address);
    }
    if (rcpts.empty()) return Error::Plain("no recipient");

    // With the default of 3 redials, a fourth hang-up on MAIL FROM returns the EOF error. Only an
    // EOF triggers a redial; any other error or code ends the send.
    for (int redials = 0;; ++redials) {
      if (Error e = Hello(); !e.ok()) return e;
      std::string mail = "MAIL FROM:<" + from->address + ">";
      if (ext_.contains("8BITMIME")) mail += " BODY=8BITMIME";
      auto r = Command(mail);
      if (!r && detail::IsEof(r.error()) && redials < d_.limits_.redials) {
        // The server hung up on MAIL FROM: carry on over a new connection.
        Session fresh(d_);
        // The replacement runs the full Open, including AUTH. If it fails, the original EOF is
        // reported.
        if (!fresh.Open().ok()) return r.error();
        conn_->Close();
        *this = std::move(fresh);
        continue;
      }
      if (!r) return r.error();
      if (r->code != 250) return Unexpected(*r);
      break;
    }
    for (const auto& rcpt : rcpts) {
      auto r = Command("RCPT TO:<" + rcpt + ">");
      if (!r) return r.error();
      // Any 25x code is taken as acceptance of the recipient.
      if (r->code < 250 || r->code > 259) return Unexpected(*r);
    }
    auto r = Command("DATA");
    if (!r) return r.error();
    if (r->code != 354) return Unexpected(*r);
    if (Error e = conn_->Write(DotStuff(Compose(msg, when))); !e.ok()) return e;
    // The server may check the whole message before it answers.
    conn_->SetReadLimit(d_.limits_.data_reply);
    auto done = ReadReply();
    conn_->SetReadLimit(d_.limits_.io);
    if (!done) return done.error();
    if (done->code != 250) return Unexpected(*done);
    return {};
  }

  static Error InvalidAddress(std::string_view value, const Error& why) {
    return Error::Plain("invalid address " + utils::Quote(value) + ": " + why.text());
  }

  // Only the connection and the per-connection EHLO state move. The dialer reference stays, since
  // both sessions share the same dialer.
  Session& operator=(Session&& other) {
    conn_ = std::move(other.conn_);
    ext_ = std::move(other.ext_);
    hello_done_ = other.hello_done_;
    return *this;
  }

  // EHLO, or HELO when the server refuses it; the extensions are learnt once.
  Error Hello() {
    if (hello_done_) return {};
    ext_.clear();
    auto r = Command("EHLO localhost");
    if (!r) return r.error();
    if (r->code == 250) {
      std::string_view text = r->text;
      bool first = true;
      // The first line is the server's greeting text and is skipped; the `first` flag also lets a
      // bare "250" reply pass once. For example, text "hi\n8BITMIME\nAUTH PLAIN LOGIN" yields
      // 8BITMIME→"" and AUTH→"PLAIN LOGIN".
      while (!text.empty() || first) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!first) {
          size_t sp = line.find(' ');
          std::string key(line.substr(0, sp));
          // Keys are uppercased so lookups such as "STARTTLS" and "AUTH" match whatever case the
          // server uses.
          for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          ext_[key] = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
        }
        first = false;
      }
    } else {
      auto h = Command("HELO localhost");
      if (!h) return h.error();
      if (h->code != 250) return Unexpected(*h);
    }
    hello_done_ = true;
    return {};
  }

  Error Authenticate(AuthMechanism mech) {
    // True when the credentials would travel readable: no TLS and a non-loopback host.
    const bool plain_text = !conn_->tls() && !IsLocalHost(d_.host_);
    std::string first = "AUTH " + std::string(MechanismName(mech));
    switch (mech) {
      case AuthMechanism::kPlain:
        if (plain_text) return Refuse("unencrypted connection");
        first.append(" ").append(detail::Base64Encode(std::string("\0", 1) + d_.username_ +
                                                      std::string("\0", 1) + d_.password_));
        break;
      case AuthMechanism::kLogin:
        // LOGIN sends the password readable on the wire, like PLAIN.
        if (!conn_->tls() && (plain_text || !Offers("LOGIN"))) {
          return Refuse("unencrypted connection");
        }
        break;
      case AuthMechanism::kCramMd5:
        break;
    }
    if (Error e = conn_->Write(first + "\r\n"); !e.ok()) return Cancel(e);
    bool answered = false;
    for (int rounds = 0;; ++rounds) {
      auto r = ReadReply();
      if (!r) return Cancel(r.error());
      if (r->code == 235) return {};
      if (r->code != 334) return Cancel(Unexpected(*r));
      // A server that asks for ever would hold the send for ever.
      if (rounds == d_.limits_.auth_rounds) {
        return Cancel(Error::Plain("more than " + std::to_string(d_.limits_.auth_rounds) +
                                   " server challenges"));
      }
      auto challenge = DecodeChallenge(r->text);
      if (!challenge) return Cancel(challenge.error());
      std::string answer;
      switch (mech) {
        case AuthMechanism::kPlain:
          return Cancel(Error::Plain("unexpected server challenge " + utils::Quote(*challenge)));
        case AuthMechanism::kLogin:
          if (*challenge == "Username:") {
            answer = d_.username_;
          } else if (*challenge == "Password:") {
            answer = d_.password_;
          } else {
            return Cancel(Error::Plain("unexpected server challenge " + utils::Quote(*challenge)));
          }
          break;
        case AuthMechanism::kCramMd5:
          // CRAM-MD5 has exactly one challenge, so a second is refused.
          if (answered) {
            return Cancel(Error::Plain("unexpected server challenge " + utils::Quote(*challenge)));
          }
          answer = CramMd5Answer(d_.username_, d_.password_, *challenge);
          answered = true;
          break;
      }
      if (Error e = conn_->Write(detail::Base64Encode(answer) + "\r\n"); !e.ok()) return Cancel(e);
    }
  }

  // True when the server's AUTH list holds `mech`.
  bool Offers(std::string_view mech) const {
    auto it = ext_.find("AUTH");
    if (it == ext_.end()) return false;
    std::string_view list = it->second;
    while (!list.empty()) {
      size_t sp = list.find(' ');
      if (list.substr(0, sp) == mech) return true;
      if (sp == std::string_view::npos) break;
      list.remove_prefix(sp + 1);
    }
    return false;
  }

  // A refusal before AUTH was sent: QUIT, close.
  Error Refuse(std::string_view why) {
    Quit();
    return Error::Plain(std::string(why));
  }

  // An error inside the AUTH exchange: "*" to end it, QUIT, close.
  Error Cancel(const Error& e) {
    // The reply to "*" is read only to keep the dialogue in step before QUIT; its content is
    // ignored.
    if (conn_->Write("*\r\n").ok()) (void)ReadReply();
    Quit();
    return e;
  }

  // A failure during set-up: close without a word.
  Error Abandon(const Error& e) {
    conn_->Close();
    return e;
  }

  // Its own failure is of no interest: the connection goes either way.
  void Quit() {
    if (conn_->Write("QUIT\r\n").ok()) (void)ReadReply();
    conn_->Close();
  }

  Result<Reply> Command(std::string_view line) {
    if (Error e = conn_->Write(std::string(line) + "\r\n"); !e.ok()) return Fail(e);
    return ReadReply();
  }

  Result<Reply> ReadReply() {
    Reply reply;
    for (size_t lines = 0;; ++lines) {
      auto line = conn_->ReadLine(d_.limits_.reply_line);
      if (!line) return Fail(line.error());
      const std::string& l = *line;
      // Accepts "NNN", "NNN text" or "NNN-text". The fourth character decides whether more lines
      // follow.
      bool ok = l.size() >= 3 && std::isdigit(static_cast<unsigned char>(l[0])) &&
                std::isdigit(static_cast<unsigned char>(l[1])) &&
                std::isdigit(static_cast<unsigned char>(l[2])) &&
                (l.size() == 3 || l[3] == ' ' || l[3] == '-');
      if (!ok) return Fail(Error::Plain("malformed reply " + utils::Quote(l)));
      int code = std::stoi(l.substr(0, 3));
      // Every line of a multi-line reply must repeat the first line's code.
      if (lines > 0 && code != reply.code) {
        return Fail(Error::Plain("malformed reply " + utils::Quote(l)));
      }
      reply.code = code;
      if (lines > 0) reply.text += '\n';
      if (l.size() > 4) reply.text += l.substr(4);
      if (l.size() == 3 || l[3] == ' ') return reply;
      // With 1000 as the limit, the 1000th line must be the final one, otherwise the reply fails.
      if (lines + 1 >= d_.limits_.reply_lines) return Fail(Error::Plain("reply of too many lines"));
    }
  }

  SmtpDialer& d_;
  std::unique_ptr<detail::Conn> conn_;
  std::map<std::string, std::string> ext_;
  bool hello_done_ = false;
};

SmtpDialer::SmtpDialer(std::string host, int64_t port, std::string username, std::string password,
                       SmtpLimits limits)
    : host_(std::move(host)),
      port_(port),
      username_(std::move(username)),
      password_(std::move(password)),
      implicit_tls_(port == 465),
      limits_(limits) {}

std::optional<AuthMechanism> SmtpDialer::mechanism() const {
  std::lock_guard lock(mu_);
  return mechanism_;
}

AuthMechanism SmtpDialer::Remember(AuthMechanism choice) {
  std::lock_guard lock(mu_);
  // Keeps the first stored mechanism and ignores later choices.
  if (!mechanism_) mechanism_ = choice;
  return *mechanism_;
}

Error SmtpDialer::DialAndSend(const Message& msg) {
  Session s(*this);
  if (Error e = s.Open(); !e.ok()) return e;
  // The date is taken after the connection is set up, just before delivery.
  return s.Send(msg, std::time(nullptr));
}

}  // namespace brenvoll::mailer
