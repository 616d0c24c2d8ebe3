// The call machinery under a generated service: the client's send and receive halves
// with their reply checks, and the serving side's read-run-reply step. The generated
// code gives each call its records and names; everything the calls share is here.
// Stateless: safe from several threads (each protocol used by one at a time).
#ifndef BRENVOLL_THRIFT_SERVICE_H_
#define BRENVOLL_THRIFT_SERVICE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "thrift/protocol.h"
#include "utils/error.h"

namespace brenvoll::thrift::detail {

// ---- client side ----------------------------------------------------------------

// The value a result record carries in its Success field, as the operation returns it.
template <typename ResultRecord>
using SuccessOf = std::remove_cvref_t<decltype(std::declval<const ResultRecord&>().GetSuccess())>;

// What a receive half returns: the error alone for a call without result.
template <typename ResultRecord>
concept HasSuccess = requires(const ResultRecord& r) {
  r.GetSuccess();
};

template <typename ResultRecord>
struct Reply {
  using type = Error;
};

template <HasSuccess ResultRecord>
struct Reply<ResultRecord> {
  using type = Result<SuccessOf<ResultRecord>>;
};

template <typename ResultRecord>
using ReplyOf = typename Reply<ResultRecord>::type;

// The call sequence: the receive half runs only when the send half succeeded.
template <typename Client, typename R>
[[nodiscard]] inline R Call(Client& client, Error sent, R (Client::*recv)()) {
  if (!sent.ok()) {
    if constexpr (std::is_same_v<R, Error>) {
      return sent;
    } else {
      return Fail(std::move(sent));
    }
  }
  return (client.*recv)();
}

// Writes one call: the header with the next sequence number, the argument record, the
// message end, then the flush. The first error is returned unchanged.
template <typename Args>
inline Error SendCall(TProtocol& out, int32_t& seqid, std::string_view name, const Args& args) {
  // Raised first and kept whatever follows; wraps like the wire's i32.
  seqid = static_cast<int32_t>(static_cast<uint32_t>(seqid) + 1u);
  if (Error e = out.WriteMessageBegin(name, thrift::T_CALL, seqid); !e.ok()) return e;
  if (Error e = args.Write(out); !e.ok()) return e;
  if (Error e = out.WriteMessageEnd(); !e.ok()) return e;
  return out.Flush();
}

// Reads a reply header and checks it against the call: its name, its sequence number,
// then its type (an EXCEPTION is read whole and is the error). Success means a REPLY.
Error RecvReplyHeader(TProtocol& in, int32_t seqid, std::string_view name);

// Reads one reply into `result`; the first of the service's own exception records in
// it, in the order the call declares them (`Thrown`, members of the result record),
// is the error.
template <typename ResultRecord, auto... Thrown>
inline Error RecvResult(TProtocol& in, int32_t seqid, std::string_view name, ResultRecord& result) {
  if (Error e = RecvReplyHeader(in, seqid, name); !e.ok()) return e;
  if (Error e = result.Read(in); !e.ok()) return e;
  if (Error e = in.ReadMessageEnd(); !e.ok()) return e;
  Error thrown;
  (void)((result.*Thrown ? (thrown = Error::Service(result.*Thrown), true) : false) || ...);
  return thrown;
}

// A receive half: the reply's error, else its Success (a scalar reads as its default
// when the reply carried none; containers and records are taken as read).
template <typename ResultRecord, auto... Thrown>
[[nodiscard]] inline ReplyOf<ResultRecord> RecvCall(TProtocol& in, int32_t seqid,
                                                    std::string_view name) {
  ResultRecord r;
  Error e = RecvResult<ResultRecord, Thrown...>(in, seqid, name, r);
  if constexpr (std::is_same_v<ReplyOf<ResultRecord>, Error>) {
    return e;
  } else {
    if (!e.ok()) return Fail(std::move(e));
    if constexpr (std::is_scalar_v<SuccessOf<ResultRecord>>) {
      return r.GetSuccess();
    } else {
      return std::move(r.Success);
    }
  }
}

// A client over `t` whose input and then output protocol come from `f`.
template <typename Client>
inline std::unique_ptr<Client> NewClient(std::shared_ptr<thrift::TTransport> t,
                                         std::shared_ptr<thrift::TProtocolFactory> f) {
  auto client = std::make_unique<Client>();
  client->InputProtocol = f->GetProtocol(t);
  client->OutputProtocol = f->GetProtocol(t);
  client->Transport = std::move(t);
  client->ProtocolFactory = std::move(f);
  client->SeqId = 0;
  return client;
}

// ---- serving side ---------------------------------------------------------------

// A byte string argument as the handler sees it: absent reads as empty.
inline std::string_view Bytes(const std::optional<std::string>& v) {
  return v ? std::string_view(*v) : std::string_view();
}

// A record or list argument that may be absent, as the handler sees it: absent reads as
// empty.
template <typename T>
inline const T& OrEmpty(const T* v) {
  static const T empty{};
  return v ? *v : empty;
}

// Puts a handler's outcome into the result record: its value, or its error back.
template <typename T, typename ResultRecord>
inline Error Answer(Result<T> r, ResultRecord& result) {
  if (!r.has_value()) return std::move(r.error());
  result.Success = std::move(*r);
  return Error();
}

template <typename ResultRecord>
inline Error Answer(Error e, ResultRecord&) {
  return e;
}

// Puts the record of `e` into the field `thrown` of the result when it is of that
// field's type.
template <auto Thrown, typename ResultRecord>
inline bool PlaceThrown(const Error& e, ResultRecord& result) {
  using Record = typename std::remove_cvref_t<decltype(result.*Thrown)>::element_type;
  auto record = e.As<Record>();
  if (!record) return false;
  result.*Thrown = std::move(record);
  return true;
}

// A service exception record that the call declares goes into its result field: the
// first one, in the declared order, of its type.
template <typename ResultRecord, auto... Thrown>
inline bool PlaceServiceError(const Error& e, ResultRecord& result) {
  return (PlaceThrown<Thrown>(e, result) || ...);
}

// What a handler method that nobody wrote answers: the application exception
// UNKNOWN_METHOD, "not implemented".
Error NotImplemented();

// An EXCEPTION reply: an application exception keeps its type and text, any other
// error is an INTERNAL_ERROR with its text.
Error WriteExceptionReply(TProtocol& out, std::string_view name, int32_t seqid,
                          const Error& outcome);

// Skips the arguments of a call nobody serves and answers UNKNOWN_METHOD.
Error AnswerUnknownMethod(const thrift::TMessageHeader& call, TProtocol& in, TProtocol& out);

// Reads the arguments and the message end, lets the handler see them, runs the
// method (`run`) and writes the reply: a REPLY with the result record, or an EXCEPTION.
// `Thrown` are the exception fields of the result that the call declares. Arguments
// that cannot be read are answered with nothing and their error returned.
template <typename Args, typename ResultRecord, auto... Thrown, typename Handler, typename Run>
inline Error ServeCall(Handler& handler, const thrift::TMessageHeader& call, TProtocol& in,
                       TProtocol& out, Run&& run) {
  Args args;
  if (Error e = args.Read(in); !e.ok()) return e;
  if (Error e = in.ReadMessageEnd(); !e.ok()) return e;
  ResultRecord result;
  Error outcome = handler.BeforeCall(call, &args);
  if (outcome.ok()) outcome = Answer(run(std::as_const(args)), result);
  std::string name = call.name;
  int32_t seqid = call.seqid;
  handler.BeforeReply(name, seqid, outcome);
  if (!outcome.ok() && !PlaceServiceError<ResultRecord, Thrown...>(outcome, result)) {
    return WriteExceptionReply(out, name, seqid, outcome);
  }
  if (Error e = out.WriteMessageBegin(name, thrift::T_REPLY, seqid); !e.ok()) return e;
  if (Error e = result.Write(out); !e.ok()) return e;
  if (Error e = out.WriteMessageEnd(); !e.ok()) return e;
  return out.Flush();
}

}  // namespace brenvoll::thrift::detail

#endif  // BRENVOLL_THRIFT_SERVICE_H_
