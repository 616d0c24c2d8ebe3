/*
 * Test helpers around a Python SMTP server that runs as a child process. Ca() makes a throwaway CA
 * and three leaf certificates with the openssl command line, once per process. SmtpPeer starts
 * tests/mailer/smtp_server.py with its PeerOptions as flags and reads the first output line to
 * learn the port or the error. The server appends one JSON object per line to a record file, and
 * Events, Commands, Sent and Messages reread and decode that file on every call, so each sees what
 * has been recorded so far. The postprobe helpers write a conf.json for the example program and
 * run it with SSL_CERT_FILE pointing at the CA.
 */
#include "tests/mailer/smtp_peer.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace brenvoll::testutil {

namespace {

// Runs the openssl binary in `cwd`, so relative file names are read and written there. A nonzero
// exit throws, with openssl's standard error in the message.
void Openssl(const std::vector<std::string>& args, const std::string& cwd) {
  ProcessOptions o;
  o.program = "/usr/bin/openssl";
  o.argv = {"openssl"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = cwd;
  ProcessResult r = RunProcess(o);
  if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.err);
}

// A server certificate in `name`.pem and .key; no subjectAltName when `san` is empty.
void Leaf(const std::string& dir, const std::string& name, const std::string& cn,
          const std::string& san) {
  // A new P-256 key without a passphrase (-nodes) and a signing request carrying only the CN.
  Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn},
          dir);
  // The SAN line is written only when `san` is set. The cn-only certificate gets just
  // basicConstraints and extendedKeyUsage, so its host name sits in the CN alone.
  WriteFile(dir + "/" + name + ".ext",
            (san.empty() ? "" : "subjectAltName=" + san + "\n") +
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Signed with ca.key, valid for 2 days; -CAcreateserial makes ca.srl beside ca.pem.
  Openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
           "-CAcreateserial", "-days", "2", "-out", name + ".pem", "-extfile", name + ".ext"},
          dir);
}

}  // namespace

const TestCa& Ca() {
  // Built on first use and kept for the life of the process; the static TempDir keeps the files on
  // disk until exit.
  static const TestCa* ca = [] {
    static TempDir dir;
    const std::string d = dir.path();
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=brenvoll test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            d);
    Leaf(d, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1");
    Leaf(d, "other", "other", "DNS:other.example");
    Leaf(d, "cn-only", "localhost", "");
    // Aggregate initialisation, so these paths must follow the order of TestCa's members.
    return new TestCa{d + "/ca.pem",     d + "/localhost.pem", d + "/localhost.key",
                      d + "/other.pem",  d + "/other.key",     d + "/cn-only.pem",
                      d + "/cn-only.key"};
  }();
  return *ca;
}

// Overwrites any SSL_CERT_FILE already set in this process's environment.
void TrustTestCa() { setenv("SSL_CERT_FILE", Ca().ca_cert.c_str(), 1); }

// record_ is built from dir_, so dir_ must be declared before record_.
SmtpPeer::SmtpPeer(const PeerOptions& o) : record_(dir_.Sub("record.jsonl")) {
  // The record exists, and reads as empty, before the server's first write.
  WriteFile(record_, "");
  ProcessOptions p;
  p.program = "/usr/bin/python3";
  p.argv = {"python3",
            SourceDir() + "/tests/mailer/smtp_server.py",
            "--record",
            record_,
            "--port",
            std::to_string(o.port),
            "--tls",
            o.tls,
            "--mechanisms",
            o.mechanisms,
            "--login-challenge",
            o.login_challenge,
            "--login-rounds",
            std::to_string(o.login_rounds),
            "--drop-mail",
            std::to_string(o.drop_mail),
            "--user",
            o.user,
            "--password",
            o.password};
  if (o.tls != "none") {
    const TestCa& ca = Ca();
    // other_cert wins over cn_only_cert; with neither set, the localhost pair is used.
    const std::string& cert = o.other_cert     ? ca.other_cert
                              : o.cn_only_cert ? ca.cn_only_cert
                                               : ca.cert;
    const std::string& key = o.other_cert ? ca.other_key : o.cn_only_cert ? ca.cn_only_key : ca.key;
    p.argv.insert(p.argv.end(), {"--cert", cert, "--key", key});
  }
  // Optional flags are passed only when set, so the server's own defaults apply otherwise.
  if (o.ehlo_auth) p.argv.insert(p.argv.end(), {"--ehlo-auth", *o.ehlo_auth});
  if (o.no_8bitmime) p.argv.push_back("--no-8bitmime");
  if (o.refuse_ehlo) p.argv.push_back("--refuse-ehlo");
  if (o.ehlo_lines > 0) p.argv.insert(p.argv.end(), {"--ehlo-lines", std::to_string(o.ehlo_lines)});
  // Each delay becomes its own "--delay reply=seconds" argument.
  for (const auto& [reply, seconds] : o.delays) {
    p.argv.insert(p.argv.end(), {"--delay", reply + "=" + std::to_string(seconds)});
  }
  proc_ = std::make_unique<BackgroundProcess>(p);
  // The peer prints "ready <port>" or "cannot listen: ..." and a line end.
  WaitUntil(
      [&] {
        return proc_->Out().find('\n') != std::string::npos ||
               proc_->Wait(std::chrono::milliseconds(0)).has_value();
      },
      std::chrono::seconds(20));
  std::string out = proc_->Out();
  if (out.starts_with("ready ")) {
    // atoi stops at the line end. For example, "ready 40123\n" gives 40123.
    port_ = std::atoi(out.c_str() + 6);
  } else {
    // Both output streams are kept, so a server that fails to start shows why.
    error_ = out + proc_->Err();
  }
}

void SmtpPeer::Stop() { proc_->Stop(); }

// Rereads the whole record on every call and skips blank lines.
std::vector<nlohmann::json> SmtpPeer::Events() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(ReadFile(record_));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

int SmtpPeer::Connections() const {
  int n = 0;
  // The bool result of the comparison adds 0 or 1.
  for (const auto& e : Events()) n += e["event"] == "open";
  return n;
}

std::string SmtpPeer::Sent(int conn) const {
  std::string out;
  for (const auto& e : Events()) {
    // Concatenates the decoded "bytes" events of connection `conn`, in record order.
    if (e["event"] == "bytes" && e["conn"] == conn) out += Unbase64(e["data"]);
  }
  return out;
}

// Splits on CRLF and collapses everything after DATA, up to the lone ".", into one "<data>" entry.
// For example, "EHLO x\r\nDATA\r\nSubject: a\r\n.\r\nQUIT\r\n" gives EHLO x, DATA, <data>, QUIT. A
// last piece without CRLF still counts as a line.
std::vector<std::string> SmtpPeer::Commands(int conn) const {
  std::string sent = Sent(conn);
  std::vector<std::string> out;
  bool in_data = false;
  for (size_t pos = 0; pos < sent.size();) {
    size_t end = sent.find("\r\n", pos);
    std::string line = sent.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? sent.size() : end + 2;
    if (in_data) {
      if (line == ".") in_data = false;
      continue;
    }
    out.push_back(line);
    if (line == "DATA") {
      in_data = true;
      out.push_back("<data>");
    }
  }
  return out;
}

std::string SmtpPeer::DataOnWire(int conn) const {
  std::string sent = Sent(conn);
  size_t start = sent.find("DATA\r\n");
  if (start == std::string::npos) return "";
  start += 6;
  size_t end = sent.find("\r\n.\r\n", start);
  // Includes the terminating "\r\n.\r\n" (end + 5). Without a terminator, returns everything after
  // DATA.
  return end == std::string::npos ? sent.substr(start) : sent.substr(start, end + 5 - start);
}

std::vector<nlohmann::json> SmtpPeer::Messages() const {
  std::vector<nlohmann::json> out;
  // Takes each event by value so that "content" can be replaced with its decoded bytes.
  for (auto e : Events()) {
    if (e["event"] != "message") continue;
    e["content"] = Unbase64(e["content"]);
    out.push_back(e);
  }
  return out;
}

std::string Undated(std::string content) {
  size_t start = content.find("\r\nDate: ");
  // Returned in place of the content, so any comparison fails and shows the whole text.
  if (start == std::string::npos) return "no date line in: " + content;
  start += 8;
  size_t end = content.find("\r\n", start);
  std::string date = content.substr(start, end - start);
  // "Tue, 15 Dec 2026 18:07:07 +0800": letters, digits and separators in their places.
  const std::string shape = "Aaa, 00 Aaa 0000 00:00:00 +0000";
  // The value must have exactly the shape's 31 characters before any position is checked.
  bool ok = date.size() == shape.size();
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    char c = date[i], want = shape[i];
    if (want == '0')
      ok = std::isdigit(static_cast<unsigned char>(c));
    else if (want == 'A')
      ok = std::isupper(static_cast<unsigned char>(c));
    else if (want == 'a')
      ok = std::islower(static_cast<unsigned char>(c));
    else if (want == '+')
      ok = c == '+' || c == '-';
    else
      ok = c == want;
  }
  // A date that does not fit the shape is left in the output as "bad date ...", so the comparison
  // fails and shows the value.
  content.replace(start, end - start, ok ? "-" : "bad date " + date);
  return content;
}

// The settings go to dir/config/conf.json and postprobe runs with `dir` as its working directory.
// SSL_CERT_FILE is set in the child's own environment, so the CA is trusted whatever the parent's
// environment holds.
ProcessOptions PostprobeOptions(const std::string& dir, const std::string& host, int port,
                                const std::string& user, const std::string& password) {
  nlohmann::json conf = {
      {"email", {{"host", host}, {"port", port}, {"username", user}, {"password", password}}}};
  MakeDirs(dir + "/config");
  WriteFile(dir + "/config/conf.json", conf.dump());
  ProcessOptions o;
  o.program = BuildDir() + "/example/postprobe/postprobe";
  o.argv = {dir + "/postprobe"};
  o.cwd = dir;
  o.env["SSL_CERT_FILE"] = Ca().ca_cert;
  return o;
}

ProcessResult RunPostprobe(const std::string& dir, const std::string& host, int port,
                           const std::string& user, const std::string& password) {
  return RunProcess(PostprobeOptions(dir, host, port, user, password));
}

std::string Base64(const std::string& bytes) {
  // 4 characters per 3 input bytes, rounded up. For example, 5 bytes need 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

std::string Unbase64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the zero bytes that stand for "=" padding, so its result is always a
  // multiple of 3. The padding is subtracted: "YQ==" decodes to 3 bytes, minus 2, leaving 1.
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(n - pad);
  return out;
}

}  // namespace brenvoll::testutil
