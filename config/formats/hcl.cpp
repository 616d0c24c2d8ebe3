/*
 * Every HCL file is refused with a plain error, whatever its text.
 */
#include "config/formats/formats.h"

namespace brenvoll::config::detail {

Result<Value::Section> ParseHcl(std::string_view) {
  return Fail(Error::Plain("HCL files are not read yet"));
}

}  // namespace brenvoll::config::detail
