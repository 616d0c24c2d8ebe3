// JSON through nlohmann-json. Every number is kept as floating-point.
#include <nlohmann/json.hpp>

#include "config/formats/formats.h"

namespace brenvoll::config::detail {
namespace {

using Json = nlohmann::ordered_json;

struct Position {
  size_t line = 1, column = 1;
};

// The parser builds its tree without recursion, but a file of a million "[" would
// still cost gigabytes before failing; refuse deep nesting before parsing. Also finds
// where the top-level value starts, for the error when it is not an object.
Error CheckNesting(std::string_view text, Position& first) {
  Position pos;
  int depth = 0;
  bool in_string = false, escaped = false, seen_value = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return ParseError(pos.line, pos.column,
                          "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    if (!seen_value && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      seen_value = true;
      first = pos;
    }
    if (c == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return Error();
}

Value Convert(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      Value::Section s;
      for (const auto& [k, v] : j.items()) SetKey(s, k, Convert(v));
      return Value(std::move(s));
    }
    case Json::value_t::array: {
      Value::List l;
      l.reserve(j.size());
      for (const auto& v : j) l.push_back(Convert(v));
      return Value(std::move(l));
    }
    case Json::value_t::string:
      return Value(j.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return Value(j.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Value(j.get<double>());
    default:
      return Value();
  }
}

}  // namespace

Result<Value::Section> ParseJson(std::string_view text) {
  Position first;
  if (Error e = CheckNesting(text, first)) return Fail(e);
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // what() reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
    std::string msg = e.what();
    if (size_t at = msg.find("line "); at != std::string::npos) {
      msg.erase(0, at);
    } else {
      msg = "byte " + std::to_string(e.byte) + ": " + msg;
    }
    return Fail(Error::Plain(std::move(msg)));
  } catch (const std::exception& e) {
    return Fail(Error::Plain(e.what()));
  }
  if (j.is_null()) return Value::Section();  // "null" sets nothing
  if (!j.is_object()) {
    return Fail(ParseError(first.line, first.column, "the top-level value is not an object"));
  }
  return std::move(Convert(j).section());
}

}  // namespace brenvoll::config::detail
