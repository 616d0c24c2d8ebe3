/*
 * Helpers for the reply side of Thrift calls over any TProtocol. A client calls RecvReplyHeader
 * after sending a call: it reads the reply's message header, refuses a wrong name, seqid or
 * message type, and turns an EXCEPTION reply into an application Error after reading that record
 * to its end. A server reports a failed call with WriteExceptionReply, and answers a call to a
 * method it lacks with AnswerUnknownMethod, which first consumes the call's arguments. Both
 * replies are written by one helper that emits the standard record (1: message, 2: type) and then
 * flushes.
 */
#include "thrift/service.h"

#include <string>
#include <utility>

namespace brenvoll::thrift::detail {

namespace {

// For example, name "ping" and what "wrong method name" give the text "ping failed: wrong method
// name".
Error ReplyCheckFailed(int32_t type, std::string_view name, std::string_view what) {
  std::string text(name);
  text.append(" failed: ").append(what);
  return thrift::ApplicationException(type, std::move(text));
}

// The standard application exception record of an EXCEPTION reply: 1: message
// (string), 2: type (i32); anything else, or those ids with other types, is skipped.
Error ReadApplicationException(TProtocol& in) {
  std::string message;
  // Stays kUnknown when the record has no i32 field 2.
  int32_t type = thrift::application_error::kUnknown;
  if (Error e = in.ReadStructBegin(); !e.ok()) return e;
  while (true) {
    thrift::TFieldHeader field;
    if (Error e = in.ReadFieldBegin(field); !e.ok()) return e;
    if (field.type == thrift::T_STOP) break;
    Error e;
    // A field with a known id but another wire type is skipped rather than treated as an error.
    if (field.id == 1 && field.type == thrift::T_STRING) {
      e = in.ReadString(message);
    } else if (field.id == 2 && field.type == thrift::T_I32) {
      e = in.ReadI32(type);
    } else {
      e = in.Skip(field.type);
    }
    if (!e.ok()) return e;
    // ReadFieldEnd follows every field, skipped ones included.
    if (Error end = in.ReadFieldEnd(); !end.ok()) return end;
  }
  if (Error e = in.ReadStructEnd(); !e.ok()) return e;
  // The whole EXCEPTION message is consumed before the peer's error is returned.
  if (Error e = in.ReadMessageEnd(); !e.ok()) return e;
  // Read failures return earlier, so an Error from this line is always the peer's exception,
  // carrying its type and message.
  return thrift::ApplicationException(type, std::move(message));
}

Error WriteApplicationException(TProtocol& out, std::string_view name, int32_t seqid,
                                std::string_view message, int32_t type) {
  // The steps must run in this order. The first failing step returns at once, and Flush is reached
  // only after a complete message.
  if (Error e = out.WriteMessageBegin(name, thrift::T_EXCEPTION, seqid); !e.ok()) return e;
  if (Error e = out.WriteStructBegin("TApplicationException"); !e.ok()) return e;
  if (Error e = out.WriteFieldBegin("message", thrift::T_STRING, 1); !e.ok()) return e;
  if (Error e = out.WriteString(message); !e.ok()) return e;
  if (Error e = out.WriteFieldEnd(); !e.ok()) return e;
  if (Error e = out.WriteFieldBegin("type", thrift::T_I32, 2); !e.ok()) return e;
  if (Error e = out.WriteI32(type); !e.ok()) return e;
  if (Error e = out.WriteFieldEnd(); !e.ok()) return e;
  if (Error e = out.WriteFieldStop(); !e.ok()) return e;
  if (Error e = out.WriteStructEnd(); !e.ok()) return e;
  if (Error e = out.WriteMessageEnd(); !e.ok()) return e;
  return out.Flush();
}

}  // namespace

Error RecvReplyHeader(TProtocol& in, int32_t seqid, std::string_view name) {
  thrift::TMessageHeader header;
  if (Error e = in.ReadMessageBegin(header); !e.ok()) return e;
  // Each refusal leaves the rest of the reply unread.
  if (header.name != name) {
    return ReplyCheckFailed(thrift::application_error::kWrongMethodName, name, "wrong method name");
  }
  // For example, a call sent with seqid 7 that gets a reply with seqid 6 fails with kBadSequenceId
  // and "<name> failed: out of sequence response".
  if (header.seqid != seqid) {
    return ReplyCheckFailed(thrift::application_error::kBadSequenceId, name,
                            "out of sequence response");
  }
  // Name and seqid already match here, so an EXCEPTION reply is read and returned as the peer's
  // application error.
  if (header.type == thrift::T_EXCEPTION) return ReadApplicationException(in);
  if (header.type != thrift::T_REPLY) {
    return ReplyCheckFailed(thrift::application_error::kInvalidMessageType, name,
                            "invalid message type");
  }
  // On success, the reply's result record is next on `in`, left for the caller to read.
  return Error();
}

Error WriteExceptionReply(TProtocol& out, std::string_view name, int32_t seqid,
                          const Error& outcome) {
  // Application errors keep their own code. Any other kind, such as transport or protocol, is sent
  // as kInternalError with its text.
  const int32_t type = outcome.kind() == ErrorKind::kApplication
                           ? outcome.type_code()
                           : thrift::application_error::kInternalError;
  return WriteApplicationException(out, name, seqid, outcome.text(), type);
}

Error NotImplemented() {
  return thrift::ApplicationException(thrift::application_error::kUnknownMethod, "not implemented");
}

// `in` must be positioned just after the call's message header. Skip(T_STRUCT) then consumes the
// argument record whatever it holds. For example, a call "foo" with seqid 3 gets an EXCEPTION
// reply "foo", seqid 3, message "Invalid method name: 'foo'" and type kUnknownMethod.
Error AnswerUnknownMethod(const thrift::TMessageHeader& call, TProtocol& in, TProtocol& out) {
  if (Error e = in.Skip(thrift::T_STRUCT); !e.ok()) return e;
  if (Error e = in.ReadMessageEnd(); !e.ok()) return e;
  return WriteApplicationException(out, call.name, call.seqid,
                                   "Invalid method name: '" + call.name + "'",
                                   thrift::application_error::kUnknownMethod);
}

}  // namespace brenvoll::thrift::detail
