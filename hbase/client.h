// THBaseServiceClient: the client side of the HBase Thrift2 service. Each operation
// writes one call message and reads the one reply that answers it; sendX/recvX are
// the two halves. A client serves one caller at a time and never opens or closes its
// transport. After an error that the server did not send whole (anything but a
// TIOError/TIllegalArgument in the result or an EXCEPTION reply), the connection is
// out of step: close the transport and drop the client.
//
// The class, NewTHBaseServiceClientFactory and the serving side (THBaseServiceIf, the
// THBaseServiceIfDefault that answers every call "not implemented", and
// DispatchTHBaseService) are generated from hbase/hbase.thrift into
// hbase/hbase_service.h; the machinery the calls share is thrift/service.h.
#ifndef BRENVOLL_HBASE_CLIENT_H_
#define BRENVOLL_HBASE_CLIENT_H_

#include "hbase/hbase_service.h"  // IWYU pragma: export

#endif  // BRENVOLL_HBASE_CLIENT_H_
