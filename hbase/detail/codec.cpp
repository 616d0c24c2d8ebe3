/*
 * Implements the non-template helpers declared in codec.h, which the generated records call to
 * write and read their fields and print their text form. Each field writer hands a one-value
 * lambda to WriteField, which sets the begin, value and end calls in order and prefixes any error
 * with the field's literals. Struct framing writes the stop marker before the struct end. Readers
 * assign the output only after a read succeeds.
 */
#include "hbase/detail/codec.h"

namespace brenvoll::hbase::detail {

// Joins the two parts into one prefix, so "TPut" and " read error: " wrap e as "TPut read error:
// ".
Error Wrapped(const Error& e, std::string_view type_name, std::string_view what) {
  std::string prefix;
  prefix.reserve(type_name.size() + what.size());
  prefix.append(type_name).append(what);
  return e.Wrap(prefix);
}

// Example: holder "TPut", wire "row", id 1 and "record is null" give "TPut.row (1) field write
// error: record is null".
Error NullRecord(std::string_view holder, const FieldLit& f, std::string_view what) {
  std::string text(holder);
  text.append(".").append(f.wire).append(" (").append(std::to_string(f.id));
  text.append(") field write error: ").append(what);
  return Error::Plain(std::move(text));
}

Error WriteBytesField(TProtocol& p, const FieldLit& f, const std::optional<std::string>& v) {
  return WriteField(p, f, [&] {
    // An absent value is written as empty bytes, so it reads back as a present empty string.
    return p.WriteBinary(v ? std::string_view(*v) : std::string_view()).Wrap(f.value);
  });
}

Error WriteTextField(TProtocol& p, const FieldLit& f, std::string_view v) {
  return WriteField(p, f, [&] { return p.WriteString(v).Wrap(f.value); });
}

Error WriteBoolField(TProtocol& p, const FieldLit& f, bool v) {
  return WriteField(p, f, [&] { return p.WriteBool(v).Wrap(f.value); });
}

Error WriteI32Field(TProtocol& p, const FieldLit& f, int32_t v) {
  return WriteField(p, f, [&] { return p.WriteI32(v).Wrap(f.value); });
}

Error WriteI64Field(TProtocol& p, const FieldLit& f, int64_t v) {
  return WriteField(p, f, [&] { return p.WriteI64(v).Wrap(f.value); });
}

Error WriteBytesMapField(TProtocol& p, std::string_view holder, const FieldLit& f,
                         const std::optional<std::map<std::string, std::string>>& v) {
  return WriteMapField(p, holder, f, v, thrift::T_STRING, [&](const std::string& value) {
    // Map values share the fixed ". (0) field write error: " prefix, not the field's own value
    // literal.
    return Wrapped(p.WriteBinary(value), holder, ". (0) field write error: ");
  });
}

Error WriteStructBegin(TProtocol& p, std::string_view type_name, std::string_view struct_name) {
  if (Error e = p.WriteStructBegin(struct_name)) {
    return Wrapped(e, type_name, " write struct begin error: ");
  }
  return {};
}

Error WriteStructTail(TProtocol& p) {
  // The stop marker must come before the struct end, or a reader would not see where the fields
  // finish.
  if (Error e = p.WriteFieldStop()) return e.Wrap("write field stop error: ");
  if (Error e = p.WriteStructEnd()) return e.Wrap("write struct stop error: ");
  return {};
}

Error ReadStructBegin(TProtocol& p, std::string_view type_name) {
  if (Error e = p.ReadStructBegin()) return Wrapped(e, type_name, " read error: ");
  return {};
}

Error ReadFieldHeader(TProtocol& p, std::string_view type_name, thrift::TFieldHeader& h) {
  if (Error e = p.ReadFieldBegin(h)) {
    std::string prefix(type_name);
    prefix.append(" field ").append(std::to_string(h.id)).append(" read error: ");
    return e.Wrap(prefix);
  }
  return {};
}

Error ReadStructEnd(TProtocol& p, std::string_view type_name) {
  if (Error e = p.ReadStructEnd()) return Wrapped(e, type_name, " read struct end error: ");
  return {};
}

// A missing required field is reported as invalid data, not as a transport error.
Error RequiredMissing(std::string_view text) {
  return thrift::ProtocolException(thrift::protocol_error::kInvalidData, std::string(text));
}

Error ReadBytes(TProtocol& p, const FieldLit& f, std::optional<std::string>& out) {
  std::string v;
  if (Error e = p.ReadBinary(v)) return e.Wrap(f.read);
  // The output is assigned only after a full read, so a failed read leaves it unchanged.
  out = std::move(v);
  return {};
}

Error ReadBytesMap(TProtocol& p, std::optional<std::map<std::string, std::string>>& out) {
  return ReadMap(p, out, [&](std::string& value) {
    return p.ReadBinary(value).Wrap("error reading field 0: ");
  });
}

void PutBytes(std::string& o, const std::optional<std::string>& v) {
  o += '[';
  if (v) {
    bool first = true;
    for (unsigned char c : *v) {
      if (!first) o += ' ';
      first = false;
      char buf[4];
      // Each byte prints as a decimal number from 0 to 255, which fits in buf; "\x01\xff" gives
      // "[1 255]", and an absent value gives "[]".
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c));
      o.append(buf, r.ptr);
    }
  }
  o += ']';
}

void PutBool(std::string& o, bool v) { o += v ? "true" : "false"; }

void PutInt(std::string& o, int64_t v) {
  // 24 chars hold any int64, the minimum being 20 chars with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  o.append(buf, r.ptr);
}

void PutBytesMap(std::string& o, const std::optional<std::map<std::string, std::string>>& v) {
  // Each value prints as bytes, so {"a": "\x01"} gives "map[a:[1]]".
  PutMap(o, v, [&](const std::string& value) { PutBytes(o, value); });
}

}  // namespace brenvoll::hbase::detail
