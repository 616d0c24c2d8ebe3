// Each format read from a real file: a table of values and a table of bad inputs.
#include "config/detail/formats/formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/config_files.h"
#include "tests/support/error_matchers.h"
#include "tests/support/files.h"

namespace brenvoll::config {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::HasErrorText;
using testutil::IsError;
using testutil::IsOk;
using testutil::LoadSettings;
using testutil::TempDir;

struct Want {
  std::string key, text;
  int64_t integer;
  bool boolean;
};

void CheckValues(const std::string& ext, const std::string& content,
                 const std::vector<Want>& wants) {
  TempDir dir;
  Error e;
  auto s = LoadSettings(dir, ext, content, &e);
  ASSERT_THAT(e, IsOk()) << ext;
  for (const auto& w : wants) {
    EXPECT_EQ(s->GetText(w.key), w.text) << ext << " " << w.key;
    EXPECT_EQ(s->GetInteger(w.key), w.integer) << ext << " " << w.key;
    EXPECT_EQ(s->GetBoolean(w.key), w.boolean) << ext << " " << w.key;
  }
}

struct Bad {
  std::string content, want;  // `want` must appear in the error text
};

void CheckErrors(const std::string& ext, const std::vector<Bad>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(ext + ": " + c.content.substr(0, 60));
    TempDir dir;
    Error e;
    LoadSettings(dir, ext, c.content, &e);
    ASSERT_THAT(e, IsError());
    EXPECT_THAT(
        e, HasErrorText(AllOf(StartsWith("While parsing config: " + dir.Sub("conf." + ext) + ": "),
                              HasSubstr(c.want))));
  }
}

std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

const std::string kJunk(
    "\x7f"
    "ELF\x02\x01\x01\x00\xff\xfe{[\x00\x01\"\xc3",
    16);

std::string Repeat(const std::string& part, int n, const std::string& sep = ".") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i > 0 ? sep : "") + part;
  return s;
}

// Nesting beyond 256 levels is refused in every format before a tree is built, also
// where the nesting comes from dotted keys, table headers or block labels.
TEST(DepthTest, EveryFormatRefusesDeepNesting) {
  struct Case {
    std::string ext, content, want;
  } cases[] = {
      {"toml", Repeat("x", 30000) + " = 1\n", "line 1, column 1: nesting deeper than 256 levels"},
      {"toml", "a = 1\n[" + Repeat("x", 30000) + "]\n", "line 2, column 1: nesting deeper"},
      {"toml", "[[" + Repeat("x", 300) + "]]\n", "line 1, column 1: nesting deeper"},
      {"toml", "[" + Repeat("a", 200) + "]\nb = {" + Repeat("c", 100) + " = 1}\n",
       "line 2, column 6: nesting deeper"},
      {"toml", "a = " + Repeat("{b = ", 300, "") + "1" + std::string(300, '}') + "\n",
       "line 1, column 1280: nesting deeper"},
      {"toml", "s = \"\"\"\n[\n\"\"\"\n" + Repeat("'q.x'", 300) + " = 1\n",
       "line 4, column 1: nesting deeper"},
      {"properties", Repeat("x", 60000) + " = 1\nbad = ${missing}\n",
       "line 1: key nested deeper than 256 levels"},
      {"properties", "a = 1\n" + Repeat("x", 1000000) + " = 1\n", "line 2: key nested deeper"},
      {"hcl", "a " + Repeat("\"l\"", 200000, " ") + " {}\n", "line 1, column 1023: nesting deeper"},
      {"hcl", Repeat("a " + Repeat("\"l\"", 100, " ") + " {", 3, "\n") + "}}}\n",
       "line 3, column 215: nesting deeper"},
      {"json", "{\"a\":" + Nested("[", "]", 300) + "}", "line 1, column 261: nesting deeper"},
      {"yaml", "a: " + Repeat("{a: ", 300, "") + "1" + std::string(300, '}') + "\n",
       "line 1, column 1024: nesting deeper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext + ": " + c.content.substr(0, 40));
    CheckErrors(c.ext, {{c.content, c.want}});
  }
  // 256 levels are still read.
  CheckValues("toml", Repeat("k", 256) + " = 1\n", {{Repeat("k", 256), "1", 1, false}});
  CheckValues("toml", "[" + Repeat("k", 255) + "]\nv = 1\n",
              {{Repeat("k", 255) + ".v", "1", 1, false}});
  CheckValues("properties", Repeat("k", 256) + " = 1\n", {{Repeat("k", 256), "1", 1, true}});
}

TEST(JsonTest, Values) {
  CheckValues("json", R"({
      "Port": 8080, "ratio": 0.5, "name": "brenvoll", "On": true,
      "nested": {"Deeper": {"Key": "v"}}, "esc": "a\"b\u00e9"
    })",
              {
                  {"port", "8080", 8080, false},
                  {"ratio", "0.5", 0, false},
                  {"name", "brenvoll", 0, false},
                  {"on", "true", 1, true},
                  {"NESTED.deeper.KEY", "v", 0, false},
                  {"esc", "a\"bé", 0, false},
              });
  CheckValues("json", "null", {{"a", "", 0, false}});
  // A repeated key replaces its value where it first stood; keys that differ in case
  // only are then taken in that order, sections merged.
  CheckValues("json",
              R"({"a": {"x": "1"}, "b": "b1", "A": {"z": "3"}, "a": {"y": "2"}, "B": "b2",
                  "c": 1, "c": "c2", "ÄÖ": {"p": "q"}, "äö": {"r": "s"}})",
              {
                  {"a.y", "2", 2, false},
                  {"a.z", "3", 3, false},
                  {"a.x", "", 0, false},
                  {"b", "b2", 0, false},
                  {"c", "c2", 0, false},
                  {"äö.p", "q", 0, false},
                  {"ÄÖ.R", "s", 0, false},
              });
}

TEST(JsonTest, Errors) {
  CheckErrors("json", {
                          {"", "line 1, column 1"},
                          {"{\"a\": 1,\n\"b\" 2}", "line 2, column 5"},
                          {"{\"a\": \"half", "line 1"},
                          {"[1, 2]", "line 1, column 1: the top-level value is not an object"},
                          {"\n  \"text\"", "line 2, column 3"},
                          {kJunk, "line 1"},
                          {"{\"a\": \"\xff\"}", "line 1"},
                          {"{\"a\":" + Nested("[", "]", 100000) + "}", "nesting deeper"},
                      });
}

TEST(YamlTest, CoreSchemaScalars) {
  CheckValues("yaml",
              "HBase:\n"
              "  Host: h.example\n"
              "  Port: 9090\n"
              "ints: {dec: 012, hex: 0x1F, oct: 0o17, neg: -3, zero: 0, plus: +4}\n"
              "floats: {f: 1.5, e: 1e3, dot: .5, inf: -.inf, nan: .NaN, whole: 2.0}\n"
              "bools: {a: true, b: False, c: TRUE, yes: yes, on: on}\n"
              "nulls: {a: ~, b: null, c: }\n"
              "quoted: {n: \"12\", b: 'true', z: \"0\"}\n"
              "tagged: {s: !!str 12, i: !!int \"7\", f: !!float 3}\n"
              "text: {v: 1.2.3, w: 0x, x: 12abc}\n"
              "big: 99999999999999999999\n"
              "list: [1, 2]\n",
              {
                  {"hbase.host", "h.example", 0, false},
                  {"hbase.port", "9090", 9090, true},
                  {"ints.dec", "12", 12, true},  // no octal in the core schema
                  {"ints.hex", "31", 31, true},
                  {"ints.oct", "15", 15, true},
                  {"ints.neg", "-3", -3, true},
                  {"ints.zero", "0", 0, false},
                  {"ints.plus", "4", 4, true},
                  {"floats.f", "1.5", 1, false},  // floats never read as booleans
                  {"floats.e", "1000", 1000, false},
                  {"floats.dot", "0.5", 0, false},
                  {"floats.inf", "-Inf", INT64_MIN, false},
                  {"floats.nan", "NaN", 0, false},
                  {"floats.whole", "2", 2, false},
                  {"bools.a", "true", 1, true},
                  {"bools.b", "false", 0, false},
                  {"bools.c", "true", 1, true},
                  {"bools.yes", "yes", 0, false},  // YAML 1.1 words are text
                  {"bools.on", "on", 0, false},
                  {"nulls.a", "", 0, false},
                  {"nulls.b", "", 0, false},
                  {"nulls.c", "", 0, false},
                  {"quoted.n", "12", 12, false},  // text: the text-to-boolean rule
                  {"quoted.b", "true", 0, true},
                  {"quoted.z", "0", 0, false},
                  {"tagged.s", "12", 12, false},
                  {"tagged.i", "7", 7, true},
                  {"tagged.f", "3", 3, false},
                  {"text.v", "1.2.3", 0, false},
                  {"text.w", "0x", 0, false},
                  {"text.x", "12abc", 0, false},
                  {"big", "100000000000000000000", INT64_MAX, false},
                  {"list", "", 0, false},
              });
  CheckValues("yml", "", {{"a", "", 0, false}});
  CheckValues("yml", "# only a comment\n", {{"a", "", 0, false}});
}

TEST(YamlTest, Errors) {
  CheckErrors("yaml",
              {
                  {"a: 1\n b: 2\n", "line 2"},
                  {"a: [1, 2\n", "line 2"},
                  {"a: \"half", "line 1"},
                  {"- 1\n- 2\n", "line 1, column 1: the top-level value is not a mapping"},
                  {"just text\n", "not a mapping"},
                  {"a:\n  ? [1]\n  : x\n", "line 2, column 5: a mapping key must be a scalar"},
                  {"a: !!int abc\n", "line 1, column 4"},
                  {kJunk, "line"},
                  {"a: " + Nested("[", "]", 100000) + "\n", "line 1"},
                  {"a: " + Nested("[", "]", 300) + "\n", "nesting deeper"},
                  {"a: ok\nb: x\xffy\n", "line 2, column 5: invalid UTF-8"},
                  {"a: \"\xc3\"\n", "line 1, column 5: invalid UTF-8"},
                  {std::string("a: 1\0\n", 6), "line 1, column 5: NUL character"},
              });
}

TEST(YamlTest, AliasBombIsRefused) {
  std::string doc = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int j = 1; j < 10; ++j) doc += ", " + prev;
    doc += "]\n";
  }
  CheckErrors("yaml", {{doc, "more than"}});
}

// A flow list of `n` items "1".
std::string FlowList(size_t n) {
  std::string s = "[";
  s.reserve(2 * n + 2);
  for (size_t i = 0; i < n; ++i) s += i > 0 ? ",1" : "1";
  return s + "]";
}

// "a: &a0 [<extra>&a1 [&a2 ... [<content>]...]]" with 64 anchors, then an alias of each.
std::string NestedAnchors(const std::string& extra, const std::string& content) {
  std::string doc = "a: ", aliases;
  for (int i = 0; i < 64; ++i) {
    const std::string n = std::to_string(i);
    doc += "&a" + n + " [" + (i == 0 ? extra : "");
    aliases += "x" + n + ": *a" + n + "\n";
  }
  return doc + content + std::string(64, ']') + "\n" + aliases;
}

// Anchors nested in anchors are kept for their aliases each with all it holds. Those
// copies come before the aliases that count them, and are bounded apart: a file that
// keeps more is refused where the copy is made (line 1), else where the aliases have
// counted enough copies to go beyond the bounds (line 64). The 64 copies hold 64 MiB of text, or
// 1,000,000 values (64 * 65 / 2 lists, 64 * 15592 items and 32 more).
TEST(YamlTest, CopiesKeptForAliasesAreBounded) {
  const std::string mib(1 << 20, 't'), items = FlowList(15592).substr(1, 2 * 15592 - 1);
  struct Case {
    std::string name, doc, line, want;
  } cases[] = {
      {"text", NestedAnchors("", mib), "line 64, ", "more than 64 MiB of text"},
      {"text, one more", NestedAnchors("t, ", mib), "line 1, ", "more than 64 MiB of text"},
      {"values", NestedAnchors(FlowList(32).substr(1, 63) + ", ", items), "line 64, ",
       "more than 1000000 values"},
      {"values, one more", NestedAnchors(FlowList(33).substr(1, 65) + ", ", items), "line 1, ",
       "more than 1000000 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value::Section> r = detail::ParseYaml(c.doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), AllOf(StartsWith(c.line), HasSubstr(c.want)));
  }
}

// Only the anchors that aliases name are kept, not those that no alias uses, nor those
// nested in an aliased one. Each file nests three anchors whose copies, were all of them
// kept, would hold one value or byte more than the bounds ("edge") or just the bounds
// ("one less"). With an alias of each, the copies are refused where they are made
// (line 1) at the edge, and one less only by what the aliases count (line 3).
TEST(YamlTest, OnlyAliasedAnchorsAreKept) {
  constexpr size_t kText = 64 << 20;
  const std::string values = "more than 1000000 values", text = "more than 64 MiB of text";
  const std::string list = FlowList(333'331);
  // Copies of c, b and a: 333,332 + 333,334 + 333,335 values, or 333,332 + 333,333 + 333,335.
  const std::string values_edge = "a: &a {b: &b {k: 1, c: &c " + list + "}}\n";
  const std::string values_less = "a: &a {k: 1, b: &b {c: &c " + list + "}}\n";
  // Copies of c, b and a: X + (X + 2) + (X + 3) bytes of text, or X + (X + 1) + (X + 3),
  // where X is the size of t.
  const std::string t((kText - 4) / 3, 't');
  const std::string text_edge = "a: &a {b: &b {cc: &c " + t + "}}\n";
  const std::string text_less = "a: &a {bb: &b {c: &c " + t + "}}\n";
  const std::string aliases = "x: *a\ny: *b\nz: *c\n";
  struct Case {
    std::string name, doc, line, want;  // no `want`: read
  } cases[] = {
      {"values", values_edge, "", ""},
      {"values, the outer aliased", values_edge + "x: *a\n", "", ""},
      {"values, the inner aliased", values_edge + "z: *c\n", "", ""},
      {"values, each aliased", values_edge + aliases, "line 1, ", values},
      {"values one less, each aliased", values_less + aliases, "line 3, ", values},
      {"text", text_edge, "", ""},
      {"text, the outer aliased", text_edge + "x: *a\n", "", ""},
      {"text, each aliased", text_edge + aliases, "line 1, ", text},
      {"text one less, each aliased", text_less + aliases, "line 3, ", text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value::Section> r = detail::ParseYaml(c.doc);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->count("a"), 1u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().text(), AllOf(StartsWith(c.line), HasSubstr(c.want)));
    }
  }
}

TEST(YamlTest, AliasesWithinBounds) {
  CheckValues("yaml", "base: &b {host: h}\ncopy: *b\n", {{"copy.host", "h", 0, false}});
}

// "b: &b <node>" and `copies` aliases of it, "c0: *b" ...; *key_text gets the length of
// the keys.
std::string Copies(const std::string& node, int copies, size_t* key_text) {
  std::string doc = "b: &b " + node + "\n";
  *key_text = 1;
  for (int i = 0; i < copies; ++i) {
    std::string key = "c" + std::to_string(i);
    doc += key + ": *b\n";
    *key_text += key.size();
  }
  return doc;
}

// A node counts once where it stands, an anchor adds nothing to it, and every alias
// counts its copy again: at the bounds of 1,000,000 values and 64 MiB of text, reached
// through aliases and then filled up to the last value or byte by the node under p.
// Values are the top mapping, lists, sections and scalars; text, keys and scalars.
TEST(YamlTest, AnchorsCountOnceAliasesAgain) {
  constexpr size_t kValues = 1'000'000, kText = 64 << 20;
  const std::string values = "more than 1000000 values", text = "more than 64 MiB of text";
  size_t keys = 0;
  // 1 + 1000 * 1000 values before p.
  const std::string lists = Copies(FlowList(999), 998, &keys);
  const size_t items = kValues - (1 + 999 * 1000) - 1;  // in the list under p
  // 63 MiB of text in scalars and `keys` bytes of keys before p.
  const std::string scalars = Copies(std::string(1 << 20, 't'), 62, &keys);
  const size_t pad = kText - (63 << 20) - keys - 1;  // the text under p
  // The same with the copied node on a key ("? &b <node>" and ": x" for "b: &b <node>")
  // and, for values, one more key with its anchor, its value and an alias.
  const std::string mib(1 << 20, 't');
  const std::string on_key =
      "? &b " + mib + "\n: x\n" + scalars.substr(("b: &b " + mib + "\n").size());
  const std::string key_alias = lists + "&k k: 1\nq: *k\np: ";
  struct Case {
    std::string name, doc, want;  // no `want`: read
  } cases[] = {
      {"aliases", lists + "p: " + FlowList(items), ""},
      {"aliases, one more", lists + "p: " + FlowList(items + 1), values},
      {"anchored", lists + "p: &p " + FlowList(items), ""},
      {"anchored, one more", lists + "p: &p " + FlowList(items + 1), values},
      {"nested anchors", lists + "p: &p {q: &q " + FlowList(items - 1) + "}", ""},
      {"nested anchors, one more", lists + "p: &p {q: &q " + FlowList(items) + "}", values},
      {"text", scalars + "p: " + std::string(pad, 't'), ""},
      {"text, one more", scalars + "p: " + std::string(pad + 1, 't'), text},
      {"anchored text", scalars + "p: &p " + std::string(pad, 't'), ""},
      {"anchored text, one more", scalars + "p: &p " + std::string(pad + 1, 't'), text},
      {"aliased key", key_alias + FlowList(items - 2), ""},
      {"aliased key, one more", key_alias + FlowList(items - 1), values},
      {"aliased key text", on_key + "p: " + std::string(pad, 't'), ""},
      {"aliased key text, one more", on_key + "p: " + std::string(pad + 1, 't'), text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value::Section> r = detail::ParseYaml(c.doc);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->count("p"), 1u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().text(), HasSubstr(c.want));
    }
  }
}

// The same from real files: a big anchored node that no alias uses is read.
TEST(YamlTest, AnchorWithoutAliasIsReadFromAFile) {
  std::string list = "a: &a\n";
  for (int i = 0; i < 600'000; ++i) list += "- 1\n";
  CheckValues("yaml", list + "b: end\n", {{"b", "end", 0, false}});
  const std::string text(40 << 20, 't');
  CheckValues("yaml", "a: &a " + text + "\n", {{"a", text, 0, false}});
}

// Which node an alias names, also where anchors are redefined or stand on keys: only
// the nodes that aliases name are kept for copying.
TEST(YamlTest, AliasesNameTheLatestAnchor) {
  CheckValues("yaml",
              "a: &x 1\nb: *x\nc: &x 2\nd: *x\n"
              "e: &y 3\nf: &y 4\ng: *y\n"
              "h: &z 5\n&z key: 6\ni: *z\n"
              "j: {&z k: 7, l: *z}\n"
              "m: &n [1, &p {q: 8}]\nr: *p\ns: *n\n"
              "t: &k name\nu: {*k : v}\n"
              "w: &num 010\nx: {*num : v}\n"
              "nul: &nul ~\ny: {*nul : v}\n"
              "o: &o {p: &o x, q: *o}\n"
              "p: &p [&p 9, *p]\nq: *p\n",
              {
                  {"b", "1", 1, true},
                  {"d", "2", 2, true},
                  {"g", "4", 4, true},
                  {"i", "key", 0, false},  // an anchor on a key names the key
                  {"j.l", "k", 0, false},
                  {"r.q", "8", 8, true},
                  {"u.name", "v", 0, false},
                  {"x.010", "v", 0, false},
                  {"y.", "v", 0, false},   // a null key is the empty text
                  {"o.q", "x", 0, false},  // also inside the node that had the name
                  {"q", "9", 9, true},
              });
}

// An alias of a key's anchor that stands as a value reads as the key's scalar would as a
// value, by its tag; one that stands as a key gives the key's text, also inside the
// anchored node whose name the key's anchor takes. A key that is a mapping or a list is
// refused, anchored or not.
TEST(YamlTest, AnchorsOnKeys) {
  CheckValues("yaml",
              "? &k a\n: 1\nb: *k\n"
              "&n 010: x\nn: *n\nnk: {*n : y}\n"
              "&q '12': x\nq: *q\n"
              "&z ~: x\nz: *z\nzk: {*z : y}\n"
              "&t !!int abc: x\ntk: {*t : y}\n"
              "o: &o {&o in: 1, p: *o}\n",
              {
                  {"b", "a", 0, false},
                  {"n", "10", 10, true},
                  {"nk.010", "y", 0, false},
                  {"q", "12", 12, false},
                  {"z", "", 0, false},
                  {"zk.", "y", 0, false},
                  {"tk.abc", "y", 0, false},
                  {"o.p", "in", 0, false},
                  {"o.in", "1", 1, true},
              });
  CheckErrors("yaml",
              {
                  {"&t !!int abc: x\nt: *t\n", "line 1, column 1: cannot read \"abc\" as !!int"},
                  {"a:\n  ? &c [1]\n  : x\n", "line 2, column 5: a mapping key must be a scalar"},
                  {"? &c {k: v}\n: x\nb: *c\n", "line 1, column 3: a mapping key must be"},
              });
}

// A settings file is one document: a second one is refused where it starts.
TEST(YamlTest, SecondDocumentIsRefused) {
  CheckErrors("yaml", {
                          {"a: 1\n---\nb: [\n", "line 2, column 1: a second document"},
                          {"a: 1\n---\nb: 2\n", "line 2, column 1: a second document"},
                          {"---\na: 1\n...\n---\nb: 2\n", "line 4, column 1: a second document"},
                          {"--- {a: 1}\n--- {a: 2}\n", "line 2, column 1: a second document"},
                          {"---\n---\na: 1\n", "line 2, column 1: a second document"},
                      });
  CheckValues("yaml", "---\na: 1\n...\n# the end\n", {{"a", "1", 1, true}});
  CheckValues("yaml", "%YAML 1.2\n---\na: 1\n", {{"a", "1", 1, true}});
}

TEST(YamlTest, MergeKeys) {
  CheckValues("yaml",
              "defaults: &d {Host: h, port: 1, nested: {x: 1}}\n"
              "more: &m {port: 3, extra: e}\n"
              "hbase: {<<: *d, port: 2}\n"
              "first: {port: 2, <<: *d}\n"
              "list: {<<: [*d, *m]}\n"
              "inline: {<<: {a: 1}, b: 2}\n"
              "quoted: {\"<<\": *d}\n"
              "tagged: {!!merge m: *m}\n"
              "block:\n"
              "  <<: *d\n"
              "  host: k\n"
              "  nested: {y: 2}\n",
              {
                  {"hbase.host", "h", 0, false},
                  {"hbase.port", "2", 2, true},  // explicit keys win
                  {"hbase.nested.x", "1", 1, true},
                  {"first.port", "2", 2, true},  // also when written before the merge
                  {"first.host", "h", 0, false},
                  {"list.port", "1", 1, true},  // of merged mappings the earlier wins
                  {"list.host", "h", 0, false},
                  {"list.extra", "e", 0, false},
                  {"inline.a", "1", 1, true},
                  {"inline.b", "2", 2, true},
                  {"quoted.<<.host", "h", 0, false},  // a quoted "<<" is a plain key
                  {"tagged.port", "3", 3, true},
                  {"block.host", "k", 0, false},
                  {"block.port", "1", 1, true},
                  {"block.nested.y", "2", 2, true},  // merged values are not merged deeper
                  {"block.nested.x", "", 0, false},
                  {"hbase.<<.host", "", 0, false},
              });
}

TEST(YamlTest, MergeAndAliasErrors) {
  CheckErrors("yaml",
              {
                  {"a: {<<: 1}\n", "line 1, column 5: a merge key needs a mapping or a list"},
                  {"d: &d {x: 1}\na: {<<: [*d, [1]]}\n", "line 2, column 5: a merge key needs"},
                  {"a: *nowhere\n", "line 1, column 4: alias *nowhere to an anchor not defined"},
                  {"a: &r [1, *r]\n", "line 1, column 11: an alias inside the node that it names"},
                  {"d: &d [1]\nk: {*d : 1}\n", "line 2, column 5: a mapping key must be a scalar"},
              });
}

TEST(TomlTest, Values) {
  CheckValues("toml",
              "title = \"brenvoll\"\n"
              "[HBase]\nHost = \"h\"\nPort = 9090\nratio = 0.25\non = true\n"
              "[a.b]\nc = 'literal \\n'\n"
              "[\"x.y\"]\nz = 1\n"
              "[times]\nd = 1979-05-27\nt = 07:32:00\ndt = 1979-05-27T07:32:00Z\n"
              "[lists]\nl = [1, 2]\n",
              {
                  {"title", "brenvoll", 0, false},
                  {"hbase.host", "h", 0, false},
                  {"hbase.port", "9090", 9090, false},  // TOML integers never read as booleans
                  {"hbase.ratio", "0.25", 0, false},
                  {"hbase.on", "true", 1, true},
                  {"a.b.c", "literal \\n", 0, false},
                  {"x.y.z", "1", 1, false},
                  {"times.d", "1979-05-27", 0, false},
                  {"times.t", "07:32:00", 0, false},
                  {"times.dt", "1979-05-27T07:32:00Z", 0, false},
                  {"lists.l", "", 0, false},
              });
}

TEST(TomlTest, Errors) {
  CheckErrors("toml", {
                          {"a = \n", "line 1"},
                          {"a = 1\nb = [1,\n", "line 2"},
                          {"a = 1\na = 2\n", "line 2"},
                          {"[t]\nx = 'unterminated\n", "line 2"},
                          {kJunk, "line 1"},
                          {"a = " + Nested("[", "]", 100000) + "\n", "line 1"},
                      });
}

TEST(PropertiesTest, Values) {
  CheckValues("properties",
              "# comment\n"
              "! another comment\n"
              "HBase.Host = h.example\n"
              "hbase.port:9090\n"
              "hbase.PoolSum 4\n"
              "system.debug=true\n"
              "   indented   =   spaced value  \n"
              "empty=\n"
              "bare\n"
              "long = one \\\n      two \\\\\n"
              "esc = tab\\there\\u00e9\\:\\=\\\\\n"
              "key\\ with\\ blanks = yes\n"
              "url = http://${hbase.host}:${HBASE.PORT}/x\n"
              "nested = ${url}!\n"
              "unclosed = ${abc\n"
              "crlf = a\r\n"
              "later = ${defined.below}\n"
              "defined.below = here\n"
              "dup = first\n"
              "dup = second\n"
              "x = 1\nx.y = 2\n"
              "hex = 0x10\n",
              {
                  {"hbase.host", "h.example", 0, false},
                  {"hbase.port", "9090", 9090, false},
                  {"hbase.poolsum", "4", 4, false},
                  {"system.debug", "true", 0, true},  // all text: the text rule
                  {"indented", "spaced value  ", 0, false},
                  {"empty", "", 0, false},
                  {"bare", "", 0, false},
                  {"long", "one two \\", 0, false},
                  {"esc", "tab\there\u00e9:=\\", 0, false},
                  {"key with blanks", "yes", 0, false},
                  {"url", "http://h.example:9090/x", 0, false},
                  {"nested", "http://h.example:9090/x!", 0, false},
                  {"unclosed", "${abc", 0, false},
                  {"crlf", "a", 0, false},
                  {"later", "here", 0, false},
                  {"dup", "second", 0, false},
                  {"x.y", "2", 2, false},  // the later line wins over the plain x
                  {"hex", "0x10", 16, false},
              });
}

TEST(PropertiesTest, Errors) {
  std::string chain;
  for (int i = 0; i < 1000; ++i) {
    chain.append("k").append(std::to_string(i)).append(" = ${k");
    chain.append(std::to_string(i + 1)).append("}\n");
  }
  chain += "k1000 = end\n";
  std::string bomb = "a0 = xxxxxxxxxxxxxxxx\n";
  for (int i = 1; i < 40; ++i) {
    std::string p = "${a" + std::to_string(i - 1) + "}";
    bomb += "a" + std::to_string(i) + " = " + p + p + "\n";
  }
  std::string wide = "a0 = xxxxxxxxxxxxxxxx\n";
  for (int i = 1; i <= 15; ++i) {
    std::string p = "${a" + std::to_string(i - 1) + "}";
    wide += "a" + std::to_string(i) + " = " + p + p + "\n";
  }
  for (int i = 0; i < 40; ++i) wide += "b" + std::to_string(i) + " = ${a15}\n";
  CheckErrors("props",
              {
                  {"a = ${a}\n", "line 1: circular reference"},
                  {"a = 1\nb = ${c}\nc = x${b}\n", "circular reference"},
                  {"a = ${missing}\n", "line 1: reference ${missing} to a key that is not set"},
                  {"a = 1\nb = \\u12g4\n", "line 2: \\u needs four hex digits"},
                  {"a = \\ud800\n", "line 1"},
                  {"a = 1\nb = \xff\n", "line 2, column 5: invalid UTF-8"},
                  {kJunk, "line 1"},
                  {chain, "nested deeper"},
                  {bomb, "beyond 1 MiB"},
                  {wide, "beyond 16 MiB"},
              });
}

// Keys match without regard to case in any script, at every level of every format.
TEST(FormatsTest, KeysMatchWithoutCaseInAnyScript) {
  struct Case {
    std::string ext, content;
  } cases[] = {
      {"json", R"({"Ärger": {"Größe": "1", "ΟΔΟΣ": "2"}, "İD.Ǆ": "3"})"},
      {"yaml", "Ärger:\n  Größe: '1'\n  ΟΔΟΣ: '2'\nİD.Ǆ: '3'\n"},
      {"toml", "\"İD.Ǆ\" = '3'\n[\"Ärger\"]\n\"Größe\" = '1'\n\"ΟΔΟΣ\" = '2'\n"},
      {"properties", "Ärger.Größe = 1\nÄRGER.ΟΔΟΣ = 2\n"},
      {"hcl", "Ärger { Größe = \"1\" }\närger { ΟΔΟΣ = \"2\" }\n\"İD.Ǆ\" = \"3\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<Want> wants = {
        {"ärger.größe", "1", 1, true}, {"ÄRGER.GRÖßE", "1", 1, true}, {"Ärger.Größe", "1", 1, true},
        {"ärger.οδοσ", "2", 2, false}, {"äRGER.ΟδΟσ", "2", 2, false},
    };
    if (c.ext != "properties") wants.push_back({"id.ǆ", "3", 3, false});
    CheckValues(c.ext, c.content, wants);
  }
}

// Keys are compared by Unicode's simple case folding, not by lower case alone: the
// final sigma, the long s and the curled beta match their plain forms both ways.
TEST(FormatsTest, KeysMatchByCaseFolding) {
  // {S} a section, {K} a key in it, {T} a top-level key.
  const struct Format {
    std::string ext, content;
  } formats[] = {
      {"json", R"({"{S}": {"{K}": "1"}, "{T}": "2"})"},
      {"yaml", "{S}:\n  {K}: '1'\n{T}: '2'\n"},
      {"toml", "\"{T}\" = '2'\n[\"{S}\"]\n\"{K}\" = '1'\n"},
      {"properties", "{S}.{K} = 1\n{T} = 2\n"},
      {"hcl", "{S} { {K} = \"1\" }\n{T} = \"2\"\n"},
  };
  const struct Spelling {
    std::string section, key, top;
  } written_as = {"ΟΔΟΣ", "ſtate", "ϐ"}, plain = {"οδος", "state", "β"};
  for (const Format& f : formats) {
    for (const auto& [file, asked] : {std::pair{written_as, plain}, std::pair{plain, written_as}}) {
      std::string content = f.content;
      for (const auto& [mark, text] : {std::pair{"{S}", file.section}, std::pair{"{K}", file.key},
                                       std::pair{"{T}", file.top}}) {
        for (size_t at; (at = content.find(mark)) != std::string::npos;)
          content.replace(at, 3, text);
      }
      SCOPED_TRACE(content);
      CheckValues(f.ext, content,
                  {
                      {asked.section + "." + asked.key, "1", 1, true},
                      {asked.top, "2", 2, false},
                      {"ΟΔΟς.ſTATE", "1", 1, true},
                      {"Β", "2", 2, false},
                  });
    }
  }
  // Of two keys that fold alike, the later wins; a reference finds the key folded.
  CheckValues("json", R"({"οδος": "1", "ΟΔΟΣ": "2", "ſ": {"a": "3"}, "S": {"b": "4"}})",
              {{"οδοσ", "2", 2, false}, {"s.a", "3", 3, false}, {"s.b", "4", 4, false}});
  CheckValues("properties", "ſtate = 5\nref = ${STATE}\n", {{"ref", "5", 5, false}});
}

// Editors may put a byte-order mark first; every format reads past it.
TEST(FormatsTest, ByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string ext, content;
  } cases[] = {
      {"json", bom + "{\"First\": \"v\"}"},
      {"toml", bom + "First = 'v'\n"},
      {"yaml", bom + "First: v\n"},
      {"properties", bom + "First = v\n"},
      {"props", bom + "First.x = v\nFirst = v\n"},
      {"hcl", bom + "First = \"v\"\n"},
  };
  for (const auto& c : cases) CheckValues(c.ext, c.content, {{"first", "v", 0, false}});
  CheckErrors("hcl", {{bom + "a = \"x\"\n@", "line 2, column 1: unexpected character"}});
}

// Files with many keys in one section are read in time proportional to their size:
// a search through the keys for every new key made 100,000 keys in JSON take seconds.
TEST(FormatsTest, ManyKeysInOneSection) {
  constexpr int kKeys = 200'000;
  struct Case {
    std::string ext, open, line, sep, close;
  } cases[] = {
      {"json", "{", "\"k@\": @", ",", "}"}, {"yaml", "", "k@: @", "\n", "\n"},
      {"toml", "", "k@ = @", "\n", "\n"},   {"properties", "", "k@ = @", "\n", "\n"},
      {"hcl", "", "k@ = @", "\n", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string text = c.open;
    for (int i = 0; i < kKeys; ++i) {
      std::string line = c.line, n = std::to_string(i);
      for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, n);
      text += (i > 0 ? c.sep : "") + line;
    }
    text += c.close;
    TempDir dir;
    Error e;
    auto s = LoadSettings(dir, c.ext, text, &e);
    ASSERT_THAT(e, IsOk());
    EXPECT_EQ(s->GetInteger("K" + std::to_string(kKeys / 2)), kKeys / 2);
    EXPECT_EQ(s->GetInteger("k0"), 0);
    EXPECT_EQ(s->GetInteger("k" + std::to_string(kKeys - 1)), kKeys - 1);
  }
}

// The bounds on references count only the text that references add.
TEST(PropertiesTest, LongValuesAreNotMistakenForReferenceBombs) {
  const std::string cert(17 << 20, 'c'), big((11 << 20) / 10, 'b');
  CheckValues("properties", "cert = " + cert + "\n", {{"cert", cert, 0, false}});
  CheckValues("properties", "host = h\nurl = " + big + "${host}\n", {{"url", big + "h", 0, false}});
  // Nor does a long value use up the bound for what the references elsewhere add.
  std::string many = "cert = " + cert + "\nsmall = 0123456789abcdef\n";
  for (int i = 0; i < 40; ++i) many.append("c").append(std::to_string(i)).append(" = ${small}\n");
  CheckValues("properties", many, {{"c39", "0123456789abcdef", 0, false}});
  std::string near = "a = " + std::string(1 << 20, 'a') + "\n";
  CheckErrors("properties",
              {{near + "b = x${a}${a}\n", "line 2: value grows beyond 1 MiB through references"}});
}

// What references add, at the edges of the bounds: 1 MiB to one value, 16 MiB to all
// values together. "${a}" is 4 bytes, so a value of 1 MiB + 4 bytes adds 1 MiB in its
// place.
TEST(PropertiesTest, ReferenceBoundsAtTheirEdges) {
  constexpr size_t kOne = 1 << 20;
  const std::string one(kOne + 4, 'a');
  CheckValues("properties", "a = " + one + "\nb = ${a}\n", {{"b", one, 0, false}});
  CheckErrors("properties", {{"a = " + one + "a\nb = ${a}\n",
                              "line 2: value grows beyond 1 MiB through references"}});
  // 16 values that add 1 MiB each, then c, which adds nothing or one byte.
  std::string all = "a = " + one + "\n";
  for (int i = 0; i < 16; ++i) all += "b" + std::to_string(i) + " = ${a}\n";
  CheckValues("properties", all + "z = 1234\nc = ${z}\n",
              {{"b15", one, 0, false}, {"c", "1234", 1234, false}});
  CheckErrors("properties", {{all + "z = 12345\nc = ${z}\n",
                              "line 19: values grow beyond 16 MiB through references"}});
}

TEST(HclTest, Values) {
  CheckValues("hcl",
              "# comment\n"
              "// comment\n"
              "/* block\n comment */\n"
              "HBase {\n  Host = \"h.example\"\n  Port = 9090\n  ratio = 0.5\n}\n"
              "hbase.poolsum = 4\n"
              "system { debug = true }\n"
              "service \"Web\" \"Main\" { port = 80, on = 0 }\n"
              "service \"web\" \"other\" { port = 81 }\n"
              "obj = { a = 1, b = { c = \"deep\" } }\n"
              "list = [1, \"two\", { x = 3 },]\n"
              "esc = \"q\\\"\\\\\\n\\t\\u00e9\\U0001F600\\x41\\101\"\n"
              "interp = \"${var.x[\"k\"]} done\"\n"
              "\"quoted.key\" = \"qk\"\n"
              "hex = 0x1F\noct = 017\nneg = -5\nexp = 1e3\nnegf = -2.5\n"
              "heredoc = <<EOF\nline one\n  line two\nEOF\n"
              "indented = <<-EOT\n    a\n      b\n    EOT\n"
              "off = false\n",
              {
                  {"hbase.host", "h.example", 0, false},
                  {"hbase.port", "9090", 9090, true},  // HCL whole numbers read as booleans
                  {"hbase.ratio", "0.5", 0, false},
                  {"hbase.poolsum", "4", 4, true},
                  {"system.debug", "true", 1, true},
                  {"service.web.main.port", "80", 80, true},
                  {"service.web.main.on", "0", 0, false},
                  {"service.web.other.port", "81", 81, true},  // repeated blocks merge
                  {"obj.a", "1", 1, true},
                  {"obj.b.c", "deep", 0, false},
                  {"list", "", 0, false},
                  {"esc", "q\"\\\n\t\u00e9\U0001F600AA", 0, false},
                  {"interp", "${var.x[\"k\"]} done", 0, false},
                  {"quoted.key", "qk", 0, false},
                  {"hex", "31", 31, true},
                  {"oct", "15", 15, true},
                  {"neg", "-5", -5, true},
                  {"exp", "1000", 1000, false},
                  {"negf", "-2.5", -2, false},
                  {"heredoc", "line one\n  line two\n", 0, false},
                  {"indented", "a\n  b\n", 0, false},
                  {"off", "false", 0, false},
              });
  CheckValues("hcl", "", {{"a", "", 0, false}});
}

TEST(HclTest, Errors) {
  CheckErrors("hcl", {
                         {"a = 1\nb = \n", "line 3, column 1: expected a value, found end of file"},
                         {"a {\n  b = 1\n", "line 3, column 1: expected a key or '}'"},
                         {"a = \"half\n", "line 1, column 5: string not terminated"},
                         {"a = \"\\q\"\n", "line 1, column 6: unknown escape sequence"},
                         {"a = [1 2]\n", "line 1, column 8: expected ',' or ']'"},
                         {"a \"b\" = 1\n", "line 1, column 7"},
                         {"a = 12abc\n", "line 1, column 5: invalid number"},
                         {"a = 09\n", "invalid number"},
                         {"a = 99999999999999999999\n", "out of range"},
                         {"a = <<EOF\nno end\n", "line 1, column 5: heredoc not terminated"},
                         {"/* open\n", "line 1, column 1: comment not terminated"},
                         {"a = yes\n", "line 1, column 5: expected a value, found 'yes'"},
                         {"a = @\n", "line 1, column 5: unexpected character"},
                         {kJunk, "line 1, column 8: NUL character"},
                         {"a = " + Nested("[", "]", 100000) + "\n", "nesting deeper"},
                         {Nested("a {", "}", 100000), "nesting deeper"},
                     });
}

}  // namespace
}  // namespace brenvoll::config
