/*
 * Implements each THBaseServiceClient operation as a send half followed by a receive half. The
 * public call runs both, and returns at once if the send fails, so no reply is read. A send half
 * fills an args record with copies of the string arguments and a pointer to the caller's record;
 * send then raises SeqId, writes one CALL message and flushes. A receive half calls recv, which
 * runs recvHeader to check the reply's name, sequence number and type, reads the result record and
 * the message end, and turns the record's Io or Ia into a service error. SeqId is the state the
 * two halves share: send raises it and recvHeader compares the reply against it.
 */
#include "hbase/client.h"

#include <string>
#include <utility>

namespace brenvoll::hbase {

namespace {

// Builds an application error whose text is the method name, " failed: " and the reason, with
// `type` as its code. Name "get" with reason "wrong method name" gives "get failed: wrong method
// name".
Error ReplyCheckFailed(int32_t type, std::string_view name, std::string_view what) {
  std::string text(name);
  text.append(" failed: ").append(what);
  return thrift::ApplicationException(type, std::move(text));
}

// The standard application exception record of an EXCEPTION reply: 1: message
// (string), 2: type (i32); anything else, or those ids with other types, is skipped.
Error ReadApplicationException(thrift::TProtocol& in) {
  // These defaults stand when the record lacks the fields: an empty record gives code kUnknown and
  // empty text, which the tests see as code 0 and "".
  std::string message;
  int32_t type = thrift::application_error::kUnknown;
  if (Error e = in.ReadStructBegin()) return e;
  // Reads fields until T_STOP, so the fields may come in any order.
  while (true) {
    thrift::TFieldHeader field;
    if (Error e = in.ReadFieldBegin(field)) return e;
    if (field.type == thrift::T_STOP) break;
    Error e;
    // A field is taken only when both its id and its type match, so a field 1 sent as an i32 is
    // skipped and leaves the message empty.
    if (field.id == 1 && field.type == thrift::T_STRING) {
      e = in.ReadString(message);
    } else if (field.id == 2 && field.type == thrift::T_I32) {
      e = in.ReadI32(type);
    } else {
      // Skipping consumes an unknown field whole, such as a field 3 struct, so the reader stays
      // aligned for the fields after it.
      e = in.Skip(field.type);
    }
    // Any read error ends decoding at once and becomes the result in place of the server's
    // exception.
    if (e) return e;
    if (Error end = in.ReadFieldEnd()) return end;
  }
  if (Error e = in.ReadStructEnd()) return e;
  // recvHeader returns this error directly, so recv never reaches its own ReadMessageEnd; the
  // message end is consumed here instead.
  if (Error e = in.ReadMessageEnd()) return e;
  // The server's own type code is kept, so message "boom" with type 6 gives an error of code 6
  // with text "boom".
  return thrift::ApplicationException(type, std::move(message));
}

}  // namespace

// Both protocols come from the same factory over the same transport, but they are separate
// objects: one writes calls and the other reads replies. SeqId starts at 0, so the first call goes
// out as 1.
std::unique_ptr<THBaseServiceClient> NewTHBaseServiceClientFactory(
    std::shared_ptr<thrift::TTransport> t, std::shared_ptr<thrift::TProtocolFactory> f) {
  auto client = std::make_unique<THBaseServiceClient>();
  client->InputProtocol = f->GetProtocol(t);
  client->OutputProtocol = f->GetProtocol(t);
  client->Transport = std::move(t);
  client->ProtocolFactory = std::move(f);
  client->SeqId = 0;
  return client;
}

// Works for any args record with a Write method. The header, the record and the message end go out
// in that order, and the first error stops the rest.
template <typename Args>
Error THBaseServiceClient::send(std::string_view name, const Args& args) {
  // Raised first and kept whatever follows; wraps like the wire's i32.
  SeqId = static_cast<int32_t>(static_cast<uint32_t>(SeqId) + 1u);
  // The message carries the raised SeqId. An error here or later does not lower it again, so a
  // failed call still uses up its number.
  if (Error e = OutputProtocol->WriteMessageBegin(name, thrift::T_CALL, SeqId)) return e;
  if (Error e = args.Write(*OutputProtocol)) return e;
  if (Error e = OutputProtocol->WriteMessageEnd()) return e;
  // Flush runs only after the whole message was written; the socket test shows that a send stopped
  // earlier by an error puts no bytes on the wire.
  return OutputProtocol->Flush();
}

// Checks the reply header against the call just sent, in this order: method name, then sequence
// number, then message type. When both the name and the number are wrong, the name is what gets
// reported.
Error THBaseServiceClient::recvHeader(std::string_view name) {
  thrift::TMessageHeader header;
  if (Error e = InputProtocol->ReadMessageBegin(header)) return e;
  // Each refusal leaves the rest of the reply unread.
  if (header.name != name) {
    return ReplyCheckFailed(thrift::application_error::kWrongMethodName, name, "wrong method name");
  }
  // Compared with the current SeqId, so the reply must answer the most recent send; both an
  // earlier and a later number are refused.
  if (header.seqid != SeqId) {
    return ReplyCheckFailed(thrift::application_error::kBadSequenceId, name,
                            "out of sequence response");
  }
  // The sequence check runs before this one, so an EXCEPTION reply with the wrong number is
  // refused as out of sequence and its record stays unread.
  if (header.type == thrift::T_EXCEPTION) return ReadApplicationException(*InputProtocol);
  // Any type other than REPLY and EXCEPTION, such as CALL or ONEWAY, is refused.
  if (header.type != thrift::T_REPLY) {
    return ReplyCheckFailed(thrift::application_error::kInvalidMessageType, name,
                            "invalid message type");
  }
  // On success the reply body is still unread, so the caller reads the result record from here.
  return Error();
}

// ResultRecord is the per-method result type, with an Io member and sometimes an Ia member.
// Success, for methods that have one, is left for the caller to take.
template <typename ResultRecord>
Error THBaseServiceClient::recv(std::string_view name, ResultRecord& result) {
  if (Error e = recvHeader(name)) return e;
  // When the record fails to read, for example because a nested required field is missing, that
  // protocol error is returned and the rest of the message stays unread.
  if (Error e = result.Read(*InputProtocol)) return e;
  if (Error e = InputProtocol->ReadMessageEnd()) return e;
  // The service's own exception records are the error, Io before Ia.
  if (result.Io) return Error::Service(result.Io);
  // The Ia check is compiled only for result records that have an Ia member; for the others this
  // block drops out.
  if constexpr (requires { result.Ia; }) {
    if (result.Ia) return Error::Service(result.Ia);
  }
  // When no exception record is set the call succeeds, whether or not the record held a Success
  // field.
  return Error();
}

// Every public call below has this shape: a failed send returns its error without touching the
// input, and otherwise the receive half reads exactly one reply.
Result<bool> THBaseServiceClient::Exists(std::string_view table, const TGet& tget) {
  if (Error e = sendExists(table, tget)) return Fail(e);
  return recvExists();
}

Error THBaseServiceClient::sendExists(std::string_view table, const TGet& tget) {
  THBaseServiceExistsArgs args;
  args.Table = std::string(table);
  // args holds a pointer to the caller's record rather than a copy. The pointer stays valid
  // because send returns before this function does.
  args.Tget = &tget;
  return send("exists", args);
}

Result<bool> THBaseServiceClient::recvExists() {
  THBaseServiceExistsResult r;
  if (Error e = recv("exists", r)) return Fail(e);
  // An absent Success field gives the default value, which the tests see as false here and as 0
  // for OpenScanner.
  return r.GetSuccess();
}

Result<std::optional<std::vector<bool>>> THBaseServiceClient::ExistsAll(
    std::string_view table, const RecordList<TGet>& tgets) {
  if (Error e = sendExistsAll(table, tgets)) return Fail(e);
  return recvExistsAll();
}

Error THBaseServiceClient::sendExistsAll(std::string_view table, const RecordList<TGet>& tgets) {
  THBaseServiceExistsAllArgs args;
  args.Table = std::string(table);
  args.Tgets = &tgets;
  return send("existsAll", args);
}

Result<std::optional<std::vector<bool>>> THBaseServiceClient::recvExistsAll() {
  THBaseServiceExistsAllResult r;
  if (Error e = recv("existsAll", r)) return Fail(e);
  // The optional is passed on as it was read. An absent Success gives an empty optional rather
  // than an error, and a list that is present but empty stays present.
  return std::move(r.Success);
}

Result<std::shared_ptr<TResult_>> THBaseServiceClient::Get(std::string_view table,
                                                           const TGet& tget) {
  if (Error e = sendGet(table, tget)) return Fail(e);
  return recvGet();
}

Error THBaseServiceClient::sendGet(std::string_view table, const TGet& tget) {
  THBaseServiceGetArgs args;
  args.Table = std::string(table);
  args.Tget = &tget;
  return send("get", args);
}

Result<std::shared_ptr<TResult_>> THBaseServiceClient::recvGet() {
  THBaseServiceGetResult r;
  if (Error e = recv("get", r)) return Fail(e);
  // A reply without Success gives a null pointer rather than an error, so callers must check the
  // pointer.
  return std::move(r.Success);
}

Result<std::optional<RecordList<TResult_>>> THBaseServiceClient::GetMultiple(
    std::string_view table, const RecordList<TGet>& tgets) {
  if (Error e = sendGetMultiple(table, tgets)) return Fail(e);
  return recvGetMultiple();
}

Error THBaseServiceClient::sendGetMultiple(std::string_view table, const RecordList<TGet>& tgets) {
  THBaseServiceGetMultipleArgs args;
  args.Table = std::string(table);
  args.Tgets = &tgets;
  return send("getMultiple", args);
}

Result<std::optional<RecordList<TResult_>>> THBaseServiceClient::recvGetMultiple() {
  THBaseServiceGetMultipleResult r;
  if (Error e = recv("getMultiple", r)) return Fail(e);
  return std::move(r.Success);
}

Error THBaseServiceClient::Put(std::string_view table, const TPut& tput) {
  if (Error e = sendPut(table, tput)) return e;
  return recvPut();
}

Error THBaseServiceClient::sendPut(std::string_view table, const TPut& tput) {
  THBaseServicePutArgs args;
  args.Table = std::string(table);
  args.Tput = &tput;
  return send("put", args);
}

// Put has no success value, so its result comes only from the header check, the record read and
// any Io.
Error THBaseServiceClient::recvPut() {
  THBaseServicePutResult r;
  return recv("put", r);
}

Result<bool> THBaseServiceClient::CheckAndPut(std::string_view table, std::string_view row,
                                              std::string_view family, std::string_view qualifier,
                                              std::string_view value, const TPut& tput) {
  if (Error e = sendCheckAndPut(table, row, family, qualifier, value, tput)) return Fail(e);
  return recvCheckAndPut();
}

Error THBaseServiceClient::sendCheckAndPut(std::string_view table, std::string_view row,
                                           std::string_view family, std::string_view qualifier,
                                           std::string_view value, const TPut& tput) {
  THBaseServiceCheckAndPutArgs args;
  args.Table = std::string(table);
  // The string arguments are copied into the args record; only the Tput is referred to by pointer.
  args.Row = std::string(row);
  args.Family = std::string(family);
  args.Qualifier = std::string(qualifier);
  args.Value = std::string(value);
  args.Tput = &tput;
  return send("checkAndPut", args);
}

Result<bool> THBaseServiceClient::recvCheckAndPut() {
  THBaseServiceCheckAndPutResult r;
  if (Error e = recv("checkAndPut", r)) return Fail(e);
  return r.GetSuccess();
}

Error THBaseServiceClient::PutMultiple(std::string_view table, const RecordList<TPut>& tputs) {
  if (Error e = sendPutMultiple(table, tputs)) return e;
  return recvPutMultiple();
}

Error THBaseServiceClient::sendPutMultiple(std::string_view table, const RecordList<TPut>& tputs) {
  THBaseServicePutMultipleArgs args;
  args.Table = std::string(table);
  args.Tputs = &tputs;
  return send("putMultiple", args);
}

Error THBaseServiceClient::recvPutMultiple() {
  THBaseServicePutMultipleResult r;
  return recv("putMultiple", r);
}

Error THBaseServiceClient::DeleteSingle(std::string_view table, const TDelete& tdelete) {
  if (Error e = sendDeleteSingle(table, tdelete)) return e;
  return recvDeleteSingle();
}

Error THBaseServiceClient::sendDeleteSingle(std::string_view table, const TDelete& tdelete) {
  THBaseServiceDeleteSingleArgs args;
  args.Table = std::string(table);
  args.Tdelete = &tdelete;
  return send("deleteSingle", args);
}

Error THBaseServiceClient::recvDeleteSingle() {
  THBaseServiceDeleteSingleResult r;
  return recv("deleteSingle", r);
}

Result<std::optional<RecordList<TDelete>>> THBaseServiceClient::DeleteMultiple(
    std::string_view table, const RecordList<TDelete>& tdeletes) {
  if (Error e = sendDeleteMultiple(table, tdeletes)) return Fail(e);
  return recvDeleteMultiple();
}

Error THBaseServiceClient::sendDeleteMultiple(std::string_view table,
                                              const RecordList<TDelete>& tdeletes) {
  THBaseServiceDeleteMultipleArgs args;
  args.Table = std::string(table);
  args.Tdeletes = &tdeletes;
  return send("deleteMultiple", args);
}

Result<std::optional<RecordList<TDelete>>> THBaseServiceClient::recvDeleteMultiple() {
  THBaseServiceDeleteMultipleResult r;
  if (Error e = recv("deleteMultiple", r)) return Fail(e);
  return std::move(r.Success);
}

Result<bool> THBaseServiceClient::CheckAndDelete(std::string_view table, std::string_view row,
                                                 std::string_view family,
                                                 std::string_view qualifier, std::string_view value,
                                                 const TDelete& tdelete) {
  if (Error e = sendCheckAndDelete(table, row, family, qualifier, value, tdelete)) return Fail(e);
  return recvCheckAndDelete();
}

Error THBaseServiceClient::sendCheckAndDelete(std::string_view table, std::string_view row,
                                              std::string_view family, std::string_view qualifier,
                                              std::string_view value, const TDelete& tdelete) {
  THBaseServiceCheckAndDeleteArgs args;
  args.Table = std::string(table);
  args.Row = std::string(row);
  args.Family = std::string(family);
  args.Qualifier = std::string(qualifier);
  args.Value = std::string(value);
  args.Tdelete = &tdelete;
  return send("checkAndDelete", args);
}

Result<bool> THBaseServiceClient::recvCheckAndDelete() {
  THBaseServiceCheckAndDeleteResult r;
  if (Error e = recv("checkAndDelete", r)) return Fail(e);
  return r.GetSuccess();
}

Result<std::shared_ptr<TResult_>> THBaseServiceClient::Increment(std::string_view table,
                                                                 const TIncrement& tincrement) {
  if (Error e = sendIncrement(table, tincrement)) return Fail(e);
  return recvIncrement();
}

Error THBaseServiceClient::sendIncrement(std::string_view table, const TIncrement& tincrement) {
  THBaseServiceIncrementArgs args;
  args.Table = std::string(table);
  args.Tincrement = &tincrement;
  return send("increment", args);
}

Result<std::shared_ptr<TResult_>> THBaseServiceClient::recvIncrement() {
  THBaseServiceIncrementResult r;
  if (Error e = recv("increment", r)) return Fail(e);
  return std::move(r.Success);
}

Result<std::shared_ptr<TResult_>> THBaseServiceClient::Append(std::string_view table,
                                                              const TAppend& tappend) {
  if (Error e = sendAppend(table, tappend)) return Fail(e);
  return recvAppend();
}

Error THBaseServiceClient::sendAppend(std::string_view table, const TAppend& tappend) {
  THBaseServiceAppendArgs args;
  args.Table = std::string(table);
  args.Tappend = &tappend;
  return send("append", args);
}

Result<std::shared_ptr<TResult_>> THBaseServiceClient::recvAppend() {
  THBaseServiceAppendResult r;
  if (Error e = recv("append", r)) return Fail(e);
  return std::move(r.Success);
}

// The returned id is what GetScannerRows and CloseScanner take as scannerId.
Result<int32_t> THBaseServiceClient::OpenScanner(std::string_view table, const TScan& tscan) {
  if (Error e = sendOpenScanner(table, tscan)) return Fail(e);
  return recvOpenScanner();
}

Error THBaseServiceClient::sendOpenScanner(std::string_view table, const TScan& tscan) {
  THBaseServiceOpenScannerArgs args;
  args.Table = std::string(table);
  args.Tscan = &tscan;
  return send("openScanner", args);
}

Result<int32_t> THBaseServiceClient::recvOpenScanner() {
  THBaseServiceOpenScannerResult r;
  if (Error e = recv("openScanner", r)) return Fail(e);
  return r.GetSuccess();
}

Result<std::optional<RecordList<TResult_>>> THBaseServiceClient::GetScannerRows(int32_t scannerId,
                                                                                int32_t numRows) {
  if (Error e = sendGetScannerRows(scannerId, numRows)) return Fail(e);
  return recvGetScannerRows();
}

Error THBaseServiceClient::sendGetScannerRows(int32_t scannerId, int32_t numRows) {
  THBaseServiceGetScannerRowsArgs args;
  args.ScannerId = scannerId;
  // numRows goes out unchanged; the tests send 0 and -1 exactly as given.
  args.NumRows = numRows;
  return send("getScannerRows", args);
}

Result<std::optional<RecordList<TResult_>>> THBaseServiceClient::recvGetScannerRows() {
  THBaseServiceGetScannerRowsResult r;
  if (Error e = recv("getScannerRows", r)) return Fail(e);
  return std::move(r.Success);
}

Error THBaseServiceClient::CloseScanner(int32_t scannerId) {
  if (Error e = sendCloseScanner(scannerId)) return e;
  return recvCloseScanner();
}

Error THBaseServiceClient::sendCloseScanner(int32_t scannerId) {
  THBaseServiceCloseScannerArgs args;
  args.ScannerId = scannerId;
  return send("closeScanner", args);
}

Error THBaseServiceClient::recvCloseScanner() {
  THBaseServiceCloseScannerResult r;
  return recv("closeScanner", r);
}

Error THBaseServiceClient::MutateRow(std::string_view table, const TRowMutations& trowMutations) {
  if (Error e = sendMutateRow(table, trowMutations)) return e;
  return recvMutateRow();
}

Error THBaseServiceClient::sendMutateRow(std::string_view table,
                                         const TRowMutations& trowMutations) {
  THBaseServiceMutateRowArgs args;
  args.Table = std::string(table);
  args.TrowMutations = &trowMutations;
  return send("mutateRow", args);
}

Error THBaseServiceClient::recvMutateRow() {
  THBaseServiceMutateRowResult r;
  return recv("mutateRow", r);
}

Result<std::optional<RecordList<TResult_>>> THBaseServiceClient::GetScannerResults(
    std::string_view table, const TScan& tscan, int32_t numRows) {
  if (Error e = sendGetScannerResults(table, tscan, numRows)) return Fail(e);
  return recvGetScannerResults();
}

Error THBaseServiceClient::sendGetScannerResults(std::string_view table, const TScan& tscan,
                                                 int32_t numRows) {
  THBaseServiceGetScannerResultsArgs args;
  args.Table = std::string(table);
  args.Tscan = &tscan;
  args.NumRows = numRows;
  return send("getScannerResults", args);
}

Result<std::optional<RecordList<TResult_>>> THBaseServiceClient::recvGetScannerResults() {
  THBaseServiceGetScannerResultsResult r;
  if (Error e = recv("getScannerResults", r)) return Fail(e);
  return std::move(r.Success);
}

Result<std::shared_ptr<THRegionLocation>> THBaseServiceClient::GetRegionLocation(
    std::string_view table, std::string_view row, bool reload) {
  if (Error e = sendGetRegionLocation(table, row, reload)) return Fail(e);
  return recvGetRegionLocation();
}

Error THBaseServiceClient::sendGetRegionLocation(std::string_view table, std::string_view row,
                                                 bool reload) {
  THBaseServiceGetRegionLocationArgs args;
  args.Table = std::string(table);
  args.Row = std::string(row);
  // reload is written as a bool field even when it is false.
  args.Reload = reload;
  return send("getRegionLocation", args);
}

Result<std::shared_ptr<THRegionLocation>> THBaseServiceClient::recvGetRegionLocation() {
  THBaseServiceGetRegionLocationResult r;
  if (Error e = recv("getRegionLocation", r)) return Fail(e);
  return std::move(r.Success);
}

Result<std::optional<RecordList<THRegionLocation>>> THBaseServiceClient::GetAllRegionLocations(
    std::string_view table) {
  if (Error e = sendGetAllRegionLocations(table)) return Fail(e);
  return recvGetAllRegionLocations();
}

Error THBaseServiceClient::sendGetAllRegionLocations(std::string_view table) {
  THBaseServiceGetAllRegionLocationsArgs args;
  args.Table = std::string(table);
  return send("getAllRegionLocations", args);
}

Result<std::optional<RecordList<THRegionLocation>>>
THBaseServiceClient::recvGetAllRegionLocations() {
  THBaseServiceGetAllRegionLocationsResult r;
  if (Error e = recv("getAllRegionLocations", r)) return Fail(e);
  return std::move(r.Success);
}

Result<bool> THBaseServiceClient::CheckAndMutate(std::string_view table, std::string_view row,
                                                 std::string_view family,
                                                 std::string_view qualifier, TCompareOp compareOp,
                                                 std::string_view value,
                                                 const TRowMutations& rowMutations) {
  if (Error e = sendCheckAndMutate(table, row, family, qualifier, compareOp, value, rowMutations))
    return Fail(e);
  return recvCheckAndMutate();
}

Error THBaseServiceClient::sendCheckAndMutate(std::string_view table, std::string_view row,
                                              std::string_view family, std::string_view qualifier,
                                              TCompareOp compareOp, std::string_view value,
                                              const TRowMutations& rowMutations) {
  THBaseServiceCheckAndMutateArgs args;
  args.Table = std::string(table);
  args.Row = std::string(row);
  args.Family = std::string(family);
  args.Qualifier = std::string(qualifier);
  // compareOp goes out as its integer value, so a value outside the enumerators, such as -3, is
  // sent without complaint.
  args.CompareOp = compareOp;
  args.Value = std::string(value);
  args.RowMutations = &rowMutations;
  return send("checkAndMutate", args);
}

Result<bool> THBaseServiceClient::recvCheckAndMutate() {
  THBaseServiceCheckAndMutateResult r;
  if (Error e = recv("checkAndMutate", r)) return Fail(e);
  // GetSuccess gives false when the reply held no Success, as the tests show for checkAndMutate.
  return r.GetSuccess();
}
}  // namespace brenvoll::hbase
