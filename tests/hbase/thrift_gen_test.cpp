// The record generator as a program: an interface file it cannot read is refused with
// the file, the line where known, and what is wrong; nothing half-written is kept.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace brenvoll::testing {
namespace {

ProcessResult Generate(const TempDir& dir, const std::string& idl) {
  WriteFile(dir.Sub("x.thrift"), idl);
  ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"python3", SourceDir() + "/tools/thrift_gen.py", "--out", dir.Sub("out"),
            dir.Sub("x.thrift")};
  return RunProcess(o);
}

TEST(ThriftGen, RefusesWhatItCannotRead) {
  struct Case {
    const char* idl;
    const char* message;
  };
  const Case cases[] = {
      {"struct A {\n  1: required Missing m\n}\n", "unknown type 'Missing'"},
      {"struct A {\n  1: required i32 a,\n  1: optional i32 b\n}\n",
       "field ids must be unique and ascending"},
      {"struct A {\n  1: required i32 a\n", "unexpected end of file"},
      {"struct A {\n  1: required i32 a $\n}\n", "line 2: unexpected character '$'"},
      {"typedef i32 Id\n", "unsupported definition 'typedef'"},
      {"struct A {\n  1: optional set<i32> s\n}\n", "unknown type 'set'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idl);
    TempDir dir;
    ProcessResult r = Generate(dir, c.idl);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("thrift_gen: " + dir.Sub("x.thrift") + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.Sub("out/hbase_types.h")));
  }
}

TEST(ThriftGen, WritesTheFourFilesAndTheList) {
  TempDir dir;
  ProcessResult r = Generate(dir, "enum E { A = 0 }\nstruct S {\n  1: required binary b\n}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* f : {"hbase_types.h", "hbase_types.cpp", "hbase_service_types.h",
                        "hbase_service_types.cpp", "hbase_record_list.h"}) {
    EXPECT_TRUE(FileExists(dir.Sub("out/") + f)) << f;
  }
  EXPECT_NE(ReadFile(dir.Sub("out/hbase_types.h")).find("struct S {"), std::string::npos);
}

}  // namespace
}  // namespace brenvoll::testing
