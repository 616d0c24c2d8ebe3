#include "mailer/detail/conn.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "utils/net.h"
#include "utils/os_error.h"

namespace brenvoll::mailer::detail {

namespace {

// How long each read (SO_RCVTIMEO) or write (SO_SNDTIMEO) on `fd` may wait.
void SetLimit(int fd, int option, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Text of an OS failure on the stream; a read or write time limit reads as such.
Error IoError(std::string_view op, const Error& os) {
  const int err = os.os_errno();
  if (err == EAGAIN || err == EWOULDBLOCK) return Error::Plain(std::string(op) + ": i/o timeout");
  return Error::Plain(std::string(op) + ": " + os.text());
}

// A socket BIO that writes with MSG_NOSIGNAL: a peer that went away must give
// "broken pipe" as an error, not a SIGPIPE that ends the process.
struct BioState {
  int fd;
  Error* err;
};

int BioWrite(BIO* b, const char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto n = utils::net::Send(st->fd, std::string_view(data, static_cast<size_t>(len)));
  if (!n) {
    *st->err = n.error();
    return -1;
  }
  return static_cast<int>(*n);
}

int BioRead(BIO* b, char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto n = utils::net::Receive(st->fd, data, static_cast<size_t>(len));
  if (!n) {
    *st->err = n.error();
    return -1;
  }
  return static_cast<int>(*n);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioDestroy(BIO* b) {
  delete static_cast<BioState*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "smtp socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

// The reason of the newest OpenSSL error on this thread's queue.
std::string OpensslReason() {
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "unknown error";
  const char* r = ERR_reason_error_string(e);
  return r ? r : "error " + std::to_string(ERR_GET_REASON(e));
}

}  // namespace

Result<std::unique_ptr<Conn>> Conn::Dial(const std::string& host, int64_t port,
                                         std::chrono::milliseconds connect_limit,
                                         std::chrono::seconds io_limit) {
  const std::string service = std::to_string(port);
  // As the dial's own refusals write it: a NUL in the host (refused there) as \x00.
  const std::string target = utils::net::AddressText(host + ":" + service);
  // The resolver would take 70000 as 4464: a port out of range goes nowhere.
  if (port < 1 || port > 65535) return Fail(Error::Plain("dial tcp " + target + ": invalid port"));
  auto fd = utils::net::Dial(host, service, utils::net::Clock::now() + connect_limit);
  if (!fd) return Fail(fd.error().Wrap("dial tcp " + target + ": "));
  SetLimit(fd->get(), SO_RCVTIMEO, io_limit);
  SetLimit(fd->get(), SO_SNDTIMEO, io_limit);
  return std::unique_ptr<Conn>(new Conn(fd->release()));
}

Conn::Conn(int fd) : fd_(fd) {}

Conn::~Conn() { Close(); }

void Conn::Close() {
  if (ssl_) {
    // One close_notify; the peer's answer is not waited for.
    ERR_clear_error();
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

Error Conn::StartTls(const std::string& host) {
  if (fd_ < 0) return Error::Plain("tls: connection closed");
  if (host.empty()) return Error::Plain("tls: no server name to verify the certificate against");
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) return Error::Plain("tls: " + OpensslReason());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // The system's roots; SSL_CERT_FILE and SSL_CERT_DIR point elsewhere when set.
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return Error::Plain("tls: cannot load the trusted roots: " + OpensslReason());
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

  SSL* ssl = SSL_new(ctx.get());
  if (!ssl) return Error::Plain("tls: " + OpensslReason());
  BIO* bio = BIO_new(SocketBioMethod());
  if (!bio) {
    SSL_free(ssl);
    return Error::Plain("tls: " + OpensslReason());
  }
  BIO_set_data(bio, new BioState{fd_, &bio_error_});
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);

  unsigned char ip[16];
  bool is_ip =
      inet_pton(AF_INET, host.c_str(), ip) == 1 || inet_pton(AF_INET6, host.c_str(), ip) == 1;
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // The name counts in subjectAltName only: a certificate that names the host only
    // in its subject's CN is refused, as RFC 6125 asks.
    SSL_set_hostflags(ssl,
                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    SSL_set1_host(ssl, host.c_str());
  }

  bio_error_ = Error();
  int r = SSL_connect(ssl);
  if (r != 1) {
    Error e;
    long verify = SSL_get_verify_result(ssl);
    int kind = SSL_get_error(ssl, r);
    if (verify != X509_V_OK) {
      e = Error::Plain(std::string("tls: failed to verify certificate: ") +
                       X509_verify_cert_error_string(verify));
    } else if (kind == SSL_ERROR_SYSCALL && !bio_error_.ok()) {
      e = IoError("tls: handshake", bio_error_);
    } else if (kind == SSL_ERROR_ZERO_RETURN ||
               (kind == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)) {
      e = Error::Plain("tls: handshake: EOF");
    } else {
      e = Error::Plain("tls: handshake: " + OpensslReason());
    }
    SSL_free(ssl);
    return e;
  }
  ssl_ = ssl;
  buf_.clear();
  return {};
}

Error Conn::Write(std::string_view bytes) {
  if (fd_ < 0) return Error::Plain("write: connection closed");
  while (!bytes.empty()) {
    if (ssl_) {
      ERR_clear_error();
      bio_error_ = Error();
      size_t n = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) != 1) {
        if (!bio_error_.ok()) return IoError("write", bio_error_);
        return Error::Plain("write: tls: " + OpensslReason());
      }
      bytes.remove_prefix(n);
    } else {
      if (Error e = utils::net::SendAll(fd_, bytes); !e.ok()) return IoError("write", e);
      bytes = {};
    }
  }
  return {};
}

Result<size_t> Conn::ReadSome(char* buf, size_t len) {
  if (fd_ < 0) return Fail(Error::Plain("read: connection closed"));
  if (ssl_) {
    ERR_clear_error();
    bio_error_ = Error();
    size_t n = 0;
    if (SSL_read_ex(ssl_, buf, len, &n) == 1) return n;
    int kind = SSL_get_error(ssl_, 0);
    if (!bio_error_.ok()) return Fail(IoError("read", bio_error_));
    // A close_notify, or the peer closing the socket without one: the stream ended.
    if (kind == SSL_ERROR_ZERO_RETURN || kind == SSL_ERROR_SYSCALL ||
        ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      return Fail(Error::Plain(std::string(kEof)));
    }
    return Fail(Error::Plain("read: tls: " + OpensslReason()));
  }
  auto n = utils::net::Receive(fd_, buf, len);
  if (!n) return Fail(IoError("read", n.error()));
  if (*n == 0) return Fail(Error::Plain(std::string(kEof)));
  return *n;
}

void Conn::SetReadLimit(std::chrono::seconds limit) {
  if (fd_ >= 0) SetLimit(fd_, SO_RCVTIMEO, limit);
}

Result<std::string> Conn::ReadLine(size_t max_len) {
  size_t scanned = 0;
  while (true) {
    size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = buf_.size();
    if (buf_.size() > max_len) return Fail(Error::Plain("read: reply line too long"));
    char chunk[4096];
    auto n = ReadSome(chunk, sizeof chunk);
    if (!n) return Fail(n.error());
    buf_.append(chunk, *n);
  }
}

}  // namespace brenvoll::mailer::detail
