// The record generator as a program: an interface file it cannot read is refused with
// the file, the line where known, and what is wrong; nothing half-written is kept.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {
namespace {

ProcessResult Generate(const TempDir& dir, const std::string& idl,
                       std::vector<std::string> options = {}) {
  WriteFile(dir.Sub("x.thrift"), idl);
  ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"python3", SourceDir() + "/tools/thrift_gen.py", "--out", dir.Sub("out")};
  o.argv.insert(o.argv.end(), options.begin(), options.end());
  o.argv.push_back(dir.Sub("x.thrift"));
  return RunProcess(o);
}

const char kFormatter[] = "/usr/bin/clang-format-14";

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
      {"struct A {\n  1: optional i32 a\n}\nservice S {\n  void f() throws (1: A io)\n}\n",
       "f: an exception field is 'io' or 'ia', of an exception type"},
      {"service S {\n  void f()\n}\nservice T {\n  void g()\n}\n",
       "one service per interface file"},
      {"service S {\n  void f(1: required map<binary, binary> m)\n}\n",
       "a call cannot carry this type as a parameter"},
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

TEST(ThriftGen, FormatsWithTheRepositoryStyle) {
  if (!FileExists(kFormatter)) GTEST_SKIP() << "no " << kFormatter;
  TempDir dir;
  ProcessResult r =
      Generate(dir, ReadFile(SourceDir() + "/hbase/hbase.thrift"),
               {"--clang-format", kFormatter, "--style-file", SourceDir() + "/.clang-format"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ProcessOptions check;
  check.program = kFormatter;
  check.argv = {kFormatter, "--dry-run", "--Werror",
                "--style=file:" + SourceDir() + "/.clang-format"};
  for (const char* f : {"hbase_types.h", "hbase_types.cpp", "hbase_service_types.h",
                        "hbase_service_types.cpp", "hbase_record_list.h", "hbase_service.h",
                        "hbase_service_client.cpp", "hbase_service_dispatch.cpp"}) {
    check.argv.push_back(dir.Sub("out/") + f);
  }
  ProcessResult formatted = RunProcess(check);
  EXPECT_EQ(formatted.exit_code, 0) << formatted.err;
  EXPECT_EQ(formatted.err, "");
}

TEST(ThriftGen, AFormatterThatFailsIsReportedAndNothingIsWritten) {
  TempDir dir;
  ProcessResult r = Generate(dir, "struct S {\n  1: required binary b\n}\n",
                             {"--clang-format", "/bin/false", "--style-file", "/dev/null"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("/bin/false failed on hbase_types.h (status 1)"), std::string::npos)
      << r.err;
  EXPECT_FALSE(FileExists(dir.Sub("out/hbase_types.h")));
}

}  // namespace
}  // namespace brenvoll::testutil
