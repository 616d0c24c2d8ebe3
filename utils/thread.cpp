#include "utils/thread.h"

#include <system_error>
#include <thread>

#include "utils/os_error.h"

namespace brenvoll::utils {

Error StartDetachedThread(std::move_only_function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    // std::thread carries pthread_create's error number as the code.
    return OsError(e.code().value());
  }
  return Error();
}

}  // namespace brenvoll::utils
