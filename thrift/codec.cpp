/*
 * Builds the error texts and the out-of-line helpers that generated records call to write, read
 * and print their fields. Each failure is wrapped in a prefix naming the record type and field,
 * and the prefix is assembled only when the call has failed. The field writers go through
 * OnProtocol and WriteField, so field begin, value and field end are written in that order. A
 * failed value write gets the "field write error" prefix through ValueWritten. The printers append
 * to a string that the caller owns.
 */
#include "thrift/codec.h"

#include "thrift/exceptions.h"

namespace brenvoll::thrift::detail {

// The prefix is "<type_name><what>"; for example, "Foo" and " read error: " give "Foo read error:
// ".
Error Wrapped(const Error& e, std::string_view type_name, std::string_view what) {
  if (e.ok()) return e;  // no text is made for a success
  std::string prefix;
  // Reserving the exact length lets the two appends run without a reallocation.
  prefix.reserve(type_name.size() + what.size());
  prefix.append(type_name).append(what);
  return e.Wrap(prefix);
}

namespace {

// "<holder><what><id>:<wire>: "
Error FieldWrapped(const Error& e, const FieldLit& f, std::string_view what) {
  std::string prefix(f.holder);
  // For example, holder "Rec", id 3 and wire "name" give "Rec write field begin error 3:name: ".
  prefix.append(what).append(std::to_string(f.id)).append(":").append(f.wire).append(": ");
  return e.Wrap(prefix);
}

// A success passes through unchanged, and only a failure gets the field's value prefix.
Error ValueWritten(Error e, const FieldLit& f) {
  if (!e.ok()) [[unlikely]]
    return FieldValueFailed(e, f);
  return e;
}

}  // namespace

Error FieldBeginFailed(const Error& e, const FieldLit& f) {
  return FieldWrapped(e, f, " write field begin error ");
}

Error FieldValueFailed(const Error& e, const FieldLit& f) {
  std::string prefix(f.holder);
  // For example, holder "Rec", wire "name" and id 3 give "Rec.name (3) field write error: ".
  prefix.append(".").append(f.wire).append(" (").append(std::to_string(f.id));
  prefix.append(") field write error: ");
  return e.Wrap(prefix);
}

Error FieldEndFailed(const Error& e, const FieldLit& f) {
  return FieldWrapped(e, f, " write field end error ");
}

Error FieldReadFailed(const Error& e, const FieldLit& f) {
  // Only the id goes into this text; the holder and the wire name are not used.
  return e.Wrap("error reading field " + std::to_string(f.id) + ": ");
}

// This makes a new plain error rather than wrapping one. The text is the value-failure prefix
// followed by `what`, for example "Rec.kids (4) field write error: record is null".
Error NullRecord(std::string_view holder, const FieldLit& f, std::string_view what) {
  std::string text(holder);
  text.append(".").append(f.wire).append(" (").append(std::to_string(f.id));
  text.append(") field write error: ").append(what);
  return Error::Plain(std::move(text));
}

Error WriteBytesField(TProtocol& p, const FieldLit& f, const std::optional<std::string>& v) {
  return OnProtocol(p, [&](auto& q) {
    return WriteField(q, f, [&] {
      // An absent optional is written as an empty binary, so the field is still emitted, with
      // length zero.
      return ValueWritten(q.WriteBinary(v ? std::string_view(*v) : std::string_view()), f);
    });
  });
}

Error WriteTextField(TProtocol& p, const FieldLit& f, std::string_view v) {
  return OnProtocol(p, [&](auto& q) {
    return WriteField(q, f, [&] { return ValueWritten(q.WriteString(v), f); });
  });
}

Error WriteBoolField(TProtocol& p, const FieldLit& f, bool v) {
  return OnProtocol(p, [&](auto& q) {
    return WriteField(q, f, [&] { return ValueWritten(q.WriteBool(v), f); });
  });
}

Error WriteI32Field(TProtocol& p, const FieldLit& f, int32_t v) {
  return OnProtocol(
      p, [&](auto& q) { return WriteField(q, f, [&] { return ValueWritten(q.WriteI32(v), f); }); });
}

Error WriteI64Field(TProtocol& p, const FieldLit& f, int64_t v) {
  return OnProtocol(
      p, [&](auto& q) { return WriteField(q, f, [&] { return ValueWritten(q.WriteI64(v), f); }); });
}

Error WriteBytesMapField(TProtocol& p, std::string_view holder, const FieldLit& f,
                         const std::optional<std::map<std::string, std::string>>& v) {
  return WriteMapField(p, holder, f, v, thrift::T_STRING, [&](auto& q, const std::string& value) {
    // Value failures carry the same text as key failures in WriteMapField.
    return Wrapped(q.WriteBinary(value), holder, ". (0) field write error: ");
  });
}

Error WriteStructBegin(TProtocol& p, std::string_view type_name, std::string_view struct_name) {
  return OnProtocol(p, [&](auto& q) -> Error {
    if (Error e = q.WriteStructBegin(struct_name); !e.ok()) {
      return Wrapped(e, type_name, " write struct begin error: ");
    }
    return {};
  });
}

Error WriteStructTail(TProtocol& p) {
  return OnProtocol(p, [](auto& q) -> Error {
    // The stop byte has to come before the struct end, because a reader ends its field loop on it.
    if (Error e = q.WriteFieldStop(); !e.ok()) return e.Wrap("write field stop error: ");
    if (Error e = q.WriteStructEnd(); !e.ok()) return e.Wrap("write struct stop error: ");
    return {};
  });
}

Error ReadStructBegin(TProtocol& p, std::string_view type_name) {
  return OnProtocol(p, [&](auto& q) -> Error {
    if (Error e = q.ReadStructBegin(); !e.ok()) return Wrapped(e, type_name, " read error: ");
    return {};
  });
}

Error FieldHeaderFailed(const Error& e, std::string_view type_name, int16_t id) {
  std::string prefix(type_name);
  prefix.append(" field ").append(std::to_string(id)).append(" read error: ");
  return e.Wrap(prefix);
}

// This path serves protocols that are not binary. The full header is read, but only its type and
// id are kept.
Error ReadFieldHeaderSlow(TProtocol& p, std::string_view type_name, FieldHeader& h) {
  thrift::TFieldHeader full;
  Error e = p.ReadFieldBegin(full);
  // The type and id are copied before the error is checked, so the failure text shows whatever id
  // the protocol left in the header.
  h.type = full.type;
  h.id = full.id;
  if (!e.ok()) return FieldHeaderFailed(e, type_name, h.id);
  return {};
}

Error ReadStructEnd(TProtocol& p, std::string_view type_name) {
  return OnProtocol(p, [&](auto& q) -> Error {
    if (Error e = q.ReadStructEnd(); !e.ok())
      return Wrapped(e, type_name, " read struct end error: ");
    return {};
  });
}

Error RequiredMissing(std::string_view text) {
  // The caller's text is used unchanged, under the invalid-data kind.
  return thrift::ProtocolException(thrift::protocol_error::kInvalidData, std::string(text));
}

Error ReadBytesMap(TProtocol& p, std::optional<std::map<std::string, std::string>>& out) {
  return ReadMap(p, out, [&](auto& q, std::string& value) {
    // A failed value is reported as field 0, the same as a failed key in ReadMap.
    return q.ReadBinary(value).Wrap("error reading field 0: ");
  });
}

// Each byte is printed as an unsigned decimal number: "ab" gives "[97 98]", and an absent value
// gives "[]".
void PutBytes(std::string& o, const std::optional<std::string>& v) {
  o += '[';
  if (v) {
    bool first = true;
    for (unsigned char c : *v) {
      if (!first) o += ' ';
      first = false;
      // Four characters hold the longest byte value, "255".
      char buf[4];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c));
      o.append(buf, r.ptr);
    }
  }
  o += ']';
}

void PutBool(std::string& o, bool v) { o += v ? "true" : "false"; }

void PutInt(std::string& o, int64_t v) {
  // 24 characters hold the longest int64 value, "-9223372036854775808", which is 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  o.append(buf, r.ptr);
}

void PutBytesMap(std::string& o, const std::optional<std::map<std::string, std::string>>& v) {
  // Each value prints as a byte list, so {"k":"ab"} gives "map[k:[97 98]]".
  PutMap(o, v, [&](const std::string& value) { PutBytes(o, value); });
}

}  // namespace brenvoll::thrift::detail
