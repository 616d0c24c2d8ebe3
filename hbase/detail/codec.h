// Shared pieces of the generated HBase records: the per-field literals, the value
// readers and writers by field kind, and the text-form printers. The generated code
// calls only these and the TProtocol; each helper makes one protocol call per header
// and per value and buffers nothing. Stateless: safe from several threads.
#ifndef BRENVOLL_HBASE_DETAIL_CODEC_H_
#define BRENVOLL_HBASE_DETAIL_CODEC_H_

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hbase/detail/fresh.h"
#include "thrift/protocol.h"
#include "utils/error.h"

namespace brenvoll::hbase::detail {

using thrift::TProtocol;

// A reader never reserves room for more elements than this from a count on the wire;
// beyond it a list grows as elements actually arrive.
inline constexpr int32_t kReserveBound = 64;

// The error literals of one field, spelled out by the generator.
struct FieldLit {
  std::string_view wire;  // wire name
  int16_t id;
  int8_t type;             // type code in the field header
  std::string_view begin;  // "%T write field begin error <id>:<wire>: "
  std::string_view value;  // "%T.<wire> (<id>) field write error: "
  std::string_view end;    // "%T write field end error <id>:<wire>: "
  std::string_view read;   // "error reading field <id>: "
};

Error Wrapped(const Error& e, std::string_view type_name, std::string_view what);

// ---- writing --------------------------------------------------------------------

template <typename WriteValue>
inline Error WriteField(TProtocol& p, const FieldLit& f, WriteValue&& write_value) {
  if (Error e = p.WriteFieldBegin(f.wire, f.type, f.id)) return e.Wrap(f.begin);
  if (Error e = write_value()) return e;
  if (Error e = p.WriteFieldEnd()) return e.Wrap(f.end);
  return {};
}

Error NullRecord(std::string_view holder, const FieldLit& f, std::string_view what);

Error WriteBytesField(TProtocol& p, const FieldLit& f, const std::optional<std::string>& v);

Error WriteTextField(TProtocol& p, const FieldLit& f, std::string_view v);

Error WriteBoolField(TProtocol& p, const FieldLit& f, bool v);

Error WriteI32Field(TProtocol& p, const FieldLit& f, int32_t v);

Error WriteI64Field(TProtocol& p, const FieldLit& f, int64_t v);

// Enumerations travel as the low 32 bits of the held number.
template <typename E>
inline Error WriteEnumField(TProtocol& p, const FieldLit& f, E v) {
  return WriteI32Field(p, f, static_cast<int32_t>(static_cast<int64_t>(v)));
}

template <typename T>
inline Error WriteRecord(TProtocol& p, const T& v) {
  if (Error e = v.Write(p)) return Wrapped(e, T::kTypeName, " error writing struct: ");
  return {};
}

// A nested record; a null one is refused before anything of the field is written.
template <typename T>
inline Error WriteRecordField(TProtocol& p, std::string_view holder, const FieldLit& f,
                              const T* v) {
  if (v == nullptr) return NullRecord(holder, f, "record is null");
  return WriteField(p, f, [&] { return WriteRecord(p, *v); });
}

template <typename T>
inline Error WriteRecordListField(TProtocol& p, std::string_view holder, const FieldLit& f,
                                  const std::vector<std::shared_ptr<T>>* v) {
  static const std::vector<std::shared_ptr<T>> kEmpty;
  const auto& list = v ? *v : kEmpty;
  for (const auto& elem : list) {
    if (!elem) return NullRecord(holder, f, "list element is null");
  }
  return WriteField(p, f, [&]() -> Error {
    if (Error e = p.WriteListBegin(thrift::T_STRUCT, static_cast<int32_t>(list.size())))
      return e.Wrap("error writing list begin: ");
    for (const auto& elem : list) {
      if (Error e = WriteRecord(p, *elem)) return e;
    }
    if (Error e = p.WriteListEnd()) return e.Wrap("error writing list end: ");
    return {};
  });
}

template <typename T>
inline Error WriteRecordListField(TProtocol& p, std::string_view holder, const FieldLit& f,
                                  const std::optional<std::vector<std::shared_ptr<T>>>& v) {
  return WriteRecordListField(p, holder, f, v ? &*v : nullptr);
}

// Lists of texts or booleans: each element is one value.
template <typename Elem>
inline Error WriteValueListField(TProtocol& p, std::string_view holder, const FieldLit& f,
                                 const std::optional<std::vector<Elem>>& v) {
  return WriteField(p, f, [&]() -> Error {
    constexpr int8_t kElemType = std::is_same_v<Elem, bool> ? thrift::T_BOOL : thrift::T_STRING;
    const int32_t n = v ? static_cast<int32_t>(v->size()) : 0;
    if (Error e = p.WriteListBegin(kElemType, n)) return e.Wrap("error writing list begin: ");
    if (v) {
      for (const auto& elem : *v) {
        Error e;
        if constexpr (std::is_same_v<Elem, bool>) {
          e = p.WriteBool(elem);
        } else {
          e = p.WriteString(elem);
        }
        if (e) return Wrapped(e, holder, ". (0) field write error: ");
      }
    }
    if (Error e = p.WriteListEnd()) return e.Wrap("error writing list end: ");
    return {};
  });
}

// A map keyed by byte strings (written as texts); WriteValue writes one value.
template <typename Map, typename WriteValue>
inline Error WriteMapField(TProtocol& p, std::string_view holder, const FieldLit& f,
                           const std::optional<Map>& v, int8_t value_type,
                           WriteValue&& write_value) {
  return WriteField(p, f, [&]() -> Error {
    const int32_t n = v ? static_cast<int32_t>(v->size()) : 0;
    if (Error e = p.WriteMapBegin(thrift::T_STRING, value_type, n))
      return e.Wrap("error writing map begin: ");
    if (v) {
      for (const auto& [key, value] : *v) {
        if (Error e = p.WriteString(key)) return Wrapped(e, holder, ". (0) field write error: ");
        if (Error e = write_value(value)) return e;
      }
    }
    if (Error e = p.WriteMapEnd()) return e.Wrap("error writing map end: ");
    return {};
  });
}

Error WriteBytesMapField(TProtocol& p, std::string_view holder, const FieldLit& f,
                         const std::optional<std::map<std::string, std::string>>& v);

template <typename T>
inline Error WriteRecordMapField(
    TProtocol& p, std::string_view holder, const FieldLit& f,
    const std::optional<std::map<std::string, std::shared_ptr<T>>>& v) {
  if (v) {
    for (const auto& entry : *v) {
      if (!entry.second) return NullRecord(holder, f, "map value is null");
    }
  }
  return WriteMapField(p, holder, f, v, thrift::T_STRUCT,
                       [&](const std::shared_ptr<T>& value) { return WriteRecord(p, *value); });
}

Error WriteStructBegin(TProtocol& p, std::string_view type_name, std::string_view struct_name);

Error WriteStructTail(TProtocol& p);

// ---- reading --------------------------------------------------------------------

Error ReadStructBegin(TProtocol& p, std::string_view type_name);

Error ReadFieldHeader(TProtocol& p, std::string_view type_name, thrift::TFieldHeader& h);

Error ReadStructEnd(TProtocol& p, std::string_view type_name);

Error RequiredMissing(std::string_view text);

Error ReadBytes(TProtocol& p, const FieldLit& f, std::optional<std::string>& out);

template <typename Out>
inline Error ReadText(TProtocol& p, const FieldLit& f, Out& out) {
  std::string v;
  if (Error e = p.ReadString(v)) return e.Wrap(f.read);
  out = std::move(v);
  return {};
}

template <typename Out>
inline Error ReadBool(TProtocol& p, const FieldLit& f, Out& out) {
  bool v = false;
  if (Error e = p.ReadBool(v)) return e.Wrap(f.read);
  out = v;
  return {};
}

template <typename Out>
inline Error ReadI32(TProtocol& p, const FieldLit& f, Out& out) {
  int32_t v = 0;
  if (Error e = p.ReadI32(v)) return e.Wrap(f.read);
  out = v;
  return {};
}

template <typename Out>
inline Error ReadI64(TProtocol& p, const FieldLit& f, Out& out) {
  int64_t v = 0;
  if (Error e = p.ReadI64(v)) return e.Wrap(f.read);
  out = v;
  return {};
}

// Any i32 is kept, member or not, widened with its sign.
template <typename E, typename Out>
inline Error ReadEnum(TProtocol& p, const FieldLit& f, Out& out) {
  int32_t v = 0;
  if (Error e = p.ReadI32(v)) return e.Wrap(f.read);
  out = static_cast<E>(static_cast<int64_t>(v));
  return {};
}

template <typename T>
inline Error ReadRecordInto(TProtocol& p, T& v) {
  if (Error e = v.Read(p)) return Wrapped(e, T::kTypeName, " error reading struct: ");
  return {};
}

// The fresh record goes into the field before it is read, so a failed read leaves
// the partly read record there.
template <typename T>
inline Error ReadRecord(TProtocol& p, std::shared_ptr<T>& out) {
  out = Fresh<T>::Make();
  return ReadRecordInto(p, *out);
}

template <typename T>
inline Error ReadRecordList(TProtocol& p, std::vector<std::shared_ptr<T>>& out) {
  thrift::TListHeader h;
  if (Error e = p.ReadListBegin(h)) return e.Wrap("error reading list begin: ");
  out.clear();
  out.reserve(static_cast<size_t>(std::clamp(h.size, 0, kReserveBound)));
  for (int32_t i = 0; i < h.size; ++i) {
    std::shared_ptr<T> elem = Fresh<T>::Make();
    if (Error e = ReadRecordInto(p, *elem)) return e;
    out.push_back(std::move(elem));
  }
  if (Error e = p.ReadListEnd()) return e.Wrap("error reading list end: ");
  return {};
}

template <typename T>
inline Error ReadRecordList(TProtocol& p, std::optional<std::vector<std::shared_ptr<T>>>& out) {
  out.emplace();
  return ReadRecordList(p, *out);
}

template <typename Elem>
inline Error ReadValueList(TProtocol& p, std::optional<std::vector<Elem>>& out) {
  thrift::TListHeader h;
  if (Error e = p.ReadListBegin(h)) return e.Wrap("error reading list begin: ");
  out.emplace();
  out->reserve(static_cast<size_t>(std::clamp(h.size, 0, kReserveBound)));
  for (int32_t i = 0; i < h.size; ++i) {
    Error e;
    if constexpr (std::is_same_v<Elem, bool>) {
      bool v = false;
      e = p.ReadBool(v);
      if (!e) out->push_back(v);
    } else {
      std::string v;
      e = p.ReadString(v);
      if (!e) out->push_back(std::move(v));
    }
    if (e) return e.Wrap("error reading field 0: ");
  }
  if (Error e = p.ReadListEnd()) return e.Wrap("error reading list end: ");
  return {};
}

// ReadValue reads one value into its argument; an entry is put only when its value
// was read whole, and a key that comes again gets the later value.
template <typename Value, typename ReadValue>
inline Error ReadMap(TProtocol& p, std::optional<std::map<std::string, Value>>& out,
                     ReadValue&& read_value) {
  thrift::TMapHeader h;
  if (Error e = p.ReadMapBegin(h)) return e.Wrap("error reading map begin: ");
  out.emplace();
  for (int32_t i = 0; i < h.size; ++i) {
    std::string key;
    if (Error e = p.ReadString(key)) return e.Wrap("error reading field 0: ");
    Value value;
    if (Error e = read_value(value)) return e;
    out->insert_or_assign(std::move(key), std::move(value));
  }
  if (Error e = p.ReadMapEnd()) return e.Wrap("error reading map end: ");
  return {};
}

Error ReadBytesMap(TProtocol& p, std::optional<std::map<std::string, std::string>>& out);

template <typename T>
inline Error ReadRecordMap(TProtocol& p,
                           std::optional<std::map<std::string, std::shared_ptr<T>>>& out) {
  return ReadMap(p, out, [&](std::shared_ptr<T>& value) {
    value = std::make_shared<T>();
    return ReadRecordInto(p, *value);
  });
}

// ---- text form ------------------------------------------------------------------

void PutBytes(std::string& o, const std::optional<std::string>& v);

void PutBool(std::string& o, bool v);

void PutInt(std::string& o, int64_t v);

// A present optional scalar shows where it is held, as "0x…"; an absent one "<nil>".
template <typename T>
inline void PutAddr(std::string& o, const std::optional<T>& v) {
  if (!v) {
    o += "<nil>";
    return;
  }
  char buf[2 + 2 * sizeof(uintptr_t)];
  auto r = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<uintptr_t>(&*v), 16);
  o += "0x";
  o.append(buf, r.ptr);
}

template <typename E>
inline void PutOptEnum(std::string& o, const std::optional<E>& v) {
  if (v) {
    o += String(*v);
  } else {
    o += "<nil>";
  }
}

template <typename P>
inline void PutRecord(std::string& o, const P& v) {
  if (v) {
    o += v->String();
  } else {
    o += "<nil>";
  }
}

template <typename T>
inline void PutRecordList(std::string& o, const std::vector<std::shared_ptr<T>>* v) {
  o += '[';
  if (v) {
    bool first = true;
    for (const auto& elem : *v) {
      if (!first) o += ' ';
      first = false;
      PutRecord(o, elem);
    }
  }
  o += ']';
}

template <typename T>
inline void PutRecordList(std::string& o, const std::optional<std::vector<std::shared_ptr<T>>>& v) {
  PutRecordList(o, v ? &*v : nullptr);
}

template <typename Elem>
inline void PutValueList(std::string& o, const std::optional<std::vector<Elem>>& v) {
  o += '[';
  if (v) {
    bool first = true;
    for (const auto& elem : *v) {
      if (!first) o += ' ';
      first = false;
      if constexpr (std::is_same_v<Elem, bool>) {
        PutBool(o, elem);
      } else {
        o += elem;
      }
    }
  }
  o += ']';
}

template <typename Map, typename PutValue>
inline void PutMap(std::string& o, const std::optional<Map>& v, PutValue&& put_value) {
  o += "map[";
  if (v) {
    bool first = true;
    for (const auto& [key, value] : *v) {
      if (!first) o += ' ';
      first = false;
      o += key;
      o += ':';
      put_value(value);
    }
  }
  o += ']';
}

void PutBytesMap(std::string& o, const std::optional<std::map<std::string, std::string>>& v);

template <typename T>
inline void PutRecordMap(std::string& o,
                         const std::optional<std::map<std::string, std::shared_ptr<T>>>& v) {
  PutMap(o, v, [&](const std::shared_ptr<T>& value) { PutRecord(o, value); });
}

}  // namespace brenvoll::hbase::detail

#endif  // BRENVOLL_HBASE_DETAIL_CODEC_H_
