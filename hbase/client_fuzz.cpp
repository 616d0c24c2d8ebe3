// Feeds arbitrary bytes as the reply to one of the twenty receive halves (the first
// byte picks which): header checks, EXCEPTION records and result records must fail
// cleanly, never crash, hang or allocate far beyond the input. The seeds in
// fuzz_seeds/client_replies are replies from the client tests, for sequence number 1.
#include <cstdint>
#include <memory>
#include <string>

#include "hbase/client.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

using namespace brenvoll;
using namespace brenvoll::hbase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto buf = std::make_shared<thrift::TMemoryBuffer>(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  auto client = NewTHBaseServiceClientFactory(
      buf, std::make_shared<thrift::TBinaryProtocolFactory>(data[0] & 0x80, true));
  client->SeqId = 1;
  switch (data[0] % 20) {
    case 0:
      (void)client->recvExists();
      break;
    case 1:
      (void)client->recvExistsAll();
      break;
    case 2:
      (void)client->recvGet();
      break;
    case 3:
      (void)client->recvGetMultiple();
      break;
    case 4:
      (void)client->recvPut();
      break;
    case 5:
      (void)client->recvCheckAndPut();
      break;
    case 6:
      (void)client->recvPutMultiple();
      break;
    case 7:
      (void)client->recvDeleteSingle();
      break;
    case 8:
      (void)client->recvDeleteMultiple();
      break;
    case 9:
      (void)client->recvCheckAndDelete();
      break;
    case 10:
      (void)client->recvIncrement();
      break;
    case 11:
      (void)client->recvAppend();
      break;
    case 12:
      (void)client->recvOpenScanner();
      break;
    case 13:
      (void)client->recvGetScannerRows();
      break;
    case 14:
      (void)client->recvCloseScanner();
      break;
    case 15:
      (void)client->recvMutateRow();
      break;
    case 16:
      (void)client->recvGetScannerResults();
      break;
    case 17:
      (void)client->recvGetRegionLocation();
      break;
    case 18:
      (void)client->recvGetAllRegionLocations();
      break;
    default:
      (void)client->recvCheckAndMutate();
      break;
  }
  return 0;
}
