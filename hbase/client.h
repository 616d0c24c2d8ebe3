// THBaseServiceClient: the client side of the HBase Thrift2 service. Each operation
// writes one call message and reads the one reply that answers it; sendX/recvX are
// the two halves. A client serves one caller at a time and never opens or closes its
// transport. After an error that the server did not send whole (anything but a
// TIOError/TIllegalArgument in the result or an EXCEPTION reply), the connection is
// out of step: close the transport and drop the client.
#ifndef BRENVOLL_HBASE_CLIENT_H_
#define BRENVOLL_HBASE_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hbase/hbase_service_types.h"
#include "hbase/hbase_types.h"
#include "thrift/protocol.h"
#include "utils/error.h"

namespace brenvoll::hbase {

template <typename T>
using RecordList = std::vector<std::shared_ptr<T>>;

class THBaseServiceClient {
 public:
  std::shared_ptr<thrift::TTransport> Transport;
  std::shared_ptr<thrift::TProtocolFactory> ProtocolFactory;
  std::unique_ptr<thrift::TProtocol> InputProtocol;
  std::unique_ptr<thrift::TProtocol> OutputProtocol;
  // Sequence number of the last call sent; 0 in a new client.
  int32_t SeqId = 0;

  // Byte strings (table, row, family, qualifier, value) go out as given; records and
  // lists are written from the caller's objects, without copies.
  Result<bool> Exists(std::string_view table, const TGet& tget);
  Result<std::optional<std::vector<bool>>> ExistsAll(std::string_view table,
                                                     const RecordList<TGet>& tgets);
  Result<std::shared_ptr<TResult_>> Get(std::string_view table, const TGet& tget);
  Result<std::optional<RecordList<TResult_>>> GetMultiple(std::string_view table,
                                                          const RecordList<TGet>& tgets);
  Error Put(std::string_view table, const TPut& tput);
  Result<bool> CheckAndPut(std::string_view table, std::string_view row, std::string_view family,
                           std::string_view qualifier, std::string_view value, const TPut& tput);
  Error PutMultiple(std::string_view table, const RecordList<TPut>& tputs);
  Error DeleteSingle(std::string_view table, const TDelete& tdelete);
  Result<std::optional<RecordList<TDelete>>> DeleteMultiple(std::string_view table,
                                                            const RecordList<TDelete>& tdeletes);
  Result<bool> CheckAndDelete(std::string_view table, std::string_view row, std::string_view family,
                              std::string_view qualifier, std::string_view value,
                              const TDelete& tdelete);
  Result<std::shared_ptr<TResult_>> Increment(std::string_view table, const TIncrement& tincrement);
  Result<std::shared_ptr<TResult_>> Append(std::string_view table, const TAppend& tappend);
  Result<int32_t> OpenScanner(std::string_view table, const TScan& tscan);
  Result<std::optional<RecordList<TResult_>>> GetScannerRows(int32_t scannerId, int32_t numRows);
  Error CloseScanner(int32_t scannerId);
  Error MutateRow(std::string_view table, const TRowMutations& trowMutations);
  Result<std::optional<RecordList<TResult_>>> GetScannerResults(std::string_view table,
                                                                const TScan& tscan,
                                                                int32_t numRows);
  Result<std::shared_ptr<THRegionLocation>> GetRegionLocation(std::string_view table,
                                                              std::string_view row, bool reload);
  Result<std::optional<RecordList<THRegionLocation>>> GetAllRegionLocations(std::string_view table);
  Result<bool> CheckAndMutate(std::string_view table, std::string_view row, std::string_view family,
                              std::string_view qualifier, TCompareOp compareOp,
                              std::string_view value, const TRowMutations& rowMutations);

  Error sendExists(std::string_view table, const TGet& tget);
  Result<bool> recvExists();
  Error sendExistsAll(std::string_view table, const RecordList<TGet>& tgets);
  Result<std::optional<std::vector<bool>>> recvExistsAll();
  Error sendGet(std::string_view table, const TGet& tget);
  Result<std::shared_ptr<TResult_>> recvGet();
  Error sendGetMultiple(std::string_view table, const RecordList<TGet>& tgets);
  Result<std::optional<RecordList<TResult_>>> recvGetMultiple();
  Error sendPut(std::string_view table, const TPut& tput);
  Error recvPut();
  Error sendCheckAndPut(std::string_view table, std::string_view row, std::string_view family,
                        std::string_view qualifier, std::string_view value, const TPut& tput);
  Result<bool> recvCheckAndPut();
  Error sendPutMultiple(std::string_view table, const RecordList<TPut>& tputs);
  Error recvPutMultiple();
  Error sendDeleteSingle(std::string_view table, const TDelete& tdelete);
  Error recvDeleteSingle();
  Error sendDeleteMultiple(std::string_view table, const RecordList<TDelete>& tdeletes);
  Result<std::optional<RecordList<TDelete>>> recvDeleteMultiple();
  Error sendCheckAndDelete(std::string_view table, std::string_view row, std::string_view family,
                           std::string_view qualifier, std::string_view value,
                           const TDelete& tdelete);
  Result<bool> recvCheckAndDelete();
  Error sendIncrement(std::string_view table, const TIncrement& tincrement);
  Result<std::shared_ptr<TResult_>> recvIncrement();
  Error sendAppend(std::string_view table, const TAppend& tappend);
  Result<std::shared_ptr<TResult_>> recvAppend();
  Error sendOpenScanner(std::string_view table, const TScan& tscan);
  Result<int32_t> recvOpenScanner();
  Error sendGetScannerRows(int32_t scannerId, int32_t numRows);
  Result<std::optional<RecordList<TResult_>>> recvGetScannerRows();
  Error sendCloseScanner(int32_t scannerId);
  Error recvCloseScanner();
  Error sendMutateRow(std::string_view table, const TRowMutations& trowMutations);
  Error recvMutateRow();
  Error sendGetScannerResults(std::string_view table, const TScan& tscan, int32_t numRows);
  Result<std::optional<RecordList<TResult_>>> recvGetScannerResults();
  Error sendGetRegionLocation(std::string_view table, std::string_view row, bool reload);
  Result<std::shared_ptr<THRegionLocation>> recvGetRegionLocation();
  Error sendGetAllRegionLocations(std::string_view table);
  Result<std::optional<RecordList<THRegionLocation>>> recvGetAllRegionLocations();
  Error sendCheckAndMutate(std::string_view table, std::string_view row, std::string_view family,
                           std::string_view qualifier, TCompareOp compareOp, std::string_view value,
                           const TRowMutations& rowMutations);
  Result<bool> recvCheckAndMutate();

 private:
  template <typename Args>
  Error send(std::string_view name, const Args& args);
  template <typename ResultRecord>
  Error recv(std::string_view name, ResultRecord& result);
  Error recvHeader(std::string_view name);
};

// A client over `t` (not opened here) whose input and then output protocol come from
// `f`; SeqId starts at 0.
std::unique_ptr<THBaseServiceClient> NewTHBaseServiceClientFactory(
    std::shared_ptr<thrift::TTransport> t, std::shared_ptr<thrift::TProtocolFactory> f);

}  // namespace brenvoll::hbase

#endif  // BRENVOLL_HBASE_CLIENT_H_
