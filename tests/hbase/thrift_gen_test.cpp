// The record generator as a program: an interface file it cannot read is refused with
// the file, the line where known, and what is wrong; nothing half-written is kept.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {
namespace {

// Writes `idl` to dir/<file> and runs the generator on it into dir/out.
ProcessResult Generate(const TempDir& dir, const std::string& idl,
                       std::vector<std::string> options = {},
                       const std::string& file = "hbase.thrift") {
  WriteFile(dir.Sub(file), idl);
  ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"python3", SourceDir() + "/tools/thrift_gen.py", "--out", dir.Sub("out")};
  o.argv.insert(o.argv.end(), options.begin(), options.end());
  o.argv.push_back(dir.Sub(file));
  return RunProcess(o);
}

// The line that names the C++ namespace, which every file needs.
const std::string kNs = "namespace cpp t\n";

const char kFormatter[] = "/usr/bin/clang-format-14";

// The files the generator writes, for an interface file named `stem`.
std::vector<std::string> OutputFiles(const std::string& stem) {
  std::vector<std::string> files;
  for (const char* part :
       {"_types.h", "_types.cpp", "_service_types.h", "_service_types.cpp", "_record_list.h",
        "_service.h", "_service_client.cpp", "_service_dispatch.cpp"}) {
    files.push_back(stem + part);
  }
  return files;
}

TEST(ThriftGen, RefusesWhatItCannotRead) {
  struct Case {
    std::string idl;
    const char* message;
  };
  const Case cases[] = {
      {"struct A {\n  1: required Missing m\n}\n", "unknown type 'Missing'"},
      {"struct A {\n  1: required i32 a,\n  1: optional i32 b\n}\n",
       "field ids must be unique and ascending"},
      {"struct A {\n  1: required i32 a\n", "unexpected end of file"},
      {"struct A {\n  1: required i32 a $\n}\n", "line 2: unexpected character '$'"},
      {"typedef i32 Id\n", "unsupported definition 'typedef'"},
      {"struct A {\n  1: optional set<i32> s\n}\n", "line 2: the type 'set' is not supported"},
      {kNs + "struct A {\n  1: optional i32 a\n}\nservice S {\n  void f() throws (1: A io)\n}\n",
       "f: throws field 'io' is not of an exception type"},
      {kNs + "service S {\n  void f()\n}\nservice T {\n  void g()\n}\n",
       "one service per interface file"},
      {kNs + "service S {\n  void f(1: required map<binary, binary> m)\n}\n",
       "line 3: f_args.m: a map<binary, binary> is not supported as a parameter"},
      {"struct A {\n  1: required i32 a\n}\n",
       "no C++ namespace: the file needs a 'namespace cpp NAME' line"},
      {"namespace py t\nnamespace java t\nstruct A {\n  1: required i32 a\n}\n",
       "no C++ namespace"},
      {"namespace cpp a..b\n", "line 1: namespace 'a..b' is not a dotted list of C++ names"},
      {"\nnamespace cpp a.\n", "line 2: namespace 'a.' is not a dotted list of C++ names"},
      {"namespace 7 a\n", "line 1: expected a namespace scope, found '7'"},
      {"struct A {\n  required i32 a\n}\n", "line 2: expected a number, found 'required'"},
      {"enum E {\n  A = B\n}\n", "line 2: expected a number, found 'B'"},
      {kNs + "exception X {\n  1: optional string m\n}\n"
             "service S {\n  bool f() throws (0: X x)\n}\n",
       "f: throws field 'x' has id 0, the id of the result"},
      {kNs + "union U {\n  1: required i32 a,\n  2: i64 b\n}\n",
       "U.a: a union member cannot be required"},
      {kNs + "union U {\n  1: i32 a = 3,\n  2: i64 b\n}\n",
       "U.a: a union member cannot have a default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idl);
    TempDir dir;
    ProcessResult r = Generate(dir, c.idl);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("thrift_gen: " + dir.Sub("hbase.thrift") + ": "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.Sub("out/hbase_types.h")));
  }
}

// A form the generator cannot write is refused before anything is written, in one line:
// the file, the line and the form. (What it takes is built from forms.thrift and checked
// against the Python runtime by forms_crosscheck_test.)
TEST(ThriftGen, RefusesAFormItCannotWriteInOneLine) {
  const std::string kTypes =
      " (the types are bool, i32, i64, string, binary, list<>, map<> and named types)";
  struct Case {
    std::string idl;  // after the namespace line, line 1
    std::string message;
  };
  const Case cases[] = {
      // Values outside their type's range, at the edge; the edges themselves are taken.
      {"enum E {\n  A = 2147483648\n}\n",
       "line 3: the value 2147483648 of E.A is outside the 32-bit range of an enum"},
      {"enum E {\n  A = -2147483649\n}\n",
       "line 3: the value -2147483649 of E.A is outside the 32-bit range of an enum"},
      {"enum E {\n  A = 0x7fffffff,\n  B\n}\n",
       "line 4: the value 2147483648 of E.B is outside the 32-bit range of an enum"},
      {"struct S {\n  1: i32 n = 2147483648\n}\n",
       "line 3: S.n: the default 2147483648 is outside the range of i32"},
      {"struct S {\n  1: i64 n = -0x8000000000000001\n}\n",
       "line 3: S.n: the default -0x8000000000000001 is outside the range of i64"},
      // Defaults of a kind or value that the field cannot take.
      {"struct S {\n  1: optional binary t = 5\n}\n",
       "line 3: S.t: a default on a field of type binary is not supported (only bool, i32, "
       "i64 and enum fields take one)"},
      {"struct S {\n  1: optional string s = 5\n}\n",
       "line 3: S.s: a default on a field of type string is not supported (only bool, i32, "
       "i64 and enum fields take one)"},
      {"struct R {\n  1: i32 a\n}\nstruct S {\n  1: optional R r = 5\n}\n",
       "line 6: S.r: a default on a field of type R is not supported (only bool, i32, i64 and "
       "enum fields take one)"},
      {"struct S {\n  1: optional list<string> l = 5\n}\n",
       "line 3: S.l: a default on a field of type list<string> is not supported (only bool, "
       "i32, i64 and enum fields take one)"},
      {"struct S {\n  1: i32 n = \"x\"\n}\n",
       "line 3: S.n: unsupported default '\"x\"' for a field of type i32"},
      {"enum E {\n  A\n}\nenum F {\n  B\n}\nstruct S {\n  1: E e = F.B\n}\n",
       "line 9: S.e: unsupported default 'F.B' for a field of type E"},
      {"enum E {\n  A\n}\nstruct S {\n  1: E e = E.C\n}\n",
       "line 6: S.e: unsupported default 'E.C' for a field of type E"},
      {"service S {\n  void f(1: i32 n = 3)\n}\n",
       "line 3: f().n: a call argument or throws field cannot have a default"},
      // C++ names that two things would take.
      {"struct S {\n  1: optional i32 x,\n  2: i32 isSetX\n}\n",
       "line 3: S: the C++ name IsSetX of the IsSet method of field 'x' is also that of field "
       "'isSetX'"},
      {"struct S {\n  1: i32 x,\n  2: i32 getX\n}\n",
       "line 3: S: the C++ name GetX of the getter of field 'x' is also that of field 'getX'"},
      {"struct S {\n  1: i32 a,\n  2: i32 A\n}\n",
       "line 4: S: the C++ name A of field 'A' is also that of field 'a'"},
      {"struct A {\n  1: i32 a\n}\n", "line 3: A.a: its C++ name A is the name of its record"},
      {"union U {\n  1: i32 n,\n  2: i32 countSetFieldsU\n}\n",
       "line 4: U: the C++ name CountSetFieldsU of its count method is also that of field "
       "'countSetFieldsU'"},
      {"service S {\n  void ping(),\n  void Ping()\n}\n",
       "line 4: Ping: the call's C++ name Ping is also that of 'ping'"},
      {"struct delete {\n  1: i32 a\n}\nstruct delete_ {\n  1: i32 b\n}\n",
       "line 5: delete_: its C++ name delete_ is also that of struct delete"},
      {"struct String {\n  1: i32 a\n}\n",
       "line 2: String: its C++ name String is also that of the text-form function"},
      {"struct SClient {\n  1: i32 a\n}\nservice S {\n  void f()\n}\n",
       "line 2: SClient: its C++ name SClient is also that of a class of service S"},
      {"struct Order {\n  1: i32 id\n}\nservice S {\n  Order order()\n}\n",
       "line 6: order: the call's C++ name Order is also the name of a type"},
      {"service S {\n  void f(1: i32 send, 2: i32 send_)\n}\n",
       "line 3: f(): two parameters are named send_ in C++"},
      // Names defined twice, as Apache's compiler refuses them.
      {"struct S {\n  1: i32 a\n}\nstruct S {\n  1: i32 b\n}\n",
       "line 5: 'S' is already defined (line 2)"},
      {"enum S {\n  A\n}\nstruct S {\n  1: i32 b\n}\n", "line 5: 'S' is already defined (line 2)"},
      {"struct S {\n  1: i32 a,\n  2: i64 a\n}\n", "line 4: S has two fields 'a'"},
      {"enum E {\n  A,\n  A\n}\n", "line 4: enum E has two members 'A'"},
      {"service S {\n  void f(),\n  void f()\n}\n", "line 4: service S has two calls 'f'"},
      // Field ids outside 1 to 32767, at both edges.
      {"struct S {\n  0: i32 a\n}\n", "line 3: S.a: the field id 0 is outside 1 to 32767"},
      {"struct S {\n  -1: i32 a\n}\n", "line 3: S.a: the field id -1 is outside 1 to 32767"},
      {"struct S {\n  40000: i32 a\n}\n", "line 3: S.a: the field id 40000 is outside 1 to 32767"},
      {"struct S {\n  32768: i32 a\n}\n", "line 3: S.a: the field id 32768 is outside 1 to 32767"},
      {"service S {\n  void f(0: i32 a)\n}\n",
       "line 3: f().a: the field id 0 is outside 1 to 32767"},
      {"union U {\n}\n", "line 2: union U has no members (a union holds exactly one)"},
      // Built-in types without a codec, and forms of the language without support.
      {"struct S {\n  1: double d\n}\n", "line 3: the type 'double' is not supported" + kTypes},
      {"struct S {\n  1: optional i16 d\n}\n", "line 3: the type 'i16' is not supported" + kTypes},
      {"struct S {\n  1: byte d\n}\n", "line 3: the type 'byte' is not supported" + kTypes},
      {"struct S {\n  1: list<set<i32>> d\n}\n",
       "line 3: the type 'set' is not supported" + kTypes},
      {"service S {\n  oneway void f()\n}\n",
       "line 3: oneway calls are not supported (every call gets a reply)"},
      {"service T {\n}\nservice S extends T {\n}\n",
       "line 4: service S: 'extends' is not supported (a service must list its own calls)"},
      {"service S {\n  string f()\n}\n",
       "line 3: f_result.success: a string is not supported as a result"},
      {"service S {\n  void f(1: list<i32> l)\n}\n",
       "line 3: f_args.l: unsupported list element (list<i32>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idl);
    TempDir dir;
    ProcessResult r = Generate(dir, kNs + c.idl);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "thrift_gen: " + dir.Sub("hbase.thrift") + ": " + c.message + "\n");
    EXPECT_FALSE(FileExists(dir.Sub("out")));
  }
}

// No file the generator is given ends in a traceback: forms.thrift cut after every
// fourth of its lines is taken, or refused in one line.
TEST(ThriftGen, AFileCutShortIsRefusedInOneLine) {
  const std::vector<std::string> lines =
      SplitLines(ReadFile(SourceDir() + "/tests/hbase/forms.thrift"));
  std::string idl;
  int refused = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    idl += lines[i] + "\n";
    if (i % 4 != 3) continue;
    SCOPED_TRACE(idl);
    TempDir dir;
    ProcessResult r = Generate(dir, idl);
    if (r.exit_code == 0) continue;
    ++refused;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("thrift_gen: " + dir.Sub("hbase.thrift") + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  EXPECT_GT(refused, 0);
}

// A default on a plain or required field is kept as on an optional one: the header says
// that a record built in code starts at zero and that readers preset the default.
TEST(ThriftGen, TheHeaderSaysWhatARecordStartsWith) {
  TempDir dir;
  ProcessResult r = Generate(dir, kNs +
                                      "struct S {\n  1: i32 plain = 7,\n  2: required i64 "
                                      "req = -0x10,\n  3: optional bool opt = 1\n}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string types = ReadFile(dir.Sub("out/hbase_types.h"));
  EXPECT_NE(types.find("// absent). A record built here starts at zero, also its default "
                       "fields (Plain, Req,\n// Opt); readers preset those to their defaults"),
            std::string::npos)
      << types;
  EXPECT_NE(types.find("inline constexpr int64_t S_Req_DEFAULT = -16;"), std::string::npos);
  EXPECT_NE(types.find("    r.Plain = ::t::S_Plain_DEFAULT;\n    r.Req = ::t::S_Req_DEFAULT;\n"),
            std::string::npos);
}

TEST(ThriftGen, WritesTheFourFilesAndTheList) {
  TempDir dir;
  ProcessResult r =
      Generate(dir, kNs + "enum E { A = 0 }\nstruct S {\n  1: required binary b\n}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* f : {"hbase_types.h", "hbase_types.cpp", "hbase_service_types.h",
                        "hbase_service_types.cpp", "hbase_record_list.h"}) {
    EXPECT_TRUE(FileExists(dir.Sub("out/") + f)) << f;
  }
  EXPECT_NE(ReadFile(dir.Sub("out/hbase_types.h")).find("struct S {"), std::string::npos);
}

// The names of the output come from the file: the files and guards from its name, the
// namespace from its "namespace cpp" line (else "namespace *"), the package of the
// type names from that namespace's last part, the includes from --include-prefix.
TEST(ThriftGen, NamesComeFromTheFile) {
  const std::string idl =
      "namespace py other\nnamespace * wrong.one\nnamespace cpp acme.ledger\n"
      "struct Entry {\n  1: required binary account\n}\n"
      "exception Missing {\n  1: optional string message\n}\n"
      "service Ledger {\n  Entry find(1: required binary account) throws (1: Missing gone)\n}\n";
  TempDir dir;
  ProcessResult r = Generate(dir, idl, {"--include-prefix", "gen/"}, "ledger.thrift");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& f : OutputFiles("ledger")) {
    EXPECT_TRUE(FileExists(dir.Sub("out/") + f)) << f;
  }
  EXPECT_FALSE(FileExists(dir.Sub("out/hbase_types.h")));
  const std::string types = ReadFile(dir.Sub("out/ledger_types.h"));
  EXPECT_NE(types.find("#ifndef ACME_LEDGER_LEDGER_TYPES_H_\n"), std::string::npos);
  EXPECT_NE(types.find("\nnamespace acme::ledger {\n"), std::string::npos);
  EXPECT_NE(types.find("kTypeName = \"*ledger.Entry\";"), std::string::npos);
  EXPECT_NE(ReadFile(dir.Sub("out/ledger_types.cpp")).find("#include \"gen/ledger_types.h\"\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(dir.Sub("out/ledger_record_list.h"))
                .find("#define ACME_LEDGER_LEDGER_DATA_RECORDS(X)"),
            std::string::npos);
  const std::string service = ReadFile(dir.Sub("out/ledger_service.h"));
  EXPECT_NE(service.find("#include \"gen/ledger_service_types.h\"\n"), std::string::npos);
  EXPECT_NE(service.find("class LedgerIfDefault : public LedgerIf {"), std::string::npos);

  // Without a cpp line, "namespace *" names it; without a prefix, files include by name.
  TempDir star;
  r = Generate(star, "namespace * acme.ledger\nstruct Entry {\n  1: required binary a\n}\n", {},
               "ledger.thrift");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ReadFile(star.Sub("out/ledger_types.h")).find("\nnamespace acme::ledger {\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(star.Sub("out/ledger_types.cpp")).find("#include \"ledger_types.h\"\n"),
            std::string::npos);
}

TEST(ThriftGen, RefusesAFileNameThatCannotNameFiles) {
  for (const char* file : {"my-ledger.thrift", "1ledger.thrift"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    ProcessResult r = Generate(dir, kNs, {}, file);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot name C++ files and include guards"), std::string::npos) << r.err;
  }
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
  for (const std::string& f : OutputFiles("hbase")) {
    check.argv.push_back(dir.Sub("out/") + f);
  }
  ProcessResult formatted = RunProcess(check);
  EXPECT_EQ(formatted.exit_code, 0) << formatted.err;
  EXPECT_EQ(formatted.err, "");
}

// The build writes the generator's own layout: the files it made are, byte for byte,
// what the generator writes where no clang-format can be found, whether or not this
// machine has one.
TEST(ThriftGen, TheBuildsFilesDoNotDependOnAFormatter) {
  TempDir dir;
  WriteFile(dir.Sub("hbase.thrift"), ReadFile(SourceDir() + "/hbase/hbase.thrift"));
  ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"python3",
            SourceDir() + "/tools/thrift_gen.py",
            "--out",
            dir.Sub("out"),
            "--include-prefix",
            "hbase",
            dir.Sub("hbase.thrift")};
  o.env["PATH"] = dir.Sub("no-programs");
  ProcessResult r = RunProcess(o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& f : OutputFiles("hbase")) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(ReadFile(dir.Sub("out/") + f) == ReadFile(BuildDir() + "/hbase/" + f));
  }
}

// The lines over 100 columns in what the generator wrote into dir/out for `stem`, but
// for lines with a string literal, which cannot break.
std::string LongLines(const TempDir& dir, const std::string& stem) {
  std::string found;
  for (const std::string& f : OutputFiles(stem)) {
    int n = 0;
    for (const std::string& line : SplitLines(ReadFile(dir.Sub("out/") + f))) {
      ++n;
      if (line.size() > 100 && line.find('"') == std::string::npos) {
        found += f + ":" + std::to_string(n) + " has " + std::to_string(line.size()) +
                 " columns: " + line + "\n";
      }
    }
  }
  return found;
}

// The generator's own layout keeps within the tree's 100 columns: parameter and argument
// lists, initialisers and expressions break and fill the lines. Only a line with a string
// literal, which cannot break, may be longer; none of ours is.
TEST(ThriftGen, GeneratedLinesKeepWithinOneHundredColumns) {
  for (const std::string stem : {"hbase", "ledger"}) {
    SCOPED_TRACE(stem);
    TempDir dir;
    const std::string idl = stem == "hbase" ? SourceDir() + "/hbase/hbase.thrift"
                                            : SourceDir() + "/tests/hbase/ledger.thrift";
    ProcessResult r = Generate(dir, ReadFile(idl), {"--include-prefix", stem}, stem + ".thrift");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(LongLines(dir, stem), "");
  }

  // At the edges: a line of exactly 100 columns stays whole, one more breaks. A name
  // (its C++ spelling starts with N) fills each line to the width.
  struct Edge {
    const char* what;
    std::string idl_head, idl_tail;        // around the name in the interface file
    const char* file;                      // the output that holds the line
    std::string whole_head, whole_tail;    // around the name on the one line
    std::string broken_head, broken_tail;  // around the name in the broken form
  };
  const std::string decl = "  ::brenvoll::Error ";
  const Edge edges[] = {
      // A declaration breaks after the open parenthesis, the parameter 4 columns deeper.
      {"declaration", kNs + "service S {\n  void ", "(1: required binary a)\n}\n",
       "hbase_service.h", decl, "(std::string_view a);", decl, "(\n      std::string_view a);\n"},
      // The dispatch's lambda, counted with the end of the call it is passed to, puts its
      // body on a line of its own.
      {"lambda", kNs + "service S {\n  void fxx(1: required binary ", ")\n}\n",
       "hbase_service_dispatch.cpp",
       "        [&](const SFxxArgs& a) { return handler.Fxx(::brenvoll::thrift::detail::Bytes(a.",
       ")); });",
       "        [&](const SFxxArgs& a) {\n"
       "          return handler.Fxx(::brenvoll::thrift::detail::Bytes(a.",
       "));\n        });\n"},
  };
  for (const Edge& e : edges) {
    for (size_t width : {100, 101}) {
      SCOPED_TRACE(std::string(e.what) + " " + std::to_string(width));
      std::string name =
          "n" + std::string(width - e.whole_head.size() - e.whole_tail.size() - 1, 'x');
      TempDir dir;
      ProcessResult r = Generate(dir, e.idl_head + name + e.idl_tail);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      name[0] = 'N';
      const std::string whole = e.whole_head + name + e.whole_tail;
      ASSERT_EQ(whole.size(), width);
      const std::string text = ReadFile(dir.Sub("out/") + e.file);
      EXPECT_EQ(text.find("\n" + whole + "\n") != std::string::npos, width == 100) << text;
      EXPECT_EQ(text.find("\n" + e.broken_head + name + e.broken_tail) != std::string::npos,
                width == 101)
          << text;
    }
  }
}

// A declaration too long for any line starts where it stands, not after a blank line:
// here the dispatch's lambda, whose parameter alone is over 100 columns.
TEST(ThriftGen, ADeclarationTooLongForItsLineStaysOnIt) {
  const std::string method = "f" + std::string(80, 'x');
  TempDir dir;
  ProcessResult r = Generate(dir, kNs + "service S {\n  void " + method + "()\n}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string args = "SF" + method.substr(1) + "Args";
  const std::string dispatch = ReadFile(dir.Sub("out/hbase_service_dispatch.cpp"));
  EXPECT_NE(dispatch.find("handler, call, in, out,\n        [&](const " + args + "& a) {\n"),
            std::string::npos)
      << dispatch;
}

// Every namespace the generated files open holds something, and each block of includes
// is sorted: for our two files, and for the namespace the read presets go into, which
// is the runtime's or one inside the file's own.
TEST(ThriftGen, NamespacesAreNeverEmptyAndIncludesSorted) {
  struct Case {
    std::string stem;
    std::string idl;
  };
  const std::string preset =
      "struct S {\n  1: optional i32 a = 3\n}\nservice V {\n  void f(1: required i32 n)\n}\n";
  const Case cases[] = {
      {"hbase", ReadFile(SourceDir() + "/hbase/hbase.thrift")},
      {"ledger", ReadFile(SourceDir() + "/tests/hbase/ledger.thrift")},
      {"outside", kNs + preset},
      {"inside", "namespace cpp brenvoll\n" + preset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    TempDir dir;
    ProcessResult r = Generate(dir, c.idl, {}, c.stem + ".thrift");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& f : OutputFiles(c.stem)) {
      SCOPED_TRACE(f);
      std::string opened;    // the last line that opened a namespace, until a line follows
      std::string includes;  // the include before, in the current block
      for (const std::string& line : SplitLines(ReadFile(dir.Sub("out/") + f))) {
        if (line.empty()) {
          includes.clear();
          continue;
        }
        if (!opened.empty()) {
          EXPECT_NE(line.rfind("}  // namespace", 0), 0u) << opened << " is empty";
        }
        opened = line.rfind("namespace ", 0) == 0 && line.back() == '{' ? line : "";
        if (line.rfind("#include ", 0) == 0) {
          EXPECT_LT(includes, line);
          includes = line;
        } else {
          includes.clear();
        }
      }
    }
  }
}

TEST(ThriftGen, AFormatterThatFailsIsReportedAndNothingIsWritten) {
  TempDir dir;
  ProcessResult r = Generate(dir, kNs + "struct S {\n  1: required binary b\n}\n",
                             {"--clang-format", "/bin/false", "--style-file", "/dev/null"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("/bin/false failed on hbase_types.h (status 1)"), std::string::npos)
      << r.err;
  EXPECT_FALSE(FileExists(dir.Sub("out/hbase_types.h")));
}

}  // namespace
}  // namespace brenvoll::testutil
