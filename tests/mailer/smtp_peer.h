// The SMTP test peer (smtp_server.py on aiosmtpd) as a child process on 127.0.0.1,
// a throw-away CA made with openssl, and readers for what the peer recorded.
#ifndef BRENVOLL_TESTS_MAILER_SMTP_PEER_H_
#define BRENVOLL_TESTS_MAILER_SMTP_PEER_H_

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mailer/mime.h"
#include "mailer/smtp.h"
#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {

// A CA and three server certificates: one for "localhost" and 127.0.0.1, one for
// "other.example", and one that names "localhost" only in the subject's CN, without
// subjectAltName. Made once per process.
struct TestCa {
  std::string ca_cert;
  std::string cert, key;                  // localhost, 127.0.0.1
  std::string other_cert, other_key;      // other.example
  std::string cn_only_cert, cn_only_key;  // CN=localhost
};
const TestCa& Ca();

struct PeerOptions {
  std::string tls = "none";   // none, starttls, implicit
  int port = 0;               // 0: any free port
  bool other_cert = false;    // serve the other.example certificate
  bool cn_only_cert = false;  // serve the certificate with CN=localhost alone
  std::string mechanisms = "PLAIN LOGIN CRAM-MD5";
  std::optional<std::string> ehlo_auth = std::nullopt;  // what EHLO lists after AUTH ("" : no AUTH)
  bool no_8bitmime = false;
  bool refuse_ehlo = false;
  int ehlo_lines = 0;  // lines of the EHLO reply, padded with made-up extensions (0: as is)
  int drop_mail = 0;
  std::string login_challenge = "Username:";
  int login_rounds = 1;  // times LOGIN asks for the user name
  std::string user = "user", password = "secret";
  // Seconds the server waits before a reply: "MAIL", "RCPT", "DATA" (the 354) or "END"
  // (the reply to the message's final ".").
  std::map<std::string, int> delays = {};
};

class SmtpPeer {
 public:
  explicit SmtpPeer(const PeerOptions& o);
  // False when the peer could not listen (error() says why).
  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // Stops the peer (a later peer may take the same port).
  void Stop();

  std::vector<nlohmann::json> Events() const;
  int Connections() const;
  // What connection `conn` sent, as command lines; the DATA content is one entry
  // "<data>" in their place.
  std::vector<std::string> Commands(int conn = 0) const;
  // The raw bytes of the DATA content on the wire, up to and with the "." line.
  std::string DataOnWire(int conn = 0) const;
  // The messages accepted, each with mail_from, mail_options, rcpt_tos, content
  // (decoded), tls, auth (the login, or null) and decoded: subject, from_name and
  // from_address as Python's email package reads them.
  std::vector<nlohmann::json> Messages() const;

 private:
  std::string Sent(int conn) const;

  TempDir dir_;
  std::string record_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
  std::string error_;
};

// Sets SSL_CERT_FILE to the test CA for this process (and what it starts).
void TrustTestCa();

std::string Base64(const std::string& bytes);
std::string Unbase64(const std::string& text);

// The dialer's names as the dialogue tests write them.
using mailer::AuthMechanism;
using mailer::Message;
using mailer::SmtpDialer;

// The message the tests send, as postprobe sends it.
inline const mailer::Message kTestMessage{mailer::FormatAddress("sender@example.com", "service"),
                                          "receiver@example.com", "title", "msg"};
// The AUTH PLAIN line of "user" with "secret".
inline const std::string kPlainAuth = "AUTH PLAIN " + Base64(std::string("\0user\0secret", 12));

// Command lines compared whole.
using Lines = std::vector<std::string>;

// kTestMessage as the server should get it, with "Date: -" for the date line.
inline const std::string kDelivered =
    "Mime-Version: 1.0\r\n"
    "Date: -\r\n"
    "From: \"service\" <sender@example.com>\r\n"
    "To: receiver@example.com\r\n"
    "Subject: title\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "msg\r\n";

// The message as the server got it with its date line checked and replaced by
// "Date: -" (or by "Date: bad date ..." when it has not the RFC 5322 shape).
std::string Undated(std::string content);

// postprobe with `dir` as its program directory and config/conf.json there (written
// now) naming the server, trusting the test CA.
ProcessOptions PostprobeOptions(const std::string& dir, const std::string& host, int port,
                                const std::string& user, const std::string& password);
// Runs it.
ProcessResult RunPostprobe(const std::string& dir, const std::string& host, int port,
                           const std::string& user, const std::string& password);

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_MAILER_SMTP_PEER_H_
