// Prints the program directory twice: once as first found, once after changing the
// working directory to the one named by argv[1] (when given).
#include <unistd.h>

#include <cstdio>

#include "utils/path.h"

int main(int argc, char** argv) {
  std::printf("%s\n", brenvoll::utils::GetPath().c_str());
  if (argc > 1 && chdir(argv[1]) == 0) std::printf("%s\n", brenvoll::utils::GetPath().c_str());
  return 0;
}
