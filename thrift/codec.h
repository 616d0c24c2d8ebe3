// What the records that tools/thrift_gen.py generates share: the per-field literals, the
// value readers and writers by field kind, and the text-form printers. The generated code
// calls only these and the TProtocol; each helper makes one protocol call per header
// and per value and buffers nothing (on the binary protocol those calls are direct,
// see OnProtocol). Stateless: safe from several threads.
#ifndef BRENVOLL_THRIFT_CODEC_H_
#define BRENVOLL_THRIFT_CODEC_H_

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "thrift/binary_protocol.h"
#include "thrift/fresh.h"
#include "thrift/protocol.h"
#include "utils/error.h"

namespace brenvoll::thrift::detail {

using thrift::TProtocol;

// A reader reserves room for the elements a count on the wire gives only as far as the
// unread bytes already at hand could hold them, or for this many when that is more (a
// transport that shows none of its bytes gets this many); beyond it a list grows as
// elements actually arrive, so a hostile count costs memory in proportion to the bytes
// that came.
inline constexpr int32_t kReserveBound = 64;

// One field as the generator spells it; its error texts are made from it only when
// a failure happens.
struct FieldLit {
  std::string_view wire;  // wire name
  int16_t id;
  int8_t type;              // type code in the field header
  std::string_view holder;  // %T of the record that has the field
};

// `e` with "<type_name><what>" in front of its text; a success comes back as it is.
Error Wrapped(const Error& e, std::string_view type_name, std::string_view what);

// The failure `e` with the field's text in front:
// "%T write field begin error <id>:<wire>: "
[[gnu::cold]] Error FieldBeginFailed(const Error& e, const FieldLit& f);
// "%T.<wire> (<id>) field write error: "
[[gnu::cold]] Error FieldValueFailed(const Error& e, const FieldLit& f);
// "%T write field end error <id>:<wire>: "
[[gnu::cold]] Error FieldEndFailed(const Error& e, const FieldLit& f);
// "error reading field <id>: "
[[gnu::cold]] Error FieldReadFailed(const Error& e, const FieldLit& f);

// Runs `f` with the protocol as the binary protocol when it is one, so that every
// protocol call in `f` is direct and inlined (the class is final), else with the
// protocol as it is. Both paths make the same protocol calls in the same order.
template <typename F>
inline Error OnProtocol(TProtocol& p, F&& f) {
  if (thrift::TBinaryProtocol* b = p.AsBinary()) return f(*b);
  return f(p);
}

// ---- writing --------------------------------------------------------------------

template <typename P, typename WriteValue>
inline Error WriteField(P& p, const FieldLit& f, WriteValue&& write_value) {
  if (Error e = p.WriteFieldBegin(f.wire, f.type, f.id); !e.ok()) [[unlikely]]
    return FieldBeginFailed(e, f);
  if (Error e = write_value(); !e.ok()) return e;
  if (Error e = p.WriteFieldEnd(); !e.ok()) [[unlikely]]
    return FieldEndFailed(e, f);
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
  if (Error e = v.Write(p); !e.ok()) return Wrapped(e, T::kTypeName, " error writing struct: ");
  return {};
}

// A nested record; a null one is refused before anything of the field is written.
template <typename T>
inline Error WriteRecordField(TProtocol& p, std::string_view holder, const FieldLit& f,
                              const T* v) {
  if (v == nullptr) return NullRecord(holder, f, "record is null");
  return OnProtocol(p,
                    [&](auto& q) { return WriteField(q, f, [&] { return WriteRecord(q, *v); }); });
}

template <typename T>
inline Error WriteRecordListField(TProtocol& p, std::string_view holder, const FieldLit& f,
                                  const std::vector<std::shared_ptr<T>>* v) {
  static const std::vector<std::shared_ptr<T>> kEmpty;
  const auto& list = v ? *v : kEmpty;
  for (const auto& elem : list) {
    if (!elem) return NullRecord(holder, f, "list element is null");
  }
  return OnProtocol(p, [&](auto& q) {
    return WriteField(q, f, [&]() -> Error {
      if (Error e = q.WriteListBegin(thrift::T_STRUCT, static_cast<int32_t>(list.size())); !e.ok())
        return e.Wrap("error writing list begin: ");
      for (const auto& elem : list) {
        if (Error e = WriteRecord(q, *elem); !e.ok()) return e;
      }
      if (Error e = q.WriteListEnd(); !e.ok()) return e.Wrap("error writing list end: ");
      return {};
    });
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
  return OnProtocol(p, [&](auto& q) {
    return WriteField(q, f, [&]() -> Error {
      constexpr int8_t kElemType = std::is_same_v<Elem, bool> ? thrift::T_BOOL : thrift::T_STRING;
      const int32_t n = v ? static_cast<int32_t>(v->size()) : 0;
      if (Error e = q.WriteListBegin(kElemType, n); !e.ok())
        return e.Wrap("error writing list begin: ");
      if (v) {
        for (const auto& elem : *v) {
          Error e;
          if constexpr (std::is_same_v<Elem, bool>) {
            e = q.WriteBool(elem);
          } else {
            e = q.WriteString(elem);
          }
          if (!e.ok()) return Wrapped(e, holder, ". (0) field write error: ");
        }
      }
      if (Error e = q.WriteListEnd(); !e.ok()) return e.Wrap("error writing list end: ");
      return {};
    });
  });
}

// A map keyed by byte strings (written as texts); write_value(q, value) writes one value.
template <typename Map, typename WriteValue>
inline Error WriteMapField(TProtocol& p, std::string_view holder, const FieldLit& f,
                           const std::optional<Map>& v, int8_t value_type,
                           WriteValue&& write_value) {
  return OnProtocol(p, [&](auto& q) {
    return WriteField(q, f, [&]() -> Error {
      const int32_t n = v ? static_cast<int32_t>(v->size()) : 0;
      if (Error e = q.WriteMapBegin(thrift::T_STRING, value_type, n); !e.ok())
        return e.Wrap("error writing map begin: ");
      if (v) {
        for (const auto& [key, value] : *v) {
          if (Error e = q.WriteString(key); !e.ok())
            return Wrapped(e, holder, ". (0) field write error: ");
          if (Error e = write_value(q, value); !e.ok()) return e;
        }
      }
      if (Error e = q.WriteMapEnd(); !e.ok()) return e.Wrap("error writing map end: ");
      return {};
    });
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
  return WriteMapField(
      p, holder, f, v, thrift::T_STRUCT,
      [&](auto& q, const std::shared_ptr<T>& value) { return WriteRecord(q, *value); });
}

Error WriteStructBegin(TProtocol& p, std::string_view type_name, std::string_view struct_name);

Error WriteStructTail(TProtocol& p);

// ---- reading --------------------------------------------------------------------

Error ReadStructBegin(TProtocol& p, std::string_view type_name);

// A field header as the records use it: the binary wire carries no name.
struct FieldHeader {
  int8_t type = thrift::T_STOP;
  int16_t id = 0;
};

Error FieldHeaderFailed(const Error& e, std::string_view type_name, int16_t id);

Error ReadFieldHeaderSlow(TProtocol& p, std::string_view type_name, FieldHeader& h);

// Always inlined into the record readers: left to the compiler it stays a call per
// field, which cost a list of 50 small records a sixth of its decode time.
[[gnu::always_inline]] inline Error ReadFieldHeader(TProtocol& p, std::string_view type_name,
                                                    FieldHeader& h) {
  if (thrift::TBinaryProtocol* b = p.AsBinary()) {
    if (Error e = b->ReadFieldType(h.type, h.id); !e.ok()) [[unlikely]]
      return FieldHeaderFailed(e, type_name, h.id);
    return {};
  }
  return ReadFieldHeaderSlow(p, type_name, h);
}

inline Error ReadFieldEnd(TProtocol& p) {
  return OnProtocol(p, [](auto& q) { return q.ReadFieldEnd(); });
}

Error ReadStructEnd(TProtocol& p, std::string_view type_name);

Error RequiredMissing(std::string_view text);

// A byte string or text: stored only once read whole.
template <typename Out>
inline Error ReadText(TProtocol& p, const FieldLit& f, Out& out) {
  if (thrift::TBinaryProtocol* b = p.AsBinary()) {
    std::string_view v;
    std::string scratch;
    if (Error e = b->ReadStringView(v, scratch); !e.ok()) [[unlikely]]
      return FieldReadFailed(e, f);
    if constexpr (std::is_same_v<Out, std::string>) {
      out.assign(v);
    } else {
      out.emplace(v);
    }
    return {};
  }
  std::string v;
  if (Error e = p.ReadString(v); !e.ok()) return FieldReadFailed(e, f);
  out = std::move(v);
  return {};
}

inline Error ReadBytes(TProtocol& p, const FieldLit& f, std::optional<std::string>& out) {
  return ReadText(p, f, out);
}

// One scalar of type V (bool, int32_t or int64_t), stored only once read.
template <typename V, typename Out>
inline Error ReadScalar(TProtocol& p, const FieldLit& f, Out& out) {
  return OnProtocol(p, [&](auto& q) -> Error {
    V v{};
    Error e;
    if constexpr (std::is_same_v<V, bool>) {
      e = q.ReadBool(v);
    } else if constexpr (std::is_same_v<V, int32_t>) {
      e = q.ReadI32(v);
    } else {
      static_assert(std::is_same_v<V, int64_t>);
      e = q.ReadI64(v);
    }
    if (!e.ok()) [[unlikely]]
      return FieldReadFailed(e, f);
    out = v;
    return {};
  });
}

template <typename Out>
inline Error ReadBool(TProtocol& p, const FieldLit& f, Out& out) {
  return ReadScalar<bool>(p, f, out);
}

template <typename Out>
inline Error ReadI32(TProtocol& p, const FieldLit& f, Out& out) {
  return ReadScalar<int32_t>(p, f, out);
}

template <typename Out>
inline Error ReadI64(TProtocol& p, const FieldLit& f, Out& out) {
  return ReadScalar<int64_t>(p, f, out);
}

// Any i32 is kept, member or not, widened with its sign.
template <typename E, typename Out>
inline Error ReadEnum(TProtocol& p, const FieldLit& f, Out& out) {
  int32_t v = 0;
  if (Error e = ReadI32(p, f, v); !e.ok()) return e;
  out = static_cast<E>(static_cast<int64_t>(v));
  return {};
}

template <typename T>
inline Error ReadRecordInto(TProtocol& p, T& v) {
  if (Error e = v.Read(p); !e.ok()) return Wrapped(e, T::kTypeName, " error reading struct: ");
  return {};
}

// The fresh record goes into the field before it is read, so a failed read leaves
// the partly read record there.
template <typename T>
inline Error ReadRecord(TProtocol& p, std::shared_ptr<T>& out) {
  out = Fresh<T>::Make();
  return ReadRecordInto(p, *out);
}

inline Error ReadListHeader(TProtocol& p, thrift::TListHeader& h) {
  return OnProtocol(p, [&](auto& q) -> Error {
    if (Error e = q.ReadListBegin(h); !e.ok()) return e.Wrap("error reading list begin: ");
    return {};
  });
}

// The least room an element takes on the wire: a record its stop byte, a byte string its
// length, a boolean its byte.
inline constexpr size_t kMinRecordWire = 1;
inline constexpr size_t kMinStringWire = 4;
inline constexpr size_t kMinBoolWire = 1;

// The number of elements to reserve for a list of `count` elements of at least
// `min_wire` bytes each (see kReserveBound).
inline size_t ListReserve(const TProtocol& p, int32_t count, size_t min_wire) {
  size_t room = kReserveBound;
  if (const thrift::TBinaryProtocol* b = p.AsBinary()) {
    room = std::max(room, b->BufferedReadBytes() / min_wire);
  }
  return std::min(static_cast<size_t>(std::max(count, 0)), room);
}

// The elements after a list header that was read; each is appended once read whole.
// Every element is an allocation of its own, so an element that the caller keeps holds
// only its own record and dropping the others frees theirs.
template <typename T>
inline Error ReadRecordElements(TProtocol& p, const thrift::TListHeader& h,
                                std::vector<std::shared_ptr<T>>& out) {
  out.reserve(ListReserve(p, h.size, kMinRecordWire));
  for (int32_t i = 0; i < h.size; ++i) {
    std::shared_ptr<T> elem = Fresh<T>::Make();
    if (Error e = ReadRecordInto(p, *elem); !e.ok()) return e;
    out.push_back(std::move(elem));
  }
  return OnProtocol(p, [](auto& q) -> Error {
    if (Error e = q.ReadListEnd(); !e.ok()) return e.Wrap("error reading list end: ");
    return {};
  });
}

// The field gets its new empty list only once the header has been read, as for every
// container.
template <typename T>
inline Error ReadRecordList(TProtocol& p, std::optional<std::vector<std::shared_ptr<T>>>& out) {
  thrift::TListHeader h;
  if (Error e = ReadListHeader(p, h); !e.ok()) return e;
  out.emplace();
  return ReadRecordElements(p, h, *out);
}

template <typename Elem>
inline Error ReadValueList(TProtocol& p, std::optional<std::vector<Elem>>& out) {
  return OnProtocol(p, [&](auto& q) -> Error {
    thrift::TListHeader h;
    if (Error e = q.ReadListBegin(h); !e.ok()) return e.Wrap("error reading list begin: ");
    out.emplace();
    out->reserve(
        ListReserve(q, h.size, std::is_same_v<Elem, bool> ? kMinBoolWire : kMinStringWire));
    for (int32_t i = 0; i < h.size; ++i) {
      Error e;
      if constexpr (std::is_same_v<Elem, bool>) {
        bool v = false;
        e = q.ReadBool(v);
        if (e.ok()) out->push_back(v);
      } else {
        std::string v;
        e = q.ReadString(v);
        if (e.ok()) out->push_back(std::move(v));
      }
      if (!e.ok()) return e.Wrap("error reading field 0: ");
    }
    if (Error e = q.ReadListEnd(); !e.ok()) return e.Wrap("error reading list end: ");
    return {};
  });
}

// read_value(q, value) reads one value into its argument; an entry is put only when its
// value was read whole, and a key that comes again gets the later value.
template <typename Value, typename ReadValue>
inline Error ReadMap(TProtocol& p, std::optional<std::map<std::string, Value>>& out,
                     ReadValue&& read_value) {
  return OnProtocol(p, [&](auto& q) -> Error {
    thrift::TMapHeader h;
    if (Error e = q.ReadMapBegin(h); !e.ok()) return e.Wrap("error reading map begin: ");
    out.emplace();
    for (int32_t i = 0; i < h.size; ++i) {
      std::string key;
      if (Error e = q.ReadString(key); !e.ok()) return e.Wrap("error reading field 0: ");
      Value value;
      if (Error e = read_value(q, value); !e.ok()) return e;
      out->insert_or_assign(std::move(key), std::move(value));
    }
    if (Error e = q.ReadMapEnd(); !e.ok()) return e.Wrap("error reading map end: ");
    return {};
  });
}

Error ReadBytesMap(TProtocol& p, std::optional<std::map<std::string, std::string>>& out);

template <typename T>
inline Error ReadRecordMap(TProtocol& p,
                           std::optional<std::map<std::string, std::shared_ptr<T>>>& out) {
  return ReadMap(p, out, [&](auto& q, std::shared_ptr<T>& value) {
    value = std::make_shared<T>();
    return ReadRecordInto(q, *value);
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

// The elements of `v` (none when it is null) between `open` and ']', one blank between
// two, each written by put_elem.
template <typename Range, typename PutElem>
inline void PutJoined(std::string& o, std::string_view open, const Range* v, PutElem&& put_elem) {
  o += open;
  if (v) {
    bool first = true;
    for (const auto& elem : *v) {
      if (!first) o += ' ';
      first = false;
      put_elem(elem);
    }
  }
  o += ']';
}

template <typename T>
inline void PutRecordList(std::string& o, const std::vector<std::shared_ptr<T>>* v) {
  PutJoined(o, "[", v, [&](const std::shared_ptr<T>& elem) { PutRecord(o, elem); });
}

template <typename T>
inline void PutRecordList(std::string& o, const std::optional<std::vector<std::shared_ptr<T>>>& v) {
  PutRecordList(o, v ? &*v : nullptr);
}

template <typename Elem>
inline void PutValueList(std::string& o, const std::optional<std::vector<Elem>>& v) {
  PutJoined(o, "[", v ? &*v : nullptr, [&](const auto& elem) {
    if constexpr (std::is_same_v<Elem, bool>) {
      PutBool(o, elem);
    } else {
      o += elem;
    }
  });
}

template <typename Map, typename PutValue>
inline void PutMap(std::string& o, const std::optional<Map>& v, PutValue&& put_value) {
  PutJoined(o, "map[", v ? &*v : nullptr, [&](const auto& entry) {
    o += entry.first;
    o += ':';
    put_value(entry.second);
  });
}

void PutBytesMap(std::string& o, const std::optional<std::map<std::string, std::string>>& v);

template <typename T>
inline void PutRecordMap(std::string& o,
                         const std::optional<std::map<std::string, std::shared_ptr<T>>>& v) {
  PutMap(o, v, [&](const std::shared_ptr<T>& value) { PutRecord(o, value); });
}

}  // namespace brenvoll::thrift::detail

#endif  // BRENVOLL_THRIFT_CODEC_H_
