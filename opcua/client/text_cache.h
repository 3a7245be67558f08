#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace opcua::client {

// What a text the caller names (a node id, say) was worth the first time, kept for the calls
// that follow. A caller naming ever new texts cannot grow it without bound: it is cleared whole
// once it holds kLimit entries, and each text is worked out again at its next use.
template <class Value>
class TextCache {
 public:
  static constexpr std::size_t kLimit = 1024;

  // The kept value, or null.
  [[gnu::hot]] const Value* find(std::string_view text) const {
    const auto found = entries_.find(text);
    return found == entries_.end() ? nullptr : &found->second;
  }
  // Keeps value for text; valid until the next keep or clear.
  const Value& keep(std::string_view text, Value value) {
    if (entries_.size() >= kLimit) entries_.clear();
    return entries_.emplace(std::string(text), std::move(value)).first->second;
  }

 private:
  std::map<std::string, Value, std::less<>> entries_;
};

}  // namespace opcua::client
