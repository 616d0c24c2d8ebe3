/*
 * Builds one JSON object per log entry on a single line, with the keys in a fixed order: level,
 * ts, caller when known, msg, each field, and stacktrace when present. Strings are escaped by the
 * json helpers. Field values are appended as already-encoded JSON text.
 */
#include "log/detail/encoder.h"

#include "log/detail/json.h"

namespace brenvoll::log::detail {

namespace {

// Keeps the last two path parts: "/srv/app/log/detail/day.cpp" gives "detail/day.cpp", while
// "/day.cpp" and "log/day.cpp" stay whole.
std::string_view ShortPath(std::string_view file) {
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t before = file.rfind('/', last - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  return file;
}

}  // namespace

void AppendShortCaller(std::string& out, std::string_view file, unsigned line) {
  out.append(ShortPath(file)).push_back(':');
  AppendUint(out, line);
}

void EncodeEntry(const Entry& e, std::string& out) {
  out.append("{\"level\":");
  AppendJsonString(out, LevelText(e.level));
  out.append(",\"ts\":\"");
  AppendTimeText(out, e.time);
  out.push_back('"');
  if (!e.caller_file.empty()) {
    out.append(",\"caller\":");
    // AppendJsonString closes the string with a quote, which the next line removes so the string
    // can be reopened.
    AppendJsonString(out, ShortPath(e.caller_file));
    out.pop_back();  // the line number goes inside the same string
    out.push_back(':');
    AppendUint(out, e.caller_line);
    out.push_back('"');
  }
  out.append(",\"msg\":");
  if (e.message.data() == nullptr) {
    out.append("null");
  } else {
    AppendJsonString(out, e.message);
  }
  for (const Field& f : e.fields) {
    out.push_back(',');
    AppendJsonString(out, f.key());
    out.push_back(':');
    // Appended without escaping, so json() must already be valid JSON.
    out.append(f.json());
  }
  if (!e.stacktrace.empty()) {
    out.append(",\"stacktrace\":");
    AppendJsonString(out, e.stacktrace);
  }
  out.append("}\n");
}

}  // namespace brenvoll::log::detail
