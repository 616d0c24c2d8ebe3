#!/usr/bin/env python3
"""Turns hbase/hbase.thrift into the C++ records of brenvoll::hbase.

    thrift_gen.py --out DIR hbase.thrift

writes DIR/hbase_types.{h,cpp} (enumerations and records) and
DIR/hbase_service_types.{h,cpp} (the argument and result record of every call).
It reads the subset of the Thrift language that our interface file uses: namespace,
enum, struct, union, exception and service, with the types bool, i32, i64, string,
binary, list<>, map<> and named types, and integer or enum-member defaults.
"""

import argparse
import os
import re
import sys

PACKAGE = "hbase"
NAMESPACE = "brenvoll::hbase"


class GenError(Exception):
    pass


# ---- parsing ---------------------------------------------------------------------

TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|\#[^\n]*|/\*.*?\*/)
  | (?P<int>-?\d+)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_.]*)
  | (?P<str>"[^"]*")
  | (?P<punct>[{}()<>,;:=])
""", re.VERBOSE | re.DOTALL)


def tokenize(text):
    pos = 0
    out = []
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            line = text.count("\n", 0, pos) + 1
            raise GenError(f"line {line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        if kind not in ("ws", "comment"):
            line = text.count("\n", 0, pos) + 1
            out.append((kind, m.group(kind), line))
        pos = m.end()
    return out


class Type:
    """base: bool i32 i64 string binary; or list / map; or a named enum / struct."""

    def __init__(self, kind, elem=None, key=None, name=None):
        self.kind = kind
        self.elem = elem
        self.key = key
        self.name = name


class Field:
    def __init__(self, fid, req, ftype, name, default):
        self.id = fid
        self.req = req  # "required", "optional" or "default"
        self.type = ftype
        self.name = name  # wire name
        self.default = default


class Struct:
    def __init__(self, kind, name, fields):
        self.kind = kind  # struct, union, exception
        self.name = name
        self.fields = fields


class Function:
    def __init__(self, name, ret, args, throws):
        self.name = name
        self.ret = ret  # None for void
        self.args = args
        self.throws = throws


class Parser:
    def __init__(self, tokens):
        self.toks = tokens
        self.pos = 0
        self.enums = {}
        self.structs = {}
        self.order = []  # (kind, name) in file order
        self.services = []

    def peek(self, value=None):
        if self.pos >= len(self.toks):
            return None
        tok = self.toks[self.pos]
        if value is not None and tok[1] != value:
            return None
        return tok

    def next(self):
        if self.pos >= len(self.toks):
            raise GenError("unexpected end of file")
        tok = self.toks[self.pos]
        self.pos += 1
        return tok

    def expect(self, value):
        tok = self.next()
        if tok[1] != value:
            raise GenError(f"line {tok[2]}: expected {value!r}, found {tok[1]!r}")
        return tok

    def ident(self):
        tok = self.next()
        if tok[0] != "ident":
            raise GenError(f"line {tok[2]}: expected a name, found {tok[1]!r}")
        return tok[1]

    def skip_separator(self):
        if self.peek(",") or self.peek(";"):
            self.next()

    def parse(self):
        while self.peek():
            word = self.ident()
            if word == "namespace":
                self.ident()
                self.ident()
            elif word == "enum":
                self.parse_enum()
            elif word in ("struct", "union", "exception"):
                self.parse_struct(word)
            elif word == "service":
                self.parse_service()
            else:
                raise GenError(f"unsupported definition {word!r}")
        return self

    def parse_enum(self):
        name = self.ident()
        self.expect("{")
        members = []
        value = 0
        while not self.peek("}"):
            member = self.ident()
            if self.peek("="):
                self.next()
                value = int(self.next()[1])
            members.append((member, value))
            value += 1
            self.skip_separator()
        self.expect("}")
        self.enums[name] = members
        self.order.append(("enum", name))

    def parse_type(self):
        word = self.ident()
        if word in ("bool", "i32", "i64", "string", "binary"):
            return Type(word)
        if word == "list":
            self.expect("<")
            elem = self.parse_type()
            self.expect(">")
            return Type("list", elem=elem)
        if word == "map":
            self.expect("<")
            key = self.parse_type()
            self.expect(",")
            value = self.parse_type()
            self.expect(">")
            return Type("map", elem=value, key=key)
        if word in self.enums:
            return Type("enum", name=word)
        if word in self.structs:
            return Type("struct", name=word)
        raise GenError(f"unknown type {word!r} (types must be defined before use)")

    def parse_fields(self, closer):
        fields = []
        while not self.peek(closer):
            fid = int(self.next()[1])
            self.expect(":")
            req = "default"
            if self.peek("required") or self.peek("optional"):
                req = self.next()[1]
            ftype = self.parse_type()
            name = self.ident()
            default = None
            if self.peek("="):
                self.next()
                default = self.parse_const(ftype)
            fields.append(Field(fid, req, ftype, name, default))
            self.skip_separator()
        self.expect(closer)
        ids = [f.id for f in fields]
        if ids != sorted(ids) or len(set(ids)) != len(ids):
            raise GenError("field ids must be unique and ascending")
        return fields

    def parse_const(self, ftype):
        tok = self.next()
        if tok[0] == "int":
            return int(tok[1])
        if ftype.kind == "enum" and "." in tok[1]:
            enum, member = tok[1].split(".", 1)
            for name, value in self.enums.get(enum, []):
                if name == member:
                    return value
        raise GenError(f"line {tok[2]}: unsupported default {tok[1]!r}")

    def parse_struct(self, kind):
        name = self.ident()
        self.expect("{")
        fields = self.parse_fields("}")
        self.structs[name] = Struct(kind, name, fields)
        self.order.append(("struct", name))

    def parse_service(self):
        name = self.ident()
        self.expect("{")
        functions = []
        while not self.peek("}"):
            if self.peek("void"):
                self.next()
                ret = None
            else:
                ret = self.parse_type()
            fname = self.ident()
            self.expect("(")
            args = self.parse_fields(")")
            throws = []
            if self.peek("throws"):
                self.next()
                self.expect("(")
                throws = self.parse_fields(")")
            functions.append(Function(fname, ret, args, throws))
            self.skip_separator()
        self.expect("}")
        self.services.append((name, functions))


# ---- the C++ model ---------------------------------------------------------------

def upper_first(s):
    return s[:1].upper() + s[1:]


def cpp_record_name(idl_name):
    # Names that end like the generated call records get a trailing underscore, as in
    # Thrift's own generators: TResult -> TResult_.
    if idl_name.endswith("Result") or idl_name.endswith("Args"):
        return idl_name + "_"
    return idl_name


class CField:
    """One field of a C++ record, with everything the emitter needs."""

    def __init__(self, rec, f, borrowed):
        self.rec = rec
        self.id = f.id
        self.wire = f.name
        self.name = upper_first(f.name)
        self.req = f.req
        self.type = f.type
        self.default = f.default
        self.borrowed = borrowed  # argument record: nested records are the caller's
        self.kind = self.classify()

    def classify(self):
        t = self.type
        if t.kind in ("bool", "i32", "i64", "enum"):
            return "scalar"
        if t.kind == "binary":
            return "bytes"
        if t.kind == "string":
            return "text"
        if t.kind == "struct":
            return "record"
        if t.kind == "list":
            if t.elem.kind == "struct":
                return "record_list"
            if t.elem.kind in ("string", "bool"):
                return "value_list"
            raise GenError(f"{self.rec.name}.{self.wire}: unsupported list element")
        if t.kind == "map":
            if t.key.kind != "binary":
                raise GenError(f"{self.rec.name}.{self.wire}: map keys must be binary")
            if t.elem.kind == "binary":
                return "bytes_map"
            if t.elem.kind == "struct":
                return "record_map"
            raise GenError(f"{self.rec.name}.{self.wire}: unsupported map value")
        raise GenError(f"{self.rec.name}.{self.wire}: unsupported type")

    # Held with a default value instead of presence.
    @property
    def has_default(self):
        return self.req == "optional" and self.default is not None

    @property
    def optional(self):
        return self.req == "optional" and self.default is None

    def scalar_cpp(self):
        t = self.type
        if t.kind == "enum":
            return t.name
        return {"bool": "bool", "i32": "int32_t", "i64": "int64_t"}[t.kind]

    def elem_record(self):
        return cpp_record_name(self.type.elem.name)

    def record(self):
        return cpp_record_name(self.type.name)

    def member_type(self):
        k = self.kind
        if k == "scalar":
            return f"std::optional<{self.scalar_cpp()}>" if self.optional else self.scalar_cpp()
        if k == "bytes":
            return "std::optional<std::string>"
        if k == "text":
            return "std::optional<std::string>" if self.optional else "std::string"
        if k == "record":
            if self.borrowed:
                return f"const {self.record()}*"
            return f"std::shared_ptr<{self.record()}>"
        if k == "record_list":
            vec = f"std::vector<std::shared_ptr<{self.elem_record()}>>"
            if self.borrowed:
                return f"const {vec}*"
            return f"std::optional<{vec}>"
        if k == "value_list":
            elem = "bool" if self.type.elem.kind == "bool" else "std::string"
            return f"std::optional<std::vector<{elem}>>"
        if k == "bytes_map":
            return "std::optional<std::map<std::string, std::string>>"
        if k == "record_map":
            return f"std::optional<std::map<std::string, std::shared_ptr<{self.type.elem and cpp_record_name(self.type.elem.name)}>>>"
        raise AssertionError(k)

    def initializer(self):
        if self.kind == "scalar" and not self.optional:
            # A record that the caller builds starts at zero, the default fields too.
            if self.type.kind == "enum":
                return f"{{}}"
            return " = 0" if self.type.kind != "bool" else " = false"
        if self.kind in ("record", "record_list") and self.borrowed:
            return " = nullptr"
        return ""

    def default_const(self):
        return f"{self.rec.name}_{self.name}_DEFAULT"

    def type_code(self):
        t = self.type.kind
        return {"bool": "T_BOOL", "i32": "T_I32", "i64": "T_I64", "enum": "T_I32",
                "binary": "T_STRING", "string": "T_STRING", "struct": "T_STRUCT",
                "list": "T_LIST", "map": "T_MAP"}[t]


class CRecord:
    def __init__(self, name, wire, fields, kind="struct", borrowed=False, is_result=False):
        self.name = name
        self.wire = wire
        self.kind = kind
        self.borrowed = borrowed
        self.is_result = is_result
        self.fields = [CField(self, f, borrowed) for f in fields]

    @property
    def type_name(self):
        return f"*{PACKAGE}.{self.name}"

    @property
    def has_read_preset(self):
        return any(f.has_default for f in self.fields)


def build_records(parser):
    data = []
    for kind, name in parser.order:
        if kind != "struct":
            continue
        s = parser.structs[name]
        data.append(CRecord(cpp_record_name(name), name, s.fields, kind=s.kind))
    calls = []
    for service, functions in parser.services:
        for fn in functions:
            method = upper_first(fn.name)
            args = CRecord(f"{service}{method}Args", f"{fn.name}_args", fn.args, borrowed=True)
            results = []
            if fn.ret is not None:
                results.append(Field(0, "optional", fn.ret, "success", None))
            for t in fn.throws:
                results.append(Field(t.id, "optional", t.type, t.name, None))
            result = CRecord(f"{service}{method}Result", f"{fn.name}_result", results,
                             is_result=True)
            calls.append((fn, args, result))
    return data, calls


# ---- emitting --------------------------------------------------------------------

def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_enum_decl(name, members):
    out = [f"enum class {name} : int64_t {{"]
    for m, v in members:
        out.append(f"  {m} = {v},")
    out.append("};")
    out.append(f"std::string String({name} v);")
    out.append(f"Result<{name}> {name}FromString(std::string_view s);")
    out.append(f"Result<std::string> MarshalText({name} v);")
    out.append(f"Error UnmarshalText({name}& v, std::string_view text);")
    out.append("")
    return out


def emit_enum_impl(name, members):
    out = [f"std::string String({name} v) {{", "  switch (static_cast<int64_t>(v)) {"]
    for m, v in members:
        out.append(f"    case {v}: return {cstr(m)};")
    out += ["    default: return \"<UNSET>\";", "  }", "}", ""]
    out.append(f"Result<{name}> {name}FromString(std::string_view s) {{")
    for m, v in members:
        out.append(f"  if (s == {cstr(m)}) return {name}::{m};")
    out.append(f"  return Fail(Error::Plain({cstr('not a valid ' + name + ' string')}));")
    out += ["}", ""]
    out.append(f"Result<std::string> MarshalText({name} v) {{ return String(v); }}")
    out.append("")
    out.append(f"Error UnmarshalText({name}& v, std::string_view text) {{")
    out.append(f"  Result<{name}> r = {name}FromString(text);")
    out.append("  if (!r) return r.error();")
    out.append("  v = *r;")
    out.append("  return {};")
    out += ["}", ""]
    return out


def emit_constants(rec):
    """The _DEFAULT constants of one record."""
    out = []
    for f in rec.fields:
        c = f.default_const()
        if f.has_default:
            if f.type.kind == "enum":
                out.append(f"inline constexpr {f.scalar_cpp()} {c} = static_cast<{f.scalar_cpp()}>({f.default});")
            else:
                out.append(f"inline constexpr {f.scalar_cpp()} {c} = {f.default};")
        elif f.kind == "scalar" and f.optional:
            zero = "false" if f.type.kind == "bool" else (
                f"static_cast<{f.scalar_cpp()}>(0)" if f.type.kind == "enum" else "0")
            out.append(f"inline constexpr {f.scalar_cpp()} {c} = {zero};")
        elif f.kind == "text" and f.optional:
            out.append(f"inline const std::string {c};")
        elif f.kind == "record":
            if f.borrowed:
                out.append(f"inline constexpr const {f.record()}* {c} = nullptr;")
            else:
                out.append(f"inline const std::shared_ptr<{f.record()}> {c};")
    return out


def emit_getter(f):
    n = f.name
    k = f.kind
    if k == "scalar":
        if f.optional:
            return (f"  {f.scalar_cpp()} Get{n}() const {{ return {n} ? *{n} : {f.default_const()}; }}")
        return f"  {f.scalar_cpp()} Get{n}() const {{ return {n}; }}"
    if k == "text" and f.optional:
        return f"  const std::string& Get{n}() const {{ return {n} ? *{n} : {f.default_const()}; }}"
    if f.borrowed and k in ("record", "record_list"):
        return f"  {f.member_type()} Get{n}() const {{ return {n}; }}"
    return f"  const {f.member_type()}& Get{n}() const {{ return {n}; }}"


def emit_isset(f):
    n = f.name
    if f.has_default:
        return f"  bool IsSet{n}() const {{ return {n} != {f.default_const()}; }}"
    if f.kind == "record":
        return f"  bool IsSet{n}() const {{ return {n} != nullptr; }}"
    if f.optional:
        return f"  bool IsSet{n}() const {{ return {n}.has_value(); }}"
    return None


def emit_record_decl(rec):
    base = ""
    if rec.kind == "exception":
        base = " : public ::brenvoll::ErrorPayload"
    out = [f"struct {rec.name}{base} {{"]
    out.append(f"  static constexpr std::string_view kTypeName = {cstr(rec.type_name)};")
    out.append(f"  static constexpr std::string_view kStructName = {cstr(rec.wire)};")
    out.append("")
    for f in rec.fields:
        out.append(f"  {f.member_type()} {f.name}{f.initializer()};")
    out.append("")
    for f in rec.fields:
        out.append(emit_getter(f))
    for f in rec.fields:
        line = emit_isset(f)
        if line:
            out.append(line)
    if rec.kind == "union":
        count = " + ".join(f"({f.name} != nullptr)" for f in rec.fields)
        out.append(f"  int CountSetFields{rec.name}() const {{ return {count}; }}")
    out.append("")
    out.append("  ::brenvoll::Error Read(thrift::TProtocol& iprot);")
    out.append("  ::brenvoll::Error Write(thrift::TProtocol& oprot) const;")
    out.append("  std::string String() const;")
    if rec.kind == "exception":
        out.append("  // The error text of the record is its text form.")
        out.append("  std::string Error() const { return String(); }")
        out.append("  std::string ErrorText() const override { return String(); }")
    for f in rec.fields:
        out.append(f"  ::brenvoll::Error readField{f.id}(thrift::TProtocol& iprot);")
    for f in rec.fields:
        out.append(f"  ::brenvoll::Error writeField{f.id}(thrift::TProtocol& oprot) const;")
    owners = [f for f in rec.fields if f.borrowed and f.kind in ("record", "record_list")]
    if owners:
        out.append("")
        out.append(" private:")
        out.append("  // What Read made; the public pointer then points into it.")
        for f in owners:
            if f.kind == "record":
                out.append(f"  std::shared_ptr<{f.record()}> read_{f.name}_;")
            else:
                out.append(f"  std::shared_ptr<std::vector<std::shared_ptr<{f.elem_record()}>>> read_{f.name}_;")
    out.append("};")
    out.append("")
    return out


def emit_fresh(rec):
    sets = "".join(f" r.{f.name} = {f.default_const()};" for f in rec.fields if f.has_default)
    return [
        "template <>",
        f"struct Fresh<{rec.name}> {{",
        f"  static void Preset({rec.name}& r) {{{sets} }}",
        f"  static std::shared_ptr<{rec.name}> Make() {{",
        f"    auto r = std::make_shared<{rec.name}>();",
        "    Preset(*r);",
        "    return r;",
        "  }",
        "};",
    ]


def lit_name(rec, f):
    return f"k{rec.name}_{f.id if f.id >= 0 else 'm' + str(-f.id)}"


def emit_lits(rec):
    out = []
    for f in rec.fields:
        tn = rec.type_name
        out.append(
            f"constexpr detail::FieldLit {lit_name(rec, f)}{{{cstr(f.wire)}, {f.id}, thrift::{f.type_code()},\n"
            f"    {cstr(f'{tn} write field begin error {f.id}:{f.wire}: ')},\n"
            f"    {cstr(f'{tn}.{f.wire} ({f.id}) field write error: ')},\n"
            f"    {cstr(f'{tn} write field end error {f.id}:{f.wire}: ')},\n"
            f"    {cstr(f'error reading field {f.id}: ')}}};")
    return out


def emit_read_field(rec, f):
    L = lit_name(rec, f)
    n = f.name
    k = f.kind
    body = []
    if k == "scalar":
        tk = f.type.kind
        if tk == "enum":
            body.append(f"return detail::ReadEnum<{f.type.name}>(iprot, {L}, {n});")
        else:
            fn = {"bool": "ReadBool", "i32": "ReadI32", "i64": "ReadI64"}[tk]
            body.append(f"return detail::{fn}(iprot, {L}, {n});")
    elif k == "bytes":
        body.append(f"return detail::ReadBytes(iprot, {L}, {n});")
    elif k == "text":
        body.append(f"return detail::ReadText(iprot, {L}, {n});")
    elif k == "record":
        if f.borrowed:
            body.append(f"read_{n}_ = detail::Fresh<{f.record()}>::Make();")
            body.append(f"{n} = read_{n}_.get();")
            body.append(f"return detail::ReadRecordInto(iprot, *read_{n}_);")
        else:
            body.append(f"return detail::ReadRecord(iprot, {n});")
    elif k == "record_list":
        if f.borrowed:
            body.append("thrift::TListHeader h;")
            body.append("if (Error e = detail::ReadListHeader(iprot, h)) return e;")
            body.append(f"read_{n}_ = std::make_shared<std::vector<std::shared_ptr<{f.elem_record()}>>>();")
            body.append(f"{n} = read_{n}_.get();")
            body.append(f"return detail::ReadRecordElements(iprot, h, *read_{n}_);")
        else:
            body.append(f"return detail::ReadRecordList(iprot, {n});")
    elif k == "value_list":
        body.append(f"return detail::ReadValueList(iprot, {n});")
    elif k == "bytes_map":
        body.append(f"return detail::ReadBytesMap(iprot, {n});")
    elif k == "record_map":
        body.append(f"return detail::ReadRecordMap(iprot, {n});")
    out = [f"Error {rec.name}::readField{f.id}(thrift::TProtocol& iprot) {{"]
    out += ["  " + b for b in body]
    out += ["}", ""]
    return out


def emit_write_field(rec, f):
    L = lit_name(rec, f)
    n = f.name
    k = f.kind
    H = f"kTypeName"
    guard = None
    if f.has_default:
        guard = f"if ({n} == {f.default_const()}) return {{}};"
    elif f.optional:
        guard = f"if (!{n}) return {{}};"
    elif k == "record" and rec.is_result:
        guard = f"if (!{n}) return {{}};"
    if k == "scalar":
        tk = f.type.kind
        v = f"*{n}" if f.optional else n
        fn = {"bool": "WriteBoolField", "i32": "WriteI32Field", "i64": "WriteI64Field",
              "enum": "WriteEnumField"}[tk]
        call = f"detail::{fn}(oprot, {L}, {v})"
    elif k == "bytes":
        call = f"detail::WriteBytesField(oprot, {L}, {n})"
    elif k == "text":
        v = f"*{n}" if f.optional else n
        call = f"detail::WriteTextField(oprot, {L}, {v})"
    elif k == "record":
        v = n if f.borrowed else f"{n}.get()"
        call = f"detail::WriteRecordField(oprot, {H}, {L}, {v})"
    elif k == "record_list":
        call = f"detail::WriteRecordListField(oprot, {H}, {L}, {n})"
    elif k == "value_list":
        call = f"detail::WriteValueListField(oprot, {H}, {L}, {n})"
    elif k == "bytes_map":
        call = f"detail::WriteBytesMapField(oprot, {H}, {L}, {n})"
    elif k == "record_map":
        call = f"detail::WriteRecordMapField(oprot, {H}, {L}, {n})"
    out = [f"Error {rec.name}::writeField{f.id}(thrift::TProtocol& oprot) const {{"]
    if guard:
        out.append("  " + guard)
    out.append(f"  return {call};")
    out += ["}", ""]
    return out


def emit_read(rec):
    required = [f for f in rec.fields if f.req == "required"]
    out = [f"Error {rec.name}::Read(thrift::TProtocol& iprot) {{"]
    out.append("  if (Error e = detail::ReadStructBegin(iprot, kTypeName)) return e;")
    for f in required:
        out.append(f"  bool seen_{f.name} = false;")
    out.append("  for (;;) {")
    out.append("    detail::FieldHeader h;")
    out.append("    if (Error e = detail::ReadFieldHeader(iprot, kTypeName, h)) return e;")
    out.append("    if (h.type == thrift::T_STOP) break;")
    out.append("    switch (h.id) {")
    for f in rec.fields:
        out.append(f"      case {f.id}:")
        out.append(f"        if (Error e = readField{f.id}(iprot)) return e;")
        if f.req == "required":
            out.append(f"        seen_{f.name} = true;")
        out.append("        break;")
    out.append("      default:")
    out.append("        if (Error e = iprot.Skip(h.type)) return e;")
    out.append("    }")
    out.append("    if (Error e = detail::ReadFieldEnd(iprot)) return e;")
    out.append("  }")
    out.append("  if (Error e = detail::ReadStructEnd(iprot, kTypeName)) return e;")
    for f in required:
        out.append(f"  if (!seen_{f.name}) return detail::RequiredMissing({cstr('Required field ' + f.name + ' is not set')});")
    out.append("  return {};")
    out += ["}", ""]
    return out


def emit_write(rec):
    out = [f"Error {rec.name}::Write(thrift::TProtocol& oprot) const {{"]
    if rec.kind == "union":
        out.append(f"  if (int n = CountSetFields{rec.name}(); n != 1) {{")
        out.append(f"    return Error::Plain({cstr(rec.type_name + ' write union: exactly one field must be set (')} +")
        out.append("                        std::to_string(n) + \" set).\");")
        out.append("  }")
    out.append("  if (Error e = detail::WriteStructBegin(oprot, kTypeName, kStructName)) return e;")
    for f in rec.fields:
        out.append(f"  if (Error e = writeField{f.id}(oprot)) return e;")
    out.append("  return detail::WriteStructTail(oprot);")
    out += ["}", ""]
    return out


def emit_string(rec):
    out = [f"std::string {rec.name}::String() const {{"]
    out.append(f"  std::string o = {cstr(rec.name + '({')};")
    first = True
    for f in rec.fields:
        label = ("" if first else " ") + f.name + ":"
        first = False
        out.append(f"  o += {cstr(label)};")
        n = f.name
        k = f.kind
        if k == "scalar":
            tk = f.type.kind
            if f.optional:
                if tk == "enum":
                    out.append(f"  detail::PutOptEnum(o, {n});")
                else:
                    out.append(f"  detail::PutAddr(o, {n});")
            elif tk == "enum":
                out.append(f"  o += hbase::String({n});")
            elif tk == "bool":
                out.append(f"  detail::PutBool(o, {n});")
            else:
                out.append(f"  detail::PutInt(o, {n});")
        elif k == "bytes":
            out.append(f"  detail::PutBytes(o, {n});")
        elif k == "text":
            if f.optional:
                out.append(f"  detail::PutAddr(o, {n});")
            else:
                out.append(f"  o += {n};")
        elif k == "record":
            out.append(f"  detail::PutRecord(o, {n});")
        elif k == "record_list":
            out.append(f"  detail::PutRecordList(o, {n});")
        elif k == "value_list":
            out.append(f"  detail::PutValueList(o, {n});")
        elif k == "bytes_map":
            out.append(f"  detail::PutBytesMap(o, {n});")
        elif k == "record_map":
            out.append(f"  detail::PutRecordMap(o, {n});")
    out.append("  o += \"})\";")
    out.append("  return o;")
    out += ["}", ""]
    return out


def emit_impl(rec):
    out = []
    out += emit_read(rec)
    for f in rec.fields:
        out += emit_read_field(rec, f)
    out += emit_write(rec)
    for f in rec.fields:
        out += emit_write_field(rec, f)
    out += emit_string(rec)
    # Inside the exception records the name Error is their member function.
    return [line.replace("(Error e", "(::brenvoll::Error e")
                .replace("return Error::Plain", "return ::brenvoll::Error::Plain") for line in out]


NULL_STRING = [
    "// The text form of a record reference: \"<nil>\" when null.",
    "template <typename T>",
    "  requires requires { T::kTypeName; }",
    "std::string String(const std::shared_ptr<T>& r) { return r ? r->String() : \"<nil>\"; }",
    "template <typename T>",
    "  requires requires { T::kTypeName; }",
    "std::string String(const T* r) { return r ? r->String() : \"<nil>\"; }",
    "",
]


def emit_header(guard, comment, includes, records, enums=None, extra_forward=()):
    out = []
    out += ["// " + line if line else "//" for line in comment]
    out += [f"#ifndef {guard}", f"#define {guard}", ""]
    out += ["#include <cstdint>", "#include <map>", "#include <memory>", "#include <optional>",
            "#include <string>", "#include <string_view>", "#include <vector>", ""]
    if any(r.has_read_preset for r in records):
        includes = list(includes) + ["hbase/detail/fresh.h"]
    out += [f"#include \"{i}\"" for i in includes]
    out += ["", f"namespace {NAMESPACE} {{", ""]
    if enums:
        for name, members in enums:
            out += emit_enum_decl(name, members)
    for rec in records:
        out.append(f"struct {rec.name};")
    out.append("")
    for rec in records:
        out += emit_constants(rec)
    out.append("")
    for rec in records:
        out += emit_record_decl(rec)
    if enums is not None:
        out += NULL_STRING
    presets = [r for r in records if r.has_read_preset]
    if presets:
        out += ["namespace detail {", "", "// Readers make these records with their default fields set to 1."]
        for rec in presets:
            out += emit_fresh(rec)
        out += ["", "}  // namespace detail", ""]
    out += [f"}}  // namespace {NAMESPACE}", "", f"#endif  // {guard}", ""]
    return "\n".join(out)


def emit_source(header, records, enums=()):
    out = ["// Generated by tools/thrift_gen.py from hbase/hbase.thrift. Do not edit.",
           f"#include \"hbase/{header}\"", "", 
           "#include \"hbase/detail/codec.h\"", "", f"namespace {NAMESPACE} {{", "",
           "namespace {", ""]
    for rec in records:
        out += emit_lits(rec)
    out += ["", "}  // namespace", ""]
    for name, members in enums:
        out += emit_enum_impl(name, members)
    for rec in records:
        out += emit_impl(rec)
    out += [f"}}  // namespace {NAMESPACE}", ""]
    return "\n".join(out)


TYPES_COMMENT = [
    "Generated by tools/thrift_gen.py from hbase/hbase.thrift. Do not edit.",
    "The HBase Thrift2 enumerations and records. A record is a plain value without a",
    "lock: several threads may read one record at once, Read and changes need it alone.",
    "Presence: optional scalars and texts are std::optional, byte strings, lists and maps",
    "are std::optional (null and empty differ), nested records std::shared_ptr (null =",
    "absent). A record built here starts at zero, also its default fields (DeleteType,",
    "MaxVersions, Amount); readers preset those to 1 before reading into a fresh record.",
]

SERVICE_COMMENT = [
    "Generated by tools/thrift_gen.py from hbase/hbase.thrift. Do not edit.",
    "The argument and result record of every THBaseService call.",
    "Argument records borrow: a nested-record field is `const T*` and a list of records",
    "`const std::vector<std::shared_ptr<T>>*` pointing at the caller's data, which must",
    "outlive the record's use; a send makes no copy. When an argument record is read",
    "(the serving side), it owns what it read and the pointers point into that.",
    "Byte strings are held as std::optional<std::string>. Result records own their fields.",
]


def emit_record_list(data, call_records):
    """X-macro lists of every record, for code that runs over all of them (tests,
    fuzz targets)."""
    out = ["// Generated by tools/thrift_gen.py from hbase/hbase.thrift. Do not edit.",
           "// Every record type, as X-macro lists: X(TTimeRange) X(TColumn) ...",
           "#ifndef BRENVOLL_HBASE_HBASE_RECORD_LIST_H_",
           "#define BRENVOLL_HBASE_HBASE_RECORD_LIST_H_", ""]
    for macro, recs in (("BRENVOLL_HBASE_DATA_RECORDS", data),
                        ("BRENVOLL_HBASE_CALL_RECORDS", call_records)):
        out.append(f"#define {macro}(X) \\")
        out += [f"  X({r.name}) \\" for r in recs]
        out.append("")
        out.append("")
    out += ["#endif  // BRENVOLL_HBASE_HBASE_RECORD_LIST_H_", ""]
    return "\n".join(out)


def generate(thrift_path, out_dir):
    with open(thrift_path, encoding="utf-8") as fh:
        parser = Parser(tokenize(fh.read())).parse()
    data, calls = build_records(parser)
    enums = [(name, parser.enums[name]) for kind, name in parser.order if kind == "enum"]
    call_records = []
    for fn, args, result in calls:
        call_records += [args, result]
    files = {
        "hbase_types.h": emit_header("BRENVOLL_HBASE_HBASE_TYPES_H_", TYPES_COMMENT,
                                     ["thrift/protocol.h", "utils/error.h"], data, enums),
        "hbase_types.cpp": emit_source("hbase_types.h", data, enums),
        "hbase_service_types.h": emit_header("BRENVOLL_HBASE_HBASE_SERVICE_TYPES_H_",
                                             SERVICE_COMMENT, ["hbase/hbase_types.h"],
                                             call_records),
        "hbase_service_types.cpp": emit_source("hbase_service_types.h", call_records),
        "hbase_record_list.h": emit_record_list(data, call_records),
    }
    os.makedirs(out_dir, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="directory for the generated files")
    ap.add_argument("thrift", help="the interface file")
    a = ap.parse_args()
    try:
        generate(a.thrift, a.out)
    except (GenError, OSError) as e:
        print(f"thrift_gen: {a.thrift}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
