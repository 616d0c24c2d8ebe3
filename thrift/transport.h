// The Thrift runtime's byte transport: the connection under a protocol, with windows on
// its own buffer so that a protocol moves small values without a virtual call. Not safe
// for concurrent use: one caller at a time per transport.
#ifndef BRENVOLL_THRIFT_TRANSPORT_H_
#define BRENVOLL_THRIFT_TRANSPORT_H_

#include <cstddef>
#include <cstring>

#include "utils/error.h"

namespace brenvoll::thrift {

// A byte connection. Write hands bytes on (the socket sends them at once unless it is
// gathering a message, see BeginMessage); Read fills exactly `len` bytes or fails
// (END_OF_FILE "EOF" when the stream ends first).
//
// A transport with a buffer of its own (the socket, the memory buffer) opens windows on
// it, so that a protocol reads and writes small values without a virtual call: the
// *Buffered operations serve from the windows and fall back to ReadAll and Write when a
// window is too small. Transports without a buffer leave the windows empty, and every
// value then goes through ReadAll and Write as it is.
class TTransport {
 public:
  virtual ~TTransport() = default;
  virtual bool IsOpen() const = 0;
  virtual Error Open() = 0;
  virtual Error Close() = 0;
  virtual Error ReadAll(char* buf, size_t len) = 0;
  virtual Error Write(const char* buf, size_t len) = 0;
  virtual Error Flush() = 0;
  // Called by a protocol at the header of every message it writes, before any byte of
  // it: the transport may decide there how this message travels (or close a connection
  // that cannot carry a call), and drops whatever is left of an earlier message that was
  // never flushed. `call` is true for a call (CALL or ONEWAY), which starts a new
  // exchange on the connection.
  virtual void BeginMessage(bool call) { (void)call; }

  Error ReadBuffered(char* buf, size_t len) {
    if (len <= static_cast<size_t>(rend_ - rpos_) && len > 0) {
      std::memcpy(buf, rpos_, len);
      rpos_ += len;
      return Error();
    }
    return ReadAll(buf, len);
  }
  // The next `len` unread bytes when the read window holds them all, else null; a caller
  // that uses them calls ConsumeBuffered(len).
  const char* PeekBuffered(size_t len) const {
    return len <= static_cast<size_t>(rend_ - rpos_) ? rpos_ : nullptr;
  }
  void ConsumeBuffered(size_t len) { rpos_ += len; }
  // How many unread bytes the read window holds: bytes that are here already, so a
  // reader may size memory by them (the stream may hold more).
  size_t BufferedReadBytes() const { return static_cast<size_t>(rend_ - rpos_); }
  Error WriteBuffered(const char* buf, size_t len) {
    if (len <= static_cast<size_t>(wend_ - wpos_) && len > 0) {
      std::memcpy(wpos_, buf, len);
      wpos_ += len;
      return Error();
    }
    return Write(buf, len);
  }

 protected:
  // Unread bytes [rpos_, rend_) and free room [wpos_, wend_) of the transport's buffer;
  // empty (both null) when it has none or does not want it used.
  const char* rpos_ = nullptr;
  const char* rend_ = nullptr;
  char* wpos_ = nullptr;
  char* wend_ = nullptr;
};

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_TRANSPORT_H_
