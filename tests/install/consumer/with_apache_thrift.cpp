// Apache Thrift's C++ headers and the toolkit's thrift/ and hbase/ ones in one program,
// all from one prefix: the two runtimes agree on the codes that travel on the wire.
#include <thrift/TApplicationException.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TEnum.h>

#include <iostream>

#include "hbase/client.h"
#include "hbase/hbase_types.h"
#include "thrift/exceptions.h"
#include "thrift/protocol.h"

namespace apache_thrift = apache::thrift;
namespace codes = brenvoll::thrift::application_error;

static_assert(apache_thrift::TApplicationException::UNKNOWN_METHOD == codes::kUnknownMethod);
static_assert(apache_thrift::TApplicationException::BAD_SEQUENCE_ID == codes::kBadSequenceId);
static_assert(apache_thrift::TApplicationException::PROTOCOL_ERROR == codes::kProtocolError);
static_assert(static_cast<int>(apache_thrift::protocol::T_CALL) ==
              static_cast<int>(brenvoll::thrift::T_CALL));

int main() {
  brenvoll::hbase::TGet get;
  get.Row = "row";
  std::cout << *get.Row << "\n";
  return 0;
}
