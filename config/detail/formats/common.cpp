/*
 * Helpers shared by the settings parsers: folding keys, skipping a byte-order mark, storing keys
 * with section merging, building positioned error text, checking UTF-8 and finding a parser by
 * extension.
 */
#include "config/detail/formats/formats.h"
#include "utils/unicode.h"
#include "utils/utf8.h"

namespace brenvoll::config::detail {

std::string FoldKey(std::string_view text) { return utils::MapCase(text, utils::Case::kFold); }

std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

void SetKey(Value::Section& section, std::string_view key, Value value) {
  std::string folded = FoldKey(key);
  auto it = section.find(folded);
  if (it == section.end()) {
    section.emplace(std::move(folded), std::move(value));
    return;
  }
  // Two sections merge recursively: {"a":{"x":1}} followed by {"a":{"y":2}} keeps both x and y. A
  // section met by a scalar, or a scalar by a section, is replaced.
  if (it->second.is_section() && value.is_section()) {
    for (auto& [k, v] : value.section()) SetKey(it->second.section(), k, std::move(v));
    return;
  }
  it->second = std::move(value);
}

Error ParseError(size_t line, size_t column, std::string_view message) {
  std::string text = "line " + std::to_string(line);
  if (column > 0) text += ", column " + std::to_string(column);
  text += ": ";
  text.append(message);
  return Error::Plain(std::move(text));
}

Error CheckUtf8Text(std::string_view s) {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utils::DecodeUtf8(s.substr(i), cp);
    if (n == 0 || cp == 0) {
      // The column counts bytes from the start of the line, from 1. In "ab\xff" the bad byte is at
      // column 3.
      return ParseError(line, i - line_start + 1, n == 0 ? "invalid UTF-8" : "NUL character");
    }
    if (cp == '\n') {
      ++line;
      line_start = i + 1;
    }
    i += n;
  }
  return Error();
}

Parser ParserFor(std::string_view extension) {
  for (const Format& f : kFormats) {
    // The first matching entry of kFormats wins, so "yml" and "yaml" both give ParseYaml.
    if (f.extension == extension) return f.parse;
  }
  return nullptr;
}

}  // namespace brenvoll::config::detail
