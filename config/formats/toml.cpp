// TOML through toml++. Integers stay integers; dates and times are kept as their
// TOML text.
#include <toml++/toml.h>

#include <sstream>

#include "config/formats/formats.h"

namespace brenvoll::config::detail {
namespace {

// Writes a toml++ date, time or date-time through its stream operator, so the value is kept as
// text and not as a number.
template <typename T>
std::string TomlText(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Declared ahead because ConvertTable and Convert call each other for nested tables and arrays.
Value Convert(const toml::node& node, int depth);

Value::Section ConvertTable(const toml::table& table, int depth) {
  Value::Section s;
  // Entries go in the table's iteration order through SetKey, each value one level deeper than its
  // table.
  for (const auto& [k, v] : table) SetKey(s, k.str(), Convert(v, depth + 1));
  return s;
}

Value Convert(const toml::node& node, int depth) {
  switch (node.type()) {
    case toml::node_type::table:
      return Value(ConvertTable(*node.as_table(), depth));
    case toml::node_type::array: {
      Value::List l;
      for (const auto& item : *node.as_array()) l.push_back(Convert(item, depth + 1));
      return Value(std::move(l));
    }
    case toml::node_type::string:
      return Value(node.as_string()->get());
    case toml::node_type::integer:
      // TOML integers stay whole numbers here, while the JSON reader turns every number into
      // floating-point.
      return Value(node.as_integer()->get());
    case toml::node_type::floating_point:
      return Value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return Value(node.as_boolean()->get());
    case toml::node_type::date:
      return Value(TomlText(node.as_date()->get()));
    case toml::node_type::time:
      return Value(TomlText(node.as_time()->get()));
    case toml::node_type::date_time:
      return Value(TomlText(node.as_date_time()->get()));
    // Any node type not listed becomes an empty Value.
    default:
      return Value();
  }
}

}  // namespace

Result<Value::Section> ParseToml(std::string_view text) {
  // toml++ refuses nesting beyond its own limit, well below what recursion here can take.
  try {
    toml::table table = toml::parse(text);
    // The root table counts as level 1, so its direct children are converted at depth 2.
    return ConvertTable(table, 1);
  } catch (const toml::parse_error& e) {
    // The error points at the start of the failing span, with the line and column passed on as
    // toml++ gives them, with nothing added.
    const toml::source_position& at = e.source().begin;
    return Fail(ParseError(at.line, at.column, e.description()));
  } catch (const std::exception& e) {
    return Fail(Error::Plain(e.what()));
  }
}

}  // namespace brenvoll::config::detail
