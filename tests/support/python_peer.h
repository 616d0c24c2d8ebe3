// A Python peer over code that `thrift --gen py` made: the script runs once per call, and
// its output comes back as lines of fields; records go to it as their bytes. Test code
// only.
#ifndef BRENVOLL_TESTS_SUPPORT_PYTHON_PEER_H_
#define BRENVOLL_TESTS_SUPPORT_PYTHON_PEER_H_

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "thrift/binary_protocol.h"
#include "thrift/fresh.h"
#include "thrift/memory_transport.h"

namespace brenvoll::testutil {

// Runs `script PY_DIR MODE` with `input` on its stdin, which must end with status 0; its
// output, one line each, split at its spaces into at most `parts` pieces.
inline std::vector<std::vector<std::string>> PythonPeer(const std::string& script,
                                                        const std::string& py_dir,
                                                        const std::string& mode,
                                                        const std::string& input, size_t parts) {
  ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"python3", script, py_dir, mode};
  o.stdin_text = input;
  ProcessResult r = RunProcess(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::vector<std::string>> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    for (size_t i = 1; i < parts; ++i) {
      size_t sp = line.find(' ');
      fields.push_back(line.substr(0, sp));
      line = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    fields.push_back(line);
    out.push_back(fields);
  }
  return out;
}

// The bytes `record` writes in the binary protocol, for the peer to read.
template <typename T>
std::string RecordBytes(const T& record) {
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  Error e = record.Write(p);
  EXPECT_TRUE(e.ok()) << e.text();
  return buf->TakeBytes();
}

// The record that `bytes` hold, read whole into a record made as readers make one (its
// defaults preset).
template <typename T>
T RecordFromBytes(const std::string& bytes) {
  auto buf = std::make_shared<thrift::TMemoryBuffer>(bytes);
  thrift::TBinaryProtocol p(buf);
  std::shared_ptr<T> record = thrift::detail::Fresh<T>::Make();
  Error e = record->Read(p);
  EXPECT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(buf->Available(), 0u);
  return *record;
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_PYTHON_PEER_H_
