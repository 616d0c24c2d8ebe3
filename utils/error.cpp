/*
 * Builds Error values: every factory goes through Make, which packs text, kind, type code, payload
 * and errno into one shared immutable Rep. text() and Wrapped read that Rep.
 */
#include "utils/error.h"

namespace brenvoll {

namespace {
// Static so that text() can return a reference on success, when there is no Rep.
const std::string kEmpty;
}  // namespace

Error Error::Make(ErrorKind kind, int32_t type_code, std::string text,
                  std::shared_ptr<ErrorPayload> payload, int os_errno) {
  return Error(std::make_shared<const Rep>(
      Rep{std::move(text), kind, type_code, std::move(payload), os_errno}));
}

Error Error::Plain(std::string text) { return Make(ErrorKind::kPlain, 0, std::move(text)); }

Error Error::Transport(int32_t type_code, std::string text) {
  return Make(ErrorKind::kTransport, type_code, std::move(text));
}

Error Error::Protocol(int32_t type_code, std::string text) {
  return Make(ErrorKind::kProtocol, type_code, std::move(text));
}

Error Error::Application(int32_t type_code, std::string text) {
  return Make(ErrorKind::kApplication, type_code, std::move(text));
}

Error Error::Service(std::shared_ptr<ErrorPayload> payload) {
  // A null payload still gives a failure, with the text "<nil>".
  std::string text = payload ? payload->ErrorText() : "<nil>";
  return Make(ErrorKind::kService, 0, std::move(text), std::move(payload));
}

Error Error::Os(int err, std::string text) {
  return Make(ErrorKind::kPlain, 0, std::move(text), nullptr, err);
}

const std::string& Error::text() const { return rep_ ? rep_->text : kEmpty; }

// Reached only through Wrap when rep_ is set; the new Rep shares the payload pointer, so As<T>()
// on the wrapped error finds the same record.
Error Error::Wrapped(std::string_view prefix) const {
  std::string text;
  text.reserve(prefix.size() + rep_->text.size());
  text.append(prefix).append(rep_->text);
  return Make(rep_->kind, rep_->type_code, std::move(text), rep_->payload, rep_->os_errno);
}

}  // namespace brenvoll
