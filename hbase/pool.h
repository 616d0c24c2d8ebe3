// The access layer's name for the toolkit's object pool (utils/object_pool.h), which
// keeps the HBase clients. Safe from several threads, as the pool is.
#ifndef BRENVOLL_HBASE_POOL_H_
#define BRENVOLL_HBASE_POOL_H_

#include "utils/object_pool.h"

namespace brenvoll::hbase {

using utils::ObjectPool;

}  // namespace brenvoll::hbase

#endif  // BRENVOLL_HBASE_POOL_H_
