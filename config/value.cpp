#include "config/value.h"

namespace brenvoll::config {

void Value::ReleaseChildren() noexcept {
  // Values that still hold children wait here instead of on the call stack; scalars
  // and empty containers are freed where they stand.
  std::vector<Value> pending;
  auto take = [&pending](Value& child) {
    if (!child.HoldsChildren()) return;
    pending.push_back(std::move(child));
    child.data_ = std::monostate();
  };
  auto take_all = [&take](Value& v) {
    if (List* l = std::get_if<List>(&v.data_)) {
      for (Value& c : *l) take(c);
    } else if (Section* s = std::get_if<Section>(&v.data_)) {
      for (auto& [k, c] : *s) take(c);
    }
  };
  try {
    take_all(*this);
    while (!pending.empty()) {
      Value v = std::move(pending.back());
      pending.pop_back();
      take_all(v);
    }
  } catch (...) {
    // Out of memory for the list: what is left is freed the ordinary way.
  }
}

void Value::MarkDottedKeys() {
  std::vector<Value*> pending{this};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    Section* s = std::get_if<Section>(&v->data_);
    if (!s) continue;
    v->dotted_keys_ = false;
    for (auto& [k, c] : *s) {
      if (k.find('.') != std::string::npos) v->dotted_keys_ = true;
      if (c.is_section()) pending.push_back(&c);
    }
  }
}

}  // namespace brenvoll::config
