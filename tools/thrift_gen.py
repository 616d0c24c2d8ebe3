#!/usr/bin/env python3
"""Turns a Thrift interface file into C++ records and service over the toolkit's runtime.

    thrift_gen.py --out DIR [--include-prefix DIR] [--clang-format PROGRAM --style-file FILE]
                  NAME.thrift

writes DIR/NAME_types.{h,cpp} (enumerations and records),
DIR/NAME_service_types.{h,cpp} (the argument and result record of every call),
DIR/NAME_record_list.h (X-macro lists of the records: A_B_NAME_DATA_RECORDS and
A_B_NAME_CALL_RECORDS for the namespace a.b) and DIR/NAME_service.h with
NAME_service_client.cpp and NAME_service_dispatch.cpp (the client, the handler
interface with a default handler, and the dispatch of the service). The C++ namespace
comes from the file's "namespace cpp a.b" line (else "namespace * a.b"), the package
of the type names in error texts ("*b.TGet") from its last part. The files include one
another as "PREFIX/NAME_types.h" with --include-prefix PREFIX, else by bare name. With
--clang-format every file is formatted with the given style file (the build does not,
so that its files are the same on every machine; its own layout breaks a line that
would pass 100 columns where it has a place to, which only very long names deny it);
nothing is written unless all of it succeeds. It reads the subset of the Thrift
language that our interface file uses: namespace, enum, struct, union, exception and
service, with the types bool, i32, i64, string, binary, list<>, map<> and named types,
and integer or enum-member defaults. Every member of a union is optional,
written so or not; a union member can be neither required nor have a default.

Integer constants are decimal or hexadecimal ("0x"), with an optional sign. A default
may stand on an optional, a required or a plain field of type bool, i32, i64 or an enum:
a reader presets it, a record built in code starts at zero. In an argument list
`optional` means nothing, as in Apache's compiler; an argument that holds a record or a
list of records and is absent reaches the handler empty. Field ids run from 1 to 32767.
A name that is a C++ keyword or a standard macro gets a trailing underscore in C++
(delete -> delete_), and so does a field named like a method its record has (read ->
Read_, in an exception error -> Error_) and an argument named like a name the client
uses (send -> send_); an enum's texts keep the file's names. A field may be named after
its type (1: Order order): inside its record the type is then named with its namespace.
Two things whose C++ names would be the same (fields a and A; x beside isSetX or getX; a
field named like its own record; a call named like a type) are refused, and so are the
types byte, i8, i16, double, set and uuid, oneway calls, extends, and defaults on
anything else. Every refusal is one line: the file, the line and the form.
"""

import argparse
import os
import re
import subprocess
import sys

# Where the runtime of the generated code lives: the codec and call helpers, the
# protocol, the error value.
RUNTIME_DETAIL = ["brenvoll", "thrift", "detail"]
RUNTIME_THRIFT = ["brenvoll", "thrift"]
RUNTIME_ERROR = ["brenvoll"]

class GenError(Exception):
    pass


# ---- parsing ---------------------------------------------------------------------

TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|\#[^\n]*|/\*.*?\*/)
  | (?P<int>[+-]?(?:0x[0-9A-Fa-f]+|\d+))
  | (?P<ident>[A-Za-z_][A-Za-z0-9_.]*)
  | (?P<str>"[^"]*")
  | (?P<punct>[{}()<>,;:=*])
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


def int_value(text):
    """An integer constant as Apache's compiler reads it: decimal, or hexadecimal after
    "0x", with an optional sign."""
    sign = -1 if text[0] == "-" else 1
    digits = text.lstrip("+-")
    return sign * (int(digits[2:], 16) if digits.startswith("0x") else int(digits, 10))


# Built-in types of the language that the toolkit's runtime has no codec for.
UNSUPPORTED_TYPES = ("byte", "i8", "i16", "double", "set", "uuid")

INT_RANGES = {"i32": (-2**31, 2**31 - 1), "i64": (-2**63, 2**63 - 1)}


class Type:
    """base: bool i32 i64 string binary; or list / map; or a named enum / struct."""

    def __init__(self, kind, elem=None, key=None, name=None):
        self.kind = kind
        self.elem = elem
        self.key = key
        self.name = name

    def text(self):
        if self.kind == "list":
            return f"list<{self.elem.text()}>"
        if self.kind == "map":
            return f"map<{self.key.text()}, {self.elem.text()}>"
        return self.name or self.kind


class Field:
    def __init__(self, fid, req, ftype, name, default, line=0):
        self.line = line
        self.id = fid
        self.req = req  # "required", "optional" or "default"
        self.type = ftype
        self.name = name  # wire name
        self.default = default


class Struct:
    def __init__(self, kind, name, fields, line=0):
        self.line = line
        self.kind = kind  # struct, union, exception
        self.name = name
        self.fields = fields


class Function:
    def __init__(self, name, ret, args, throws, line=0):
        self.line = line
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
        self.namespaces = {}  # scope -> (name, line)
        self.defined = {}  # name of every enum, record and service -> its line

    def peek(self, value=None):
        if self.pos >= len(self.toks):
            return None
        tok = self.toks[self.pos]
        if value is not None and tok[1] != value:
            return None
        return tok

    def next(self):
        if self.pos >= len(self.toks):
            raise GenError(f"line {self.line()}: unexpected end of file")
        tok = self.toks[self.pos]
        self.pos += 1
        return tok

    def line(self):
        """The line of the next token (of the last one at the end of the file)."""
        return self.toks[min(self.pos, len(self.toks) - 1)][2] if self.toks else 1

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

    def number(self):
        tok = self.next()
        if tok[0] != "int":
            raise GenError(f"line {tok[2]}: expected a number, found {tok[1]!r}")
        return int_value(tok[1])

    def skip_separator(self):
        if self.peek(",") or self.peek(";"):
            self.next()

    def define(self, name, line):
        # Apache's compiler refuses a second definition of a name, too.
        if name in self.defined:
            raise GenError(f"line {line}: {name!r} is already defined (line "
                           f"{self.defined[name]})")
        self.defined[name] = line

    def parse(self):
        while self.peek():
            line = self.line()
            word = self.ident()
            if word == "namespace":
                scope = self.next()
                if scope[1] != "*" and scope[0] != "ident":
                    raise GenError(f"line {line}: expected a namespace scope, found {scope[1]!r}")
                self.namespaces[scope[1]] = (self.ident(), line)
            elif word == "enum":
                self.parse_enum(line)
            elif word in ("struct", "union", "exception"):
                self.parse_struct(word, line)
            elif word == "service":
                self.parse_service(line)
            else:
                raise GenError(f"line {line}: unsupported definition {word!r}")
        return self

    def parse_enum(self, line):
        name = self.ident()
        self.define(name, line)
        self.expect("{")
        members = []
        value = 0
        while not self.peek("}"):
            at = self.line()
            member = self.ident()
            if member in (m for m, _ in members):
                raise GenError(f"line {at}: enum {name} has two members {member!r}")
            if self.peek("="):
                self.next()
                value = self.number()
            lo, hi = INT_RANGES["i32"]
            if not lo <= value <= hi:
                raise GenError(f"line {at}: the value {value} of {name}.{member} is outside "
                               "the 32-bit range of an enum")
            members.append((member, value))
            value += 1
            self.skip_separator()
        self.expect("}")
        self.enums[name] = members
        self.order.append(("enum", name))

    def parse_type(self):
        line = self.line()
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
        if word in UNSUPPORTED_TYPES:
            raise GenError(f"line {line}: the type {word!r} is not supported (the types are "
                           "bool, i32, i64, string, binary, list<>, map<> and named types)")
        raise GenError(f"line {line}: unknown type {word!r} (types must be defined before use)")

    def parse_fields(self, closer, owner, call=None, throws=False):
        """The fields up to `closer` of `owner` (a record's name, or "f(...)" for the
        arguments or throws of call f)."""
        fields = []
        while not self.peek(closer):
            line = self.line()
            fid = self.number()
            self.expect(":")
            req = "default"
            if self.peek("required") or self.peek("optional"):
                req = self.next()[1]
            ftype = self.parse_type()
            name = self.ident()
            if throws and fid == 0:
                raise GenError(f"line {line}: {call}: throws field {name!r} has id 0, the id "
                               "of the result")
            if not 1 <= fid <= 32767:
                raise GenError(f"line {line}: {owner}.{name}: the field id {fid} is outside "
                               "1 to 32767")
            if name in (f.name for f in fields):
                raise GenError(f"line {line}: {owner} has two fields {name!r}")
            default = None
            if self.peek("="):
                self.next()
                if call is not None:
                    raise GenError(f"line {line}: {owner}.{name}: a call argument or throws "
                                   "field cannot have a default")
                default = self.parse_const(ftype, f"{owner}.{name}")
            if call is not None and req == "optional" and not throws:
                # As in Apache's compiler: `optional` means nothing in an argument list.
                req = "default"
            fields.append(Field(fid, req, ftype, name, default, line))
            self.skip_separator()
        self.expect(closer)
        ids = [f.id for f in fields]
        if ids != sorted(ids) or len(set(ids)) != len(ids):
            raise GenError(f"line {self.toks[self.pos - 1][2]}: {owner}: field ids must be "
                           "unique and ascending")
        return fields

    def parse_const(self, ftype, where):
        tok = self.next()
        line = tok[2]
        if ftype.kind not in ("bool", "i32", "i64", "enum"):
            raise GenError(f"line {line}: {where}: a default on a field of type {ftype.text()} "
                           "is not supported (only bool, i32, i64 and enum fields take one)")
        if tok[0] == "int":
            value = int_value(tok[1])
            lo, hi = INT_RANGES.get(ftype.kind, INT_RANGES["i32"])
            if ftype.kind != "bool" and not lo <= value <= hi:
                raise GenError(f"line {line}: {where}: the default {tok[1]} is outside the "
                               f"range of {ftype.text()}")
            return value
        if ftype.kind == "enum" and "." in tok[1]:
            enum, member = tok[1].split(".", 1)
            if enum == ftype.name:
                for name, value in self.enums[enum]:
                    if name == member:
                        return value
        raise GenError(f"line {line}: {where}: unsupported default {tok[1]!r} for a field of "
                       f"type {ftype.text()}")

    def parse_struct(self, kind, line):
        name = self.ident()
        self.define(name, line)
        self.expect("{")
        fields = self.parse_fields("}", name)
        if kind == "union" and not fields:
            raise GenError(f"line {line}: union {name} has no members (a union holds exactly "
                           "one)")
        self.structs[name] = Struct(kind, name, fields, line)
        self.order.append(("struct", name))

    def parse_service(self, line):
        name = self.ident()
        self.define(name, line)
        if self.peek("extends"):
            raise GenError(f"line {line}: service {name}: 'extends' is not supported (a "
                           "service must list its own calls)")
        self.expect("{")
        functions = []
        while not self.peek("}"):
            at = self.line()
            if self.peek("oneway"):
                raise GenError(f"line {at}: oneway calls are not supported (every call gets "
                               "a reply)")
            if self.peek("void"):
                self.next()
                ret = None
            else:
                ret = self.parse_type()
            fname = self.ident()
            if fname in (f.name for f in functions):
                raise GenError(f"line {at}: service {name} has two calls {fname!r}")
            self.expect("(")
            args = self.parse_fields(")", f"{fname}()", call=fname)
            throws = []
            if self.peek("throws"):
                self.next()
                self.expect("(")
                throws = self.parse_fields(")", f"{fname}() throws", call=fname, throws=True)
            functions.append(Function(fname, ret, args, throws, at))
            self.skip_separator()
        self.expect("}")
        self.services.append((name, functions))


# ---- the C++ model ---------------------------------------------------------------

CPP_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")

CPP_KEYWORDS = set("""
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
    char16_t char32_t class compl concept const consteval constexpr constinit const_cast
    continue co_await co_return co_yield decltype default delete do double dynamic_cast
    else enum explicit export extern false float for friend goto if inline int long mutable
    namespace new noexcept not not_eq nullptr operator or or_eq private protected public
    register reinterpret_cast requires return short signed sizeof static static_assert
    static_cast struct switch template this thread_local throw true try typedef typeid
    typename union unsigned using virtual void volatile wchar_t while xor xor_eq
""".split())

# Macros of the C and C++ standard libraries and POSIX that the generated code's headers
# may define, and the names it uses unqualified (std, the integer types).
CPP_MACROS = set("""
    EOF NULL BUFSIZ FILENAME_MAX FOPEN_MAX TMP_MAX L_tmpnam SEEK_SET SEEK_CUR SEEK_END
    stdin stdout stderr errno assert offsetof setjmp va_arg va_copy va_end va_start
    EXIT_SUCCESS EXIT_FAILURE RAND_MAX MB_CUR_MAX MB_LEN_MAX CHAR_BIT CHAR_MIN CHAR_MAX
    SCHAR_MIN SCHAR_MAX UCHAR_MAX SHRT_MIN SHRT_MAX USHRT_MAX INT_MIN INT_MAX UINT_MAX
    LONG_MIN LONG_MAX ULONG_MAX LLONG_MIN LLONG_MAX ULLONG_MAX INT8_MIN INT8_MAX UINT8_MAX
    INT16_MIN INT16_MAX UINT16_MAX INT32_MIN INT32_MAX UINT32_MAX INT64_MIN INT64_MAX
    UINT64_MAX INTMAX_MIN INTMAX_MAX UINTMAX_MAX INTPTR_MIN INTPTR_MAX UINTPTR_MAX SIZE_MAX
    PTRDIFF_MIN PTRDIFF_MAX WCHAR_MIN WCHAR_MAX WINT_MIN WINT_MAX WEOF SIG_ATOMIC_MIN
    SIG_ATOMIC_MAX SIGABRT SIGFPE SIGILL SIGINT SIGSEGV SIGTERM SIG_DFL SIG_ERR SIG_IGN
    CLOCKS_PER_SEC TIME_UTC LC_ALL LC_COLLATE LC_CTYPE LC_MONETARY LC_NUMERIC LC_TIME
    HUGE_VAL HUGE_VALF HUGE_VALL INFINITY NAN
    E2BIG EACCES EADDRINUSE EADDRNOTAVAIL EAFNOSUPPORT EAGAIN EALREADY EBADF EBADMSG EBUSY
    ECANCELED ECHILD ECONNABORTED ECONNREFUSED ECONNRESET EDEADLK EDEADLOCK EDESTADDRREQ
    EDOM EDQUOT EEXIST EFAULT EFBIG EHOSTUNREACH EIDRM EILSEQ EINPROGRESS EINTR EINVAL EIO
    EISCONN EISDIR ELOOP EMFILE EMLINK EMSGSIZE EMULTIHOP ENAMETOOLONG ENETDOWN ENETRESET
    ENETUNREACH ENFILE ENOBUFS ENODATA ENODEV ENOENT ENOEXEC ENOLCK ENOLINK ENOMEM ENOMSG
    ENOPROTOOPT ENOSPC ENOSR ENOSTR ENOSYS ENOTCONN ENOTDIR ENOTEMPTY ENOTRECOVERABLE
    ENOTSOCK ENOTSUP ENOTTY ENXIO EOPNOTSUPP EOVERFLOW EOWNERDEAD EPERM EPIPE EPROTO
    EPROTONOSUPPORT EPROTOTYPE ERANGE EROFS ESPIPE ESRCH ESTALE ETIME ETIMEDOUT ETXTBSY
    EWOULDBLOCK EXDEV
    std int8_t int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t size_t
""".split())


def cpp_ident(name):
    """A name of the interface file as a C++ name: a C++ keyword, a standard macro or a
    name the generated code uses unqualified gets a trailing underscore (delete ->
    delete_); the texts keep the file's name."""
    return name + "_" if name in CPP_KEYWORDS or name in CPP_MACROS else name


def spell(target, frm, taken=(), uses=()):
    """How code inside namespace `frm` ("a::b") names namespace `target` (a list of
    parts) as a prefix: relative below the namespaces they share, from the global one
    when they share none or a nearer name would hide it: a namespace part, or one of the
    names `taken` that the file defines (its first part, or, for a prefix of nothing, one
    of the names `uses` that code spells after it)."""
    here = frm.split("::")
    k = 0
    while k < min(len(here), len(target)) and here[k] == target[k]:
        k += 1
    rest = target[k:]
    hidden = rest[0] in here[k:] or rest[0] in taken if rest else set(uses) & set(taken)
    if k == 0 or hidden:
        return "::" + "::".join(target) + "::"
    return "".join(part + "::" for part in rest)


class Names:
    """The names of one interface file's output, from its C++ namespace and its file
    name; every emitter takes them."""

    def __init__(self, ns, stem, base, include_prefix, ns_self_taken, taken=()):
        parts = ns.split("::")
        self.ns = ns                    # the C++ namespace, as "brenvoll::hbase"
        self.package = parts[-1]        # the package of the type names in error texts
        self.stem = stem                # the file's name without ".thrift"
        # How the generated code spells the runtime's namespaces: its helpers
        # ("thrift::detail::"), the protocol ("thrift::"), Error, Result and Fail ("").
        # `taken`: the C++ names the file defines in the namespace.
        self.detail = spell(RUNTIME_DETAIL, ns, taken)
        self.thrift = spell(RUNTIME_THRIFT, ns, taken)
        self.error_ns = spell(RUNTIME_ERROR, ns, taken, uses=("Error", "Result", "Fail"))
        # The names a relative spelling starts with, which a parameter must not hide.
        self.spelled = {p.split("::")[0] for p in (self.detail, self.thrift, self.error_ns)
                        if p and not p.startswith("::")}
        # How the generated files name one another in includes, as "hbase/".
        self.include = include_prefix.rstrip("/") + "/" if include_prefix else ""
        self.generated = f"Generated by tools/thrift_gen.py from {base}. Do not edit."
        self.guard = "_".join(parts + [stem]).upper() + "_"  # include guards, macros
        # How a record names its own namespace past its own members ("hbase::"): the
        # last part finds it unless a name of the file is the same.
        self.ns_self = "::" + ns + "::" if ns_self_taken else parts[-1] + "::"


def configure(parser, thrift_path, include_prefix):
    """The names of the output of the interface file: from its C++ namespace and its
    file name."""
    base = os.path.basename(thrift_path)
    stem = base[:-len(".thrift")] if base.endswith(".thrift") else base
    if not CPP_IDENT.match(stem):
        raise GenError(f"the file name {stem!r} cannot name C++ files and include guards "
                       "(letters, digits and '_', not starting with a digit)")
    for scope in ("cpp", "*"):
        if scope in parser.namespaces:
            name, line = parser.namespaces[scope]
            break
    else:
        raise GenError("no C++ namespace: the file needs a 'namespace cpp NAME' line "
                       "(as 'namespace cpp brenvoll.hbase')")
    parts = name.split(".")
    if not all(CPP_IDENT.match(p) for p in parts):
        raise GenError(f"line {line}: namespace {name!r} is not a dotted list of C++ names")
    parts = [cpp_ident(p) for p in parts]
    # A definition or a field's name that is the namespace's last part.
    types = {cpp_ident(n) for n in parser.enums} | {cpp_record_name(n) for n in parser.structs}
    defined = set(types)
    for st in parser.structs.values():
        defined |= {member_name(f.name, st.kind) for f in st.fields}
    for _, functions in parser.services:
        for fn in functions:
            defined |= {member_name(f.name, "struct") for f in fn.args + fn.throws}
    return Names("::".join(parts), stem, base, include_prefix, parts[-1] in defined, types)


# Spelled out wherever generated code means the toolkit's error: inside an exception
# record the plain name is the record's own Error() member.
ERR = "::brenvoll::Error"


def upper_first(s):
    return s[:1].upper() + s[1:]


def cpp_record_name(idl_name):
    # Names that end like the generated call records get a trailing underscore, as in
    # Thrift's own generators: TResult -> TResult_.
    if idl_name.endswith("Result") or idl_name.endswith("Args"):
        return idl_name + "_"
    return cpp_ident(idl_name)


# What a record has beside its fields, which a field's name must not take: Read -> Read_.
RECORD_MEMBERS = {"Read", "Write", "String"}
EXCEPTION_MEMBERS = RECORD_MEMBERS | {"Error", "ErrorText"}


def member_name(wire, kind):
    """The C++ name of a record's field: the file's name with its first letter upper
    case, with a trailing underscore where a macro or one of the record's own members
    has that name."""
    name = cpp_ident(upper_first(wire))
    return name + "_" if name in (EXCEPTION_MEMBERS if kind == "exception" else
                                  RECORD_MEMBERS) else name


# What a client or handler has beside its calls, which a call's name must not take.
SERVICE_MEMBERS = {"Transport", "ProtocolFactory", "InputProtocol", "OutputProtocol", "SeqId",
                   "BeforeCall", "BeforeReply", "CallArgs"}


class Kind:
    """How one kind of field is held, read, written and shown, and, for the kinds a
    call can carry, how the call passes it. Each hook takes the CField (and the name
    of its literals, L); a hook that is None means the kind cannot appear there."""

    def __init__(self, category, type_code, member, read, write, put, init=lambda f: "",
                 literal=None, null=False, constant=None, by_value=False, owner=None,
                 param=None, set_arg=None, pass_arg=None, value=None):
        self.category = category  # scalar, text, record or container
        self.type_code = type_code
        self.literal = literal    # f, number -> a C++ constant of a scalar
        self.member = member      # f -> the member's C++ type
        self.init = init          # f -> initializer of a member without presence
        self.null = null          # the member is a pointer: null when absent
        self.constant = constant  # f, name -> its _DEFAULT constant (lay()'s arguments)
        self.by_value = by_value  # the getter returns the member itself, not a reference
        self.owner = owner        # f -> the type of what Read made, which the member borrows
        self.read = read          # f, L -> body lines of readFieldN
        self.write = write        # f, L -> the call writeFieldN returns: function, arguments
        self.put = put            # f -> the text-form statement
        self.param = param        # f -> the C++ type of a call parameter
        self.set_arg = set_arg    # f -> how the send half fills the argument record
        self.pass_arg = pass_arg  # f -> what the dispatch hands the handler
        self.value = value        # f -> the C++ type of a call's result


def _held(f):
    # The value of a field that may be optional, where the writer has tested presence.
    return f"*{f.name}" if f.optional else f.name


def _scalar(kind, reader, writer, put_plain, init):
    return Kind(
        "scalar", {"bool": "T_BOOL", "enum": "T_I32"}.get(kind, "T_" + kind.upper()),
        member=lambda f: f"std::optional<{f.cpp()}>" if f.optional else f.cpp(),
        init=lambda f: init,
        literal=lambda f, v: (f"static_cast<{f.cpp()}>({v})" if kind == "enum"
                              else ("true" if v else "false") if kind == "bool" else str(v)),
        read=lambda f, L: [f"return {f.g.detail}{reader(f)}(iprot, {L}, {f.name});"],
        write=lambda f, L: (f"{f.g.detail}{writer}", ["oprot", L, _held(f)]),
        put=lambda f: (f"{f.g.detail}{'PutOptEnum' if kind == 'enum' else 'PutAddr'}(o, {f.name});"
                       if f.optional else put_plain(f)),
        param=lambda f: f.cpp(),
        set_arg=lambda f: f"args.{f.name} = {f.param_name};",
        pass_arg=lambda f: f"a.{f.name}",
        value=lambda f: f.cpp())


def _writes_named(function):
    # A writer of a field that takes the record's type name for its error texts.
    return lambda f, L: (f.g.detail + function, ["oprot", "kTypeName", L, f.name])


def _borrowed_arg(f):
    # Read has seen every required record, so its pointer is set; one that may be absent
    # reaches the handler as an empty record or list.
    return f"*a.{f.name}" if f.req == "required" else f"{f.g.detail}OrEmpty(a.{f.name})"


def _borrowed_record_read(f, L):
    return [f"read_{f.name}_ = {f.g.detail}Fresh<{f.record()}>::Make();",
            f"{f.name} = read_{f.name}_.get();",
            f"return {f.g.detail}ReadRecordInto(iprot, *read_{f.name}_);"]


def _borrowed_list_read(f, L):
    return [f"{f.g.thrift}TListHeader h;",
            f"if ({ERR} e = {f.g.detail}ReadListHeader(iprot, h); !e.ok()) return e;",
            f"read_{f.name}_ = std::make_shared<{f.elem_vector()}>();",
            f"{f.name} = read_{f.name}_.get();",
            f"return {f.g.detail}ReadRecordElements(iprot, h, *read_{f.name}_);"]


KINDS = {
    "bool": _scalar("bool", lambda f: "ReadBool", "WriteBoolField",
                    lambda f: f"{f.g.detail}PutBool(o, {f.name});", " = false"),
    "i32": _scalar("i32", lambda f: "ReadI32", "WriteI32Field",
                   lambda f: f"{f.g.detail}PutInt(o, {f.name});", " = 0"),
    "i64": _scalar("i64", lambda f: "ReadI64", "WriteI64Field",
                   lambda f: f"{f.g.detail}PutInt(o, {f.name});", " = 0"),
    "enum": _scalar("enum", lambda f: f"ReadEnum<{f.cpp()}>", "WriteEnumField",
                    lambda f: f"o += {f.g.ns_self}String({f.name});", "{}"),
    "bytes": Kind(
        "container", "T_STRING",
        member=lambda f: "std::optional<std::string>",
        read=lambda f, L: [f"return {f.g.detail}ReadBytes(iprot, {L}, {f.name});"],
        write=lambda f, L: (f"{f.g.detail}WriteBytesField", ["oprot", L, f.name]),
        put=lambda f: f"{f.g.detail}PutBytes(o, {f.name});",
        param=lambda f: "std::string_view",
        set_arg=lambda f: f"args.{f.name} = std::string({f.param_name});",
        pass_arg=lambda f: f"{f.g.detail}Bytes(a.{f.name})"),
    "text": Kind(
        "text", "T_STRING",
        member=lambda f: "std::optional<std::string>" if f.optional else "std::string",
        read=lambda f, L: [f"return {f.g.detail}ReadText(iprot, {L}, {f.name});"],
        write=lambda f, L: (f"{f.g.detail}WriteTextField", ["oprot", L, _held(f)]),
        put=lambda f: f"{f.g.detail}PutAddr(o, {f.name});" if f.optional else f"o += {f.name};",
        param=lambda f: "std::string_view",
        set_arg=lambda f: f"args.{f.name} = std::string({f.param_name});",
        pass_arg=lambda f: f"a.{f.name}"),
    # A record's own nested record; in an argument record, the caller's (borrowed).
    "record": Kind(
        "record", "T_STRUCT",
        member=lambda f: f"std::shared_ptr<{f.record()}>",
        null=True,
        constant=lambda f, c: (f"inline const std::shared_ptr<{f.record()}> {c};",),
        read=lambda f, L: [f"return {f.g.detail}ReadRecord(iprot, {f.name});"],
        write=lambda f, L: (f"{f.g.detail}WriteRecordField",
                            ["oprot", "kTypeName", L, f"{f.name}.get()"]),
        put=lambda f: f"{f.g.detail}PutRecord(o, {f.name});",
        value=lambda f: f"std::shared_ptr<{f.record()}>"),
    "borrowed_record": Kind(
        "record", "T_STRUCT",
        member=lambda f: f"const {f.record()}*",
        init=lambda f: " = nullptr",
        null=True,
        constant=lambda f, c: (f"inline constexpr const {f.record()}* {c} = ", ["nullptr"], ";"),
        by_value=True,
        owner=lambda f: f"std::shared_ptr<{f.record()}>",
        read=_borrowed_record_read,
        write=_writes_named("WriteRecordField"),
        put=lambda f: f"{f.g.detail}PutRecord(o, {f.name});",
        param=lambda f: f"const {f.record()}&",
        set_arg=lambda f: f"args.{f.name} = &{f.param_name};",
        pass_arg=lambda f: _borrowed_arg(f)),
    "record_list": Kind(
        "container", "T_LIST",
        member=lambda f: f"std::optional<{f.elem_vector()}>",
        read=lambda f, L: [f"return {f.g.detail}ReadRecordList(iprot, {f.name});"],
        write=_writes_named("WriteRecordListField"),
        put=lambda f: f"{f.g.detail}PutRecordList(o, {f.name});",
        value=lambda f: f"std::optional<RecordList<{f.elem_record()}>>"),
    "borrowed_record_list": Kind(
        "container", "T_LIST",
        member=lambda f: f"const {f.elem_vector()}*",
        init=lambda f: " = nullptr",
        by_value=True,
        owner=lambda f: f"std::shared_ptr<{f.elem_vector()}>",
        read=_borrowed_list_read,
        write=_writes_named("WriteRecordListField"),
        put=lambda f: f"{f.g.detail}PutRecordList(o, {f.name});",
        param=lambda f: f"const RecordList<{f.elem_record()}>&",
        set_arg=lambda f: f"args.{f.name} = &{f.param_name};",
        pass_arg=lambda f: _borrowed_arg(f)),
    "value_list": Kind(
        "container", "T_LIST",
        member=lambda f: f"std::optional<std::vector<{f.elem_cpp()}>>",
        read=lambda f, L: [f"return {f.g.detail}ReadValueList(iprot, {f.name});"],
        write=_writes_named("WriteValueListField"),
        put=lambda f: f"{f.g.detail}PutValueList(o, {f.name});",
        value=lambda f: f"std::optional<std::vector<{f.elem_cpp()}>>"),
    "bytes_map": Kind(
        "container", "T_MAP",
        member=lambda f: "std::optional<std::map<std::string, std::string>>",
        read=lambda f, L: [f"return {f.g.detail}ReadBytesMap(iprot, {f.name});"],
        write=_writes_named("WriteBytesMapField"),
        put=lambda f: f"{f.g.detail}PutBytesMap(o, {f.name});"),
    "record_map": Kind(
        "container", "T_MAP",
        member=lambda f: (f"std::optional<std::map<std::string, "
                          f"std::shared_ptr<{f.elem_record()}>>>"),
        read=lambda f, L: [f"return {f.g.detail}ReadRecordMap(iprot, {f.name});"],
        write=_writes_named("WriteRecordMapField"),
        put=lambda f: f"{f.g.detail}PutRecordMap(o, {f.name});"),
}

# element, a map by its key and value.
CLASSES = {
    "bool": "bool", "i32": "i32", "i64": "i64", "enum": "enum", "binary": "bytes",
    "string": "text", "struct": "record",
    ("list", "struct"): "record_list", ("list", "string"): "value_list",
    ("list", "bool"): "value_list",
    ("map", "binary", "binary"): "bytes_map", ("map", "binary", "struct"): "record_map",
}


def classify(where, t):
    if t.kind == "list":
        kind = CLASSES.get(("list", t.elem.kind))
        if kind is None:
            raise GenError(f"{where}: unsupported list element ({t.text()})")
        return kind
    if t.kind == "map":
        if t.key.kind != "binary":
            raise GenError(f"{where}: map keys must be binary ({t.text()})")
        kind = CLASSES.get(("map", "binary", t.elem.kind))
        if kind is None:
            raise GenError(f"{where}: unsupported map value ({t.text()})")
        return kind
    if t.kind not in CLASSES:
        raise GenError(f"{where}: unsupported type {t.text()}")
    return CLASSES[t.kind]


class CField:
    """One field of a C++ record, with everything the emitter needs."""

    def __init__(self, rec, f, borrowed):
        self.rec = rec
        self.g = rec.g
        self.id = f.id
        self.line = f.line
        self.wire = f.name
        self.name = member_name(f.name, rec.kind)
        self.param_name = self.wire  # a call argument's C++ name, set by CCall
        self.req = f.req
        where = f"line {f.line}: {rec.wire}.{self.wire}"
        if rec.kind == "union":
            # Every member of a union is optional, written or not.
            if f.req == "required":
                raise GenError(f"{where}: a union member cannot be required")
            if f.default is not None:
                raise GenError(f"{where}: a union member cannot have a default")
            self.req = "optional"
        self.type = f.type
        self.default = f.default
        self.kind = classify(where, f.type)
        # An argument record borrows the caller's nested records.
        if borrowed and "borrowed_" + self.kind in KINDS:
            self.kind = "borrowed_" + self.kind
        self.k = KINDS[self.kind]

    # Has a default value: readers preset it (required and plain fields too).
    @property
    def has_default(self):
        return self.default is not None

    # Held with a default value instead of presence, and written only when it differs.
    @property
    def optional_default(self):
        return self.req == "optional" and self.default is not None

    @property
    def optional(self):
        return self.req == "optional" and self.default is None

    def qualified(self, name):
        # Inside a record with a member of that name, the type is named past the member.
        return self.g.ns_self + name if name in self.rec.member_names else name

    def cpp(self):
        """The C++ type of a scalar."""
        if self.type.kind == "enum":
            return self.qualified(cpp_ident(self.type.name))
        return {"bool": "bool", "i32": "int32_t", "i64": "int64_t"}[self.type.kind]

    def elem_cpp(self):
        return "bool" if self.type.elem.kind == "bool" else "std::string"

    def elem_record(self):
        return self.qualified(cpp_record_name(self.type.elem.name))

    def elem_vector(self):
        return f"std::vector<std::shared_ptr<{self.elem_record()}>>"

    def record(self):
        return self.qualified(cpp_record_name(self.type.name))

    def member_type(self):
        return self.k.member(self)

    def initializer(self):
        # A record that the caller builds starts at zero, the default fields too.
        return "" if self.optional else self.k.init(self)

    def default_const(self):
        return f"{self.rec.name}_{self.name}_DEFAULT"

    def type_code(self):
        return self.k.type_code

    def presence(self):
        """The C++ test that the member holds a value (it has no default)."""
        return f"{self.name} != nullptr" if self.k.null else f"{self.name}.has_value()"

    def has_isset(self):
        return self.optional_default or self.k.null or self.optional

    def service_hook(self, hook, role):
        fn = getattr(self.k, hook)
        if fn is None:
            raise GenError(f"line {self.line}: {self.rec.wire}.{self.wire}: a "
                           f"{self.type.text()} is not supported as {role}")
        return fn(self)


class CRecord:
    def __init__(self, g, name, wire, fields, kind="struct", borrowed=False, is_result=False):
        self.g = g
        self.name = name
        self.wire = wire
        self.kind = kind
        self.is_result = is_result
        self.fields = [CField(self, f, borrowed) for f in fields]
        self.member_names = {f.name for f in self.fields}
        self.thrown = []  # result record: the exception fields the call declares

    def check_names(self):
        """Every C++ name in the record is one thing's: a field's, or a method the
        generator gives a field."""
        taken = {}
        for f in self.fields:
            if f.name == self.name:
                raise GenError(f"line {f.line}: {self.wire}.{f.wire}: its C++ name {f.name} "
                               "is the name of its record")
        claims = [(f.name, f, f"field {f.wire!r}") for f in self.fields]
        for f in self.fields:
            claims.append((f"Get{f.name}", f, f"the getter of field {f.wire!r}"))
            if f.has_isset():
                claims.append((f"IsSet{f.name}", f, f"the IsSet method of field {f.wire!r}"))
        if self.kind == "union" and self.fields:
            claims.append((f"CountSetFields{self.name}", self.fields[-1], "its count method"))
        for name, f, what in claims:
            if name in taken:
                raise GenError(f"line {f.line}: {self.wire}: the C++ name {name} of {what} is "
                               f"also that of {taken[name]}")
            taken[name] = what

    @property
    def type_name(self):
        return f"*{self.g.package}.{self.name}"

    @property
    def has_read_preset(self):
        return any(f.has_default for f in self.fields)


class CCall:
    """One call of the service: its names and its two records."""

    def __init__(self, service, fn, args, result, method, reserved):
        self.service = service
        self.wire = fn.name
        self.method = method
        self.args = args
        self.result = result
        self.returns = fn.ret is not None
        # A parameter is named as in the file unless that hides a name the client's
        # code uses: template -> template_, send -> send_.
        for f in args.fields:
            if f.wire in reserved or cpp_ident(f.wire) != f.wire:
                f.param_name = f.wire + "_"
        names = [f.param_name for f in args.fields]
        for f in args.fields:
            if names.count(f.param_name) > 1:
                raise GenError(f"line {f.line}: {fn.name}(): two parameters are named "
                               f"{f.param_name} in C++")

    # The parameters, their types alone and their names, as lists for lay().
    def params(self):
        return [f"{f.service_hook('param', 'a parameter')} {f.param_name}"
                for f in self.args.fields]

    def param_types(self):
        return [f.service_hook('param', 'a parameter') for f in self.args.fields]

    def names(self):
        return [f.param_name for f in self.args.fields]

    def reply(self):
        """What the operation returns: Result<value>, or the error alone."""
        if not self.returns:
            return f"{self.args.g.error_ns}Error"
        value = self.result.fields[0].service_hook("value", "a result")
        return f"{self.args.g.error_ns}Result<{value}>"

    def nodiscard(self):
        """What a declaration starts with: a Result may not be dropped (an Error is
        marked on its class)."""
        return "[[nodiscard]] " if self.returns else ""


def build_records(g, parser):
    data = []
    for kind, name in parser.order:
        if kind != "struct":
            continue
        s = parser.structs[name]
        data.append(CRecord(g, cpp_record_name(name), name, s.fields, kind=s.kind))
    if len(parser.services) > 1:
        raise GenError(f"line {parser.defined[parser.services[1][0]]}: one service per "
                       "interface file")
    calls = []
    for service, functions in parser.services:
        methods = {}
        for fn in functions:
            method = cpp_ident(upper_first(fn.name))
            methods[fn.name] = method + "_" if method in SERVICE_MEMBERS else method
        types = {cpp_ident(n) for n in parser.enums} | {cpp_record_name(n) for n in parser.structs}
        reserved = {"send", "args"} | {f"send{m}" for m in methods.values()} | g.spelled | types
        seen = {}
        for fn in functions:
            method = methods[fn.name]
            if method in types:
                raise GenError(f"line {fn.line}: {fn.name}: the call's C++ name {method} is "
                               "also the name of a type")
            if method in seen:
                raise GenError(f"line {fn.line}: {fn.name}: the call's C++ name {method} is "
                               f"also that of {seen[method]!r}")
            seen[method] = fn.name
            args = CRecord(g, f"{service}{method}Args", f"{fn.name}_args", fn.args, borrowed=True)
            results = []
            if fn.ret is not None:
                results.append(Field(0, "optional", fn.ret, "success", None, fn.line))
            for t in fn.throws:
                if t.type.kind != "struct" or parser.structs[t.type.name].kind != "exception":
                    raise GenError(f"line {t.line}: {fn.name}: throws field {t.name!r} is not "
                                   "of an exception type")
            for t in fn.throws:
                results.append(Field(t.id, "optional", t.type, t.name, None, t.line))
            result = CRecord(g, f"{service}{method}Result", f"{fn.name}_result", results,
                             is_result=True)
            result.thrown = [f for f in result.fields if f.wire in {t.name for t in fn.throws}]
            calls.append(CCall(service, fn, args, result, method, reserved))
    # Every type has a C++ name of its own, which no function or class the generator
    # makes takes.
    made = {"String": "the text-form function", "MarshalText": "an enum's text function",
            "UnmarshalText": "an enum's text function", "RecordList": "the record-list type"}
    for name in parser.enums:
        made[f"{cpp_ident(name)}FromString"] = f"the parse function of enum {name}"
    for service, _ in parser.services:
        for suffix in ("Client", "If", "IfDefault"):
            made[service + suffix] = f"a class of service {service}"
        made[f"Dispatch{service}"] = f"the dispatch of service {service}"
        made[f"New{service}ClientFactory"] = f"the client factory of service {service}"
    for c in calls:
        made[c.args.name] = f"the argument record of call {c.wire}"
        made[c.result.name] = f"the result record of call {c.wire}"
    for rec in data + [r for c in calls for r in (c.args, c.result)]:
        rec.check_names()
    for kind, name in parser.order:
        cpp = cpp_ident(name) if kind == "enum" else cpp_record_name(name)
        if cpp in made:
            raise GenError(f"line {parser.defined[name]}: {name}: its C++ name {cpp} is also "
                           f"that of {made[cpp]}")
        made[cpp] = f"{kind} {name}"
    return data, calls


# ---- emitting --------------------------------------------------------------------

# The generated code keeps within the tree's column limit wherever a line can break.
WIDTH = 100


def lay(indent, head, items=(), tail="", sep=", "):
    """The lines of `head`, the items joined by `sep`, then `tail`, starting at `indent`:
    one line if it fits in WIDTH columns, else filled: each line takes as many items as
    fit, a line breaks after a separator (or after the head) and the lines after the
    first are 4 columns deeper. An item too long for a line of its own stays long."""
    items = list(items)
    whole = indent + head + sep.join(items) + tail
    if len(whole) <= WIDTH or not items:
        return [whole]
    mark = sep.rstrip()
    joiner = sep[len(mark):]
    pieces = [item + mark for item in items[:-1]] + [items[-1] + tail]
    more = indent + "    "
    lines, line, bare = [], indent + head, True  # bare: no item on the line yet
    for piece in pieces:
        wider = line + piece if bare else line + joiner + piece
        # Without a head, breaking before the first item would leave a blank line.
        if len(wider) <= WIDTH or (not head and bare):
            line, bare = wider, False
            continue
        lines.append(line.rstrip())
        line, bare = more + piece, False
    return lines + [line]


def braced(indent, decl, statements, tail=""):
    """A function or lambda with the body `statements` (lines, or lay() arguments past
    the indent): on one line if it fits, else the body on lines of its own. `decl` is
    its words (as the return type, then the name and parameters), laid out by lay();
    `tail` follows the closing brace (as the end of the call a lambda is passed to)."""
    body = [lay(indent + "  ", *s) if isinstance(s, tuple) else [indent + "  " + s]
            for s in statements]
    if len(body) == sum(map(len, body)):
        whole = (indent + " ".join(decl) + " { " + " ".join(b[0].strip() for b in body) +
                 " }" + tail)
        if len(whole) <= WIDTH:
            return [whole]
    lines = lay(indent, "", decl, " {", sep=" ")
    return lines + [line for b in body for line in b] + [indent + "}" + tail]


def check(indent, function, args):
    """The statement that returns the error of the call, if any: broken after its `;`,
    and inside the call's arguments when that is not enough."""
    call = f"{function}(" + ", ".join(args) + ")"
    lines = lay(indent, "if (", [f"{ERR} e = {call}", "!e.ok()"], ") return e;", sep="; ")
    if max(map(len, lines)) <= WIDTH:
        return lines
    return lay(indent, f"if ({ERR} e = {function}(", args, "); !e.ok()) return e;")


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_enum_decl(g, wire, members):
    name = cpp_ident(wire)
    out = [f"enum class {name} : int64_t {{"]
    for m, v in members:
        out.append(f"  {cpp_ident(m)} = {v},")
    out.append("};")
    out.append(f"std::string String({name} v);")
    out += lay("", f"[[nodiscard]] {g.error_ns}Result<{name}> {name}FromString(",
               ["std::string_view s"], ");")
    out += lay("", f"[[nodiscard]] {g.error_ns}Result<std::string> MarshalText(", [f"{name} v"],
               ");")
    out.append(f"{g.error_ns}Error UnmarshalText({name}& v, std::string_view text);")
    out.append("")
    return out


def emit_enum_impl(g, wire, members):
    name = cpp_ident(wire)
    out = [f"std::string String({name} v) {{", "  switch (static_cast<int64_t>(v)) {"]
    named = set()
    for m, v in members:
        # Of two members with one value, the text form names the first.
        if v not in named:
            out.append(f"    case {v}: return {cstr(m)};")
            named.add(v)
    out += ["    default: return \"<UNSET>\";", "  }", "}", ""]
    out.append(f"{g.error_ns}Result<{name}> {name}FromString(std::string_view s) {{")
    for m, v in members:
        out.append(f"  if (s == {cstr(m)}) return {name}::{cpp_ident(m)};")
    text = cstr(f"not a valid {wire} string")
    out.append(f"  return {g.error_ns}Fail({g.error_ns}Error::Plain({text}));")
    out += ["}", ""]
    out.append(f"{g.error_ns}Result<std::string> MarshalText({name} v) {{ return String(v); }}")
    out.append("")
    out.append(f"{g.error_ns}Error UnmarshalText({name}& v, std::string_view text) {{")
    out.append(f"  {g.error_ns}Result<{name}> r = {name}FromString(text);")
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
        cat = f.k.category
        if f.has_default:
            out += lay("", f"inline constexpr {f.cpp()} {c} = ", [f.k.literal(f, f.default)], ";")
        elif cat == "scalar" and f.optional:
            out += lay("", f"inline constexpr {f.cpp()} {c} = ", [f.k.literal(f, 0)], ";")
        elif cat == "text" and f.optional:
            out.append(f"inline const std::string {c};")
        elif f.k.constant:
            out += lay("", *f.k.constant(f, c))
    return out


def emit_getter(f):
    n = f.name
    cat = f.k.category
    if cat == "scalar":
        if f.optional:
            return braced("  ", [f.cpp(), f"Get{n}() const"],
                          [f"return {n} ? *{n} : {f.default_const()};"])
        return braced("  ", [f.cpp(), f"Get{n}() const"], [f"return {n};"])
    if cat == "text" and f.optional:
        return braced("  ", ["const std::string&", f"Get{n}() const"],
                      [f"return {n} ? *{n} : {f.default_const()};"])
    if f.k.by_value:
        return braced("  ", [f.member_type(), f"Get{n}() const"], [f"return {n};"])
    return braced("  ", [f"const {f.member_type()}&", f"Get{n}() const"], [f"return {n};"])


def emit_isset(f):
    n = f.name
    if f.optional_default:
        return braced("  ", ["bool", f"IsSet{n}() const"], [f"return {n} != {f.default_const()};"])
    if f.k.null or f.optional:
        return braced("  ", ["bool", f"IsSet{n}() const"], [f"return {f.presence()};"])
    return []


def emit_record_decl(g, rec):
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
        out += emit_getter(f)
    for f in rec.fields:
        out += emit_isset(f)
    if rec.kind == "union":
        count = [f"({f.presence()})" for f in rec.fields]
        out += braced("  ", ["int", f"CountSetFields{rec.name}() const"],
                      [("return ", count, ";", " + ")])
    out.append("")
    out.append(f"  {ERR} Read({g.thrift}TProtocol& iprot);")
    out.append(f"  {ERR} Write({g.thrift}TProtocol& oprot) const;")
    out.append("  std::string String() const;")
    if rec.kind == "exception":
        out.append("  // The error text of the record is its text form.")
        out.append("  std::string Error() const { return String(); }")
        out.append("  std::string ErrorText() const override { return String(); }")
    for f in rec.fields:
        out.append(f"  {ERR} readField{f.id}({g.thrift}TProtocol& iprot);")
    for f in rec.fields:
        out.append(f"  {ERR} writeField{f.id}({g.thrift}TProtocol& oprot) const;")
    owners = [f for f in rec.fields if f.k.owner]
    if owners:
        out.append("")
        out.append(" private:")
        out.append("  // What Read made; the public pointer then points into it.")
        for f in owners:
            out.append(f"  {f.k.owner(f)} read_{f.name}_;")
    out.append("};")
    out.append("")
    return out


def emit_fresh(g, rec, name):
    ns = spell(g.ns.split("::"), "::".join(RUNTIME_DETAIL))
    sets = [(f"r.{f.name} = ", [f"{ns}{f.default_const()}"], ";")
            for f in rec.fields if f.has_default]
    return [
        "template <>",
        f"struct Fresh<{name}> {{",
        *braced("  ", ["static void", f"Preset({name}& r)"], sets),
        f"  static std::shared_ptr<{name}> Make() {{",
        f"    auto r = std::make_shared_for_overwrite<{name}>();",
        "    Preset(*r);",
        "    return r;",
        "  }",
        "};",
    ]


def lit_name(rec, f):
    return f"k{rec.name}_{f.id if f.id >= 0 else 'm' + str(-f.id)}"


def emit_lits(g, rec):
    # The error texts of a field are made from these when a failure happens.
    out = []
    for f in rec.fields:
        out += lay("", f"constexpr {g.detail}FieldLit {lit_name(rec, f)}{{",
                   [cstr(f.wire), str(f.id), g.thrift + f.type_code(), f"{rec.name}::kTypeName"],
                   "};")
    return out


def emit_read_field(g, rec, f):
    out = lay("", f"{ERR} {rec.name}::readField{f.id}(", [f"{g.thrift}TProtocol& iprot"], ") {")
    out += ["  " + b for b in f.k.read(f, lit_name(rec, f))]
    out += ["}", ""]
    return out


def emit_write_field(g, rec, f):
    n = f.name
    guard = None
    if f.optional_default:
        guard = f"if ({n} == {f.default_const()}) return {{}};"
    elif f.optional:
        guard = f"if (!{n}) return {{}};"
    elif f.k.null and rec.is_result:
        guard = f"if (!{n}) return {{}};"
    out = lay("", f"{ERR} {rec.name}::writeField{f.id}(", [f"{g.thrift}TProtocol& oprot"],
              ") const {")
    if guard:
        out.append("  " + guard)
    function, args = f.k.write(f, lit_name(rec, f))
    out += lay("  ", f"return {function}(", args, ");")
    out += ["}", ""]
    return out


def emit_read(g, rec):
    required = [f for f in rec.fields if f.req == "required"]
    out = lay("", f"{ERR} {rec.name}::Read(", [f"{g.thrift}TProtocol& iprot"], ") {")
    out += check("  ", f"{g.detail}ReadStructBegin", ["iprot", "kTypeName"])
    for f in required:
        out.append(f"  bool seen_{f.name} = false;")
    out.append("  for (;;) {")
    out.append(f"    {g.detail}FieldHeader h;")
    out += check("    ", f"{g.detail}ReadFieldHeader", ["iprot", "kTypeName", "h"])
    out.append(f"    if (h.type == {g.thrift}T_STOP) break;")
    out.append("    switch (h.id) {")
    for f in rec.fields:
        out.append(f"      case {f.id}:")
        out += check("        ", f"readField{f.id}", ["iprot"])
        if f.req == "required":
            out.append(f"        seen_{f.name} = true;")
        out.append("        break;")
    out.append("      default:")
    out += check("        ", "iprot.Skip", ["h.type"])
    out.append("    }")
    out += check("    ", f"{g.detail}ReadFieldEnd", ["iprot"])
    out.append("  }")
    out += check("  ", f"{g.detail}ReadStructEnd", ["iprot", "kTypeName"])
    for f in required:
        text = cstr(f"Required field {f.name} is not set")
        out += lay("  ", f"if (!seen_{f.name}) return {g.detail}RequiredMissing(", [text], ");")
    out.append("  return {};")
    out += ["}", ""]
    return out


def emit_write(g, rec):
    out = lay("", f"{ERR} {rec.name}::Write(", [f"{g.thrift}TProtocol& oprot"], ") const {")
    if rec.kind == "union":
        text = cstr(rec.type_name + " write union: exactly one field must be set (")
        out.append(f"  if (int n = CountSetFields{rec.name}(); n != 1) {{")
        out += lay("    ", f"return {ERR}::Plain(", [text, "std::to_string(n)", cstr(" set).")],
                   ");", sep=" + ")
        out.append("  }")
    out += check("  ", f"{g.detail}WriteStructBegin", ["oprot", "kTypeName", "kStructName"])
    for f in rec.fields:
        out += check("  ", f"writeField{f.id}", ["oprot"])
    out.append(f"  return {g.detail}WriteStructTail(oprot);")
    out += ["}", ""]
    return out


def emit_string(g, rec):
    out = [f"std::string {rec.name}::String() const {{"]
    out.append(f"  std::string o = {cstr(rec.name + '({')};")
    for i, f in enumerate(rec.fields):
        out.append(f"  o += {cstr(('' if i == 0 else ' ') + f.name + ':')};")
        out.append(f"  {f.k.put(f)}")
    out.append("  o += \"})\";")
    out.append("  return o;")
    out += ["}", ""]
    return out


def emit_impl(g, rec):
    out = []
    out += emit_read(g, rec)
    for f in rec.fields:
        out += emit_read_field(g, rec, f)
    out += emit_write(g, rec)
    for f in rec.fields:
        out += emit_write_field(g, rec, f)
    out += emit_string(g, rec)
    return out


def null_string(g):
    """The text form of a record reference, "<nil>" when null: the runtime's, which the
    headers of several interface files in one namespace can all name."""
    runtime = "::".join(RUNTIME_THRIFT)
    if g.ns == runtime:
        return []
    return ["// The text form of a record reference: \"<nil>\" when null.",
            f"using {g.thrift or '::' + runtime + '::'}String;", ""]

STD_INCLUDES = ["<cstdint>", "<map>", "<memory>", "<optional>", "<string>", "<string_view>",
                "<vector>"]


def emit_fresh_block(g, presets):
    """The read presets, in the runtime's detail namespace where Fresh lives: the end
    of the header's namespace, or a namespace inside it."""
    detail = "::".join(RUNTIME_DETAIL)
    body = ["// Readers make these records with their default fields set."]
    for rec in presets:
        body += emit_fresh(g, rec, spell(g.ns.split("::"), detail) + rec.name)
    if detail.startswith(g.ns + "::"):
        inner = detail[len(g.ns) + 2:]
        return [f"namespace {inner} {{", ""] + body + ["", f"}}  // namespace {inner}", "",
                                                       f"}}  // namespace {g.ns}"]
    return ([f"}}  // namespace {g.ns}", "", f"namespace {detail} {{", ""] + body +
            ["", f"}}  // namespace {detail}"])


def emit_header(g, guard, comment, includes, records, enums=None):
    out = []
    out += ["// " + line if line else "//" for line in comment]
    out += [f"#ifndef {guard}", f"#define {guard}", ""]
    out += [f"#include {i}" for i in STD_INCLUDES] + [""]
    if any(r.has_read_preset for r in records):
        includes = list(includes) + ["thrift/fresh.h"]
    out += [f"#include \"{i}\"" for i in sorted(includes)]
    out += ["", f"namespace {g.ns} {{", ""]
    if enums:
        for name, members in enums:
            out += emit_enum_decl(g, name, members)
    for rec in records:
        out.append(f"struct {rec.name};")
    out.append("")
    for rec in records:
        out += emit_constants(rec)
    out.append("")
    for rec in records:
        out += emit_record_decl(g, rec)
    if enums is not None:
        out += null_string(g)
    presets = [r for r in records if r.has_read_preset]
    out += emit_fresh_block(g, presets) if presets else [f"}}  // namespace {g.ns}"]
    out += ["", f"#endif  // {guard}", ""]
    return "\n".join(out)


def emit_source(g, header, records, enums=()):
    out = [f"// {g.generated}",
           f"#include \"{g.include}{header}\"", "",
           "#include \"thrift/codec.h\"", "", f"namespace {g.ns} {{", "",
           "namespace {", ""]
    for rec in records:
        out += emit_lits(g, rec)
    out += ["", "}  // namespace", ""]
    for name, members in enums:
        out += emit_enum_impl(g, name, members)
    for rec in records:
        out += emit_impl(g, rec)
    out += [f"}}  // namespace {g.ns}", ""]
    return "\n".join(out)


def types_comment(g, data):
    defaults = [f.name for r in data for f in r.fields if f.has_default]
    text = ("The enumerations and records of " + g.stem + ".thrift. A record is a plain value "
            "without a lock: several threads may read one record at once, Read and changes "
            "need it alone. Presence: optional scalars and texts are std::optional, byte "
            "strings, lists and maps are std::optional (null and empty differ), nested records "
            "std::shared_ptr (null = absent).")
    if defaults:
        text += (" A record built here starts at zero, also its default fields (" +
                 ", ".join(defaults) + "); readers preset those to their defaults before "
                 "reading into a fresh record.")
    return [g.generated] + wrap(text)


def wrap(text, width=84):
    lines, line = [], ""
    for word in text.split(" "):
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return lines + [line]


SERVICE_TYPES_COMMENT = [
    "{G}",
    "The argument and result record of every {S} call.",
    "Argument records borrow: a nested-record field is `const T*` and a list of records",
    "`const std::vector<std::shared_ptr<T>>*` pointing at the caller's data, which must",
    "outlive the record's use; a send makes no copy. When an argument record is read",
    "(the serving side), it owns what it read and the pointers point into that.",
    "Byte strings are held as std::optional<std::string>. Result records own their fields.",
]


def emit_record_list(g, data, call_records):
    """X-macro lists of every record, for code that runs over all of them (tests,
    fuzz targets)."""
    guard = f"{g.guard}RECORD_LIST_H_"
    example = " ".join(f"X({r.name})" for r in data[:2])
    out = [f"// {g.generated}",
           f"// Every record type, as X-macro lists: {example} ...",
           f"#ifndef {guard}", f"#define {guard}", ""]
    # Named after the file as well as the namespace, as the guards are: two files in one
    # namespace keep their own lists.
    for macro, recs in ((f"{g.guard}DATA_RECORDS", data),
                        (f"{g.guard}CALL_RECORDS", call_records)):
        out.append(f"#define {macro}(X) \\")
        out += [f"  X({r.name}) \\" for r in recs]
        out.append("")
        out.append("")
    out += [f"#endif  // {guard}", ""]
    return "\n".join(out)


# ---- the service -----------------------------------------------------------------

SERVICE_COMMENT = [
    "{G}",
    "The calls of {S} on both sides. {S}Client writes each call and reads",
    "the reply that answers it; a client serves one caller at a time and never opens or",
    "closes its transport. {S}If is the serving side's handler, one method per call,",
    "and Dispatch{S} serves one call with it; the dispatch keeps no state of its",
    "own, so it is as safe from several threads as the handler it is given.",
    "{S}IfDefault answers every call with an application exception, for",
    "handlers that serve only some of the calls.",
]


def thrown_args(result):
    """The exception fields a call declares, as template arguments: [&R::Io, ...]."""
    return [f"&{result.name}::{f.name}" for f in result.thrown]


def emit_client_decl(g, service, calls):
    out = [f"class {service}Client {{", " public:",
           f"  std::shared_ptr<{g.thrift}TTransport> Transport;",
           f"  std::shared_ptr<{g.thrift}TProtocolFactory> ProtocolFactory;",
           f"  std::unique_ptr<{g.thrift}TProtocol> InputProtocol;",
           f"  std::unique_ptr<{g.thrift}TProtocol> OutputProtocol;",
           "  // Sequence number of the last call sent; 0 in a new client.",
           "  int32_t SeqId = 0;", "",
           "  // Byte strings go out as given; records and lists are written from the caller's",
           "  // objects, without copies.",
           ]
    for c in calls:
        out += lay("  ", f"{c.nodiscard()}{c.reply()} {c.method}(", c.params(), ");")
    out += ["", "  // The two halves of each operation: the receive half reads the reply to the",
            "  // call that the send half wrote, and only after it succeeded."]
    for c in calls:
        out += lay("  ", f"{g.error_ns}Error send{c.method}(", c.params(), ");")
        out.append(f"  {c.nodiscard()}{c.reply()} recv{c.method}();")
    out += ["", " private:",
            "  template <typename Args>",
            f"  {g.error_ns}Error send(std::string_view name, const Args& args);",
            "  // Thrown: the result record's exception fields that the call declares.",
            "  template <typename ResultRecord, auto... Thrown>",
            "  auto recv(std::string_view name);",
            "};", "",
            "// A client over `t` (not opened here) whose input and then output protocol come",
            "// from `f`; SeqId starts at 0."]
    out += lay("", f"std::unique_ptr<{service}Client> New{service}ClientFactory(",
               client_factory_params(g), ");")
    return out + [""]


def client_factory_params(g):
    return [f"std::shared_ptr<{g.thrift}TTransport> t",
            f"std::shared_ptr<{g.thrift}TProtocolFactory> f"]


def dispatch_params(g, service):
    return [f"{service}If& handler", f"const {g.thrift}TMessageHeader& call",
            f"{g.thrift}TProtocol& in", f"{g.thrift}TProtocol& out"]


def emit_handler_decl(g, service, calls):
    out = [f"class {service}If {{", " public:",
           f"  virtual ~{service}If() = default;", "",
           "  // One method per call, with the client's parameters and results. A failure is",
           "  // answered so that the client reads it back: an error that carries a service",
           "  // exception record the call declares goes into the result record, an",
           "  // application exception becomes an EXCEPTION reply of its type and text, and",
           "  // any other error an INTERNAL_ERROR with its text."]
    for c in calls:
        out += lay("  ", f"{c.nodiscard()}virtual {c.reply()} {c.method}(", c.params(), ") = 0;")
    out += ["", "  // The arguments of any one call, as the dispatch read them."]
    out += lay("  ", "using CallArgs = std::variant<", [f"const {c.args.name}*" for c in calls],
               ">;")
    out += ["",
            "  // Around every call whose arguments were read whole; by default they do nothing.",
            "  // An error from BeforeCall is answered in place of the method's outcome, and the",
            "  // method does not run. BeforeReply may change the name and sequence number that",
            "  // the reply carries (the call's own) and the outcome that is answered."]
    out += lay("  ", f"virtual {g.error_ns}Error BeforeCall(",
               [f"const {g.thrift}TMessageHeader& /*call*/", "const CallArgs& /*args*/"], ") {")
    out += [f"    return {g.error_ns}Error();", "  }"]
    out += lay("  ", "virtual void BeforeReply(",
               ["std::string& /*name*/", "int32_t& /*seqid*/", f"{g.error_ns}Error& /*outcome*/"],
               ") {}")
    out += ["};", "",
            "// Answers every call with the application exception UNKNOWN_METHOD, \"not",
            "// implemented\": a handler derives from it and overrides the calls it serves.",
            f"class {service}IfDefault : public {service}If {{", " public:"]
    for c in calls:
        out += lay("  ", f"{c.nodiscard()}{c.reply()} {c.method}(", c.param_types(), ") override;")
    out += ["};", "",
            "// Serves one call whose header `call` was read from `in`: reads its arguments and",
            "// the message end, runs the handler's method and writes the reply to `out`, then",
            "// flushes. Arguments that cannot be read are answered with nothing (the connection",
            "// is then out of step). A method nobody serves is skipped and answered with an",
            "// EXCEPTION of type UNKNOWN_METHOD, \"Invalid method name: '<name>'\". Returns the",
            "// first error of reading or writing; the handler's failures are replies."]
    out += lay("", f"{g.error_ns}Error Dispatch{service}(", dispatch_params(g, service), ");")
    return out + [""]


def emit_service_header(g, service, calls):
    guard = f"{g.guard}SERVICE_H_"
    out = ["// " + line.format(S=service, G=g.generated) for line in SERVICE_COMMENT]
    out += [f"#ifndef {guard}", f"#define {guard}", ""]
    out += [f"#include {i}" for i in sorted(STD_INCLUDES + ["<variant>"])] + [""]
    out += [f"#include \"{i}\"" for i in (f"{g.include}{g.stem}_service_types.h",
                                          f"{g.include}{g.stem}_types.h",
                                          "thrift/protocol.h", "utils/error.h")]
    out += ["", f"namespace {g.ns} {{", ""]
    out += ["template <typename T>", "using RecordList = std::vector<std::shared_ptr<T>>;", ""]
    if service:
        out += emit_client_decl(g, service, calls)
        out += emit_handler_decl(g, service, calls)
    out += [f"}}  // namespace {g.ns}", "", f"#endif  // {guard}", ""]
    return "\n".join(out)


def emit_client_impl(g, service, calls):
    cl = f"{service}Client"
    out = [f"// {g.generated}", f"#include \"{g.include}{g.stem}_service.h\"", "",
           "#include <utility>", "", "#include \"thrift/service.h\"", "",
           f"namespace {g.ns} {{", ""]
    out += lay("", f"std::unique_ptr<{cl}> New{service}ClientFactory(", client_factory_params(g),
               ") {")
    out += [f"  return {g.detail}NewClient<{cl}>(std::move(t), std::move(f));", "}", "",
           "template <typename Args>",
           f"{g.error_ns}Error {cl}::send(std::string_view name, const Args& args) {{",
           f"  return {g.detail}SendCall(*OutputProtocol, SeqId, name, args);", "}", "",
           "template <typename ResultRecord, auto... Thrown>",
           f"auto {cl}::recv(std::string_view name) {{",
           f"  return {g.detail}RecvCall<ResultRecord, Thrown...>(*InputProtocol, SeqId, name);",
           "}",
           ""]
    for c in calls:
        wire = cstr(c.wire)
        sent = f"send{c.method}(" + ", ".join(c.names()) + ")"
        out += lay("", f"{c.reply()} {cl}::{c.method}(", c.params(), ") {")
        out += lay("  ", f"return {g.detail}Call(", ["*this", sent, f"&{cl}::recv{c.method}"], ");")
        out += ["}", ""]
        out += lay("", f"{g.error_ns}Error {cl}::send{c.method}(", c.params(), ") {")
        out.append(f"  {c.args.name} args;")
        out += [f"  {f.service_hook('set_arg', 'a parameter')}" for f in c.args.fields]
        out += [f"  return send({wire}, args);", "}", ""]
        out += braced("", [c.reply(), f"{cl}::recv{c.method}()"],
                      [("return recv<", [c.result.name] + thrown_args(c.result), f">({wire});")])
        out.append("")
    out += [f"}}  // namespace {g.ns}", ""]
    return "\n".join(out)


def emit_dispatch_impl(g, service, calls):
    out = [f"// {g.generated}", f"#include \"{g.include}{g.stem}_service.h\"", "",
           "#include \"thrift/service.h\"", "",
           f"namespace {g.ns} {{", ""]
    out += lay("", f"{g.error_ns}Error Dispatch{service}(", dispatch_params(g, service), ") {")
    out.append("  const std::string& m = call.name;")
    for c in calls:
        passed = [f.service_hook("pass_arg", "a parameter") for f in c.args.fields]
        records = [c.args.name, c.result.name] + thrown_args(c.result)
        serve = braced("        ", [f"[&](const {c.args.name}& a)"],
                       [(f"return handler.{c.method}(", passed, ");")], ");")
        out.append(f"  if (m == {cstr(c.wire)}) {{")
        out += lay("    ", f"return {g.detail}ServeCall<", records, ">(")
        out += ["        handler, call, in, out,"] + serve + ["  }"]
    out += [f"  return {g.detail}AnswerUnknownMethod(call, in, out);", "}", ""]
    for c in calls:
        failed = f"{g.detail}NotImplemented()"
        answer = failed if not c.returns else f"{g.error_ns}Fail({failed})"
        out += lay("", f"{c.reply()} {service}IfDefault::{c.method}(", c.param_types(), ") {")
        out += [f"  return {answer};", "}", ""]
    out += [f"}}  // namespace {g.ns}", ""]
    return "\n".join(out)


# ---- formatting and output -------------------------------------------------------

def format_cpp(text, name, clang_format, style_file):
    """The text as clang-format makes it with the repository's style file."""
    try:
        done = subprocess.run(
            [clang_format, f"--style=file:{style_file}", f"--assume-filename={name}"],
            input=text, capture_output=True, text=True, check=False)
    except OSError as e:
        raise GenError(f"cannot run {clang_format}: {e.strerror}")
    if done.returncode != 0:
        detail = done.stderr.strip().splitlines()
        raise GenError(f"{clang_format} failed on {name}" +
                       (f": {detail[0]}" if detail else f" (status {done.returncode})"))
    return done.stdout


def generate(thrift_path, out_dir, include_prefix="", clang_format=None, style_file=None):
    with open(thrift_path, encoding="utf-8") as fh:
        try:
            text = fh.read()
        except UnicodeDecodeError as e:
            raise GenError(f"not UTF-8 text (byte {e.start})")
    parser = Parser(tokenize(text)).parse()
    g = configure(parser, thrift_path, include_prefix)
    data, calls = build_records(g, parser)
    enums = [(name, parser.enums[name]) for kind, name in parser.order if kind == "enum"]
    call_records = []
    for c in calls:
        call_records += [c.args, c.result]
    service = parser.services[0][0] if parser.services else None
    types_h, service_types_h = f"{g.stem}_types.h", f"{g.stem}_service_types.h"
    service_types_comment = [line.format(S=service or "", G=g.generated)
                             for line in SERVICE_TYPES_COMMENT]
    files = {
        types_h: emit_header(g, f"{g.guard}TYPES_H_", types_comment(g, data),
                             ["thrift/protocol.h", "thrift/record_text.h", "utils/error.h"],
                             data, enums),
        f"{g.stem}_types.cpp": emit_source(g, types_h, data, enums),
        service_types_h: emit_header(g, f"{g.guard}SERVICE_TYPES_H_", service_types_comment,
                                     [g.include + types_h], call_records),
        f"{g.stem}_service_types.cpp": emit_source(g, service_types_h, call_records),
        f"{g.stem}_record_list.h": emit_record_list(g, data, call_records),
        f"{g.stem}_service.h": emit_service_header(g, service, calls),
        f"{g.stem}_service_client.cpp": emit_client_impl(g, service, calls) if service else "",
        f"{g.stem}_service_dispatch.cpp": emit_dispatch_impl(g, service, calls) if service else "",
    }
    if clang_format:
        files = {name: format_cpp(text, name, clang_format, style_file)
                 for name, text in files.items()}
    # Everything is made before the first file is written: a failure leaves none.
    os.makedirs(out_dir, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)


def main():
    # The help ends with what the generator takes and refuses, the docstring's last part.
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 epilog=__doc__.strip().split("\n\n")[-1],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="directory for the generated files")
    ap.add_argument("--include-prefix", default="",
                    help="the folder the generated files include one another from")
    ap.add_argument("--clang-format", help="format the generated code with this program")
    ap.add_argument("--style-file", help="the .clang-format file to format with")
    ap.add_argument("thrift", help="the interface file")
    a = ap.parse_args()
    if a.clang_format and not a.style_file:
        ap.error("--clang-format needs --style-file")
    try:
        generate(a.thrift, a.out, a.include_prefix, a.clang_format, a.style_file)
    except (GenError, OSError) as e:
        print(f"thrift_gen: {a.thrift}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
