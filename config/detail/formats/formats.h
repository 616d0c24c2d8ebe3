// The file formats of the settings reader. Each parser turns the whole file text into
// a section tree with every key case-folded (FoldKey), or gives an error whose text names the
// line (and column where known). Parsers keep no state: safe from several threads.
#ifndef BRENVOLL_CONFIG_DETAIL_FORMATS_FORMATS_H_
#define BRENVOLL_CONFIG_DETAIL_FORMATS_FORMATS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "config/value.h"
#include "utils/error.h"

namespace brenvoll::config::detail {

// Deeper nesting than this is refused: the trees are walked recursively.
inline constexpr int kMaxDepth = 256;

[[nodiscard]] Result<Value::Section> ParseJson(std::string_view text);
[[nodiscard]] Result<Value::Section> ParseToml(std::string_view text);
[[nodiscard]] Result<Value::Section> ParseYaml(std::string_view text);
[[nodiscard]] Result<Value::Section> ParseProperties(std::string_view text);
[[nodiscard]] Result<Value::Section> ParseHcl(std::string_view text);

using Parser = Result<Value::Section> (*)(std::string_view);

struct Format {
  std::string_view extension;  // without the dot
  Parser parse;
};

// Every recognised file extension and its parser, in the order in which the settings
// reader looks for a file in each folder.
inline constexpr std::array<Format, 8> kFormats = {{
    {"json", ParseJson},
    {"toml", ParseToml},
    {"yaml", ParseYaml},
    {"yml", ParseYaml},
    {"properties", ParseProperties},
    {"props", ParseProperties},
    {"prop", ParseProperties},
    {"hcl", ParseHcl},
}};

// The parser for a recognised extension ("json", "yml", ...); null for any other.
Parser ParserFor(std::string_view extension);

// Stores `value` under the folded `key`. When both the old and the new value are
// sections they are merged key by key; otherwise the later value wins.
void SetKey(Value::Section& section, std::string_view key, Value value);

// Text formats refuse binary junk up front: the place of the first byte that is not
// UTF-8, or of a NUL.
Error CheckUtf8Text(std::string_view text);

// Every character by Unicode's simple case folding (utils::SimpleFold): the form in
// which keys are stored and matched.
std::string FoldKey(std::string_view text);

// `text` without the UTF-8 byte-order mark that some editors put first.
std::string_view SkipByteOrderMark(std::string_view text);

// "line 3, column 7: <message>" (column left out when 0), as a plain error.
Error ParseError(size_t line, size_t column, std::string_view message);

}  // namespace brenvoll::config::detail

#endif  // BRENVOLL_CONFIG_DETAIL_FORMATS_FORMATS_H_
