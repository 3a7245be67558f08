#include "opcua/com/utf8_texts.h"

#include <cstring>

#include "opcua/com/utf16.h"

namespace opcua::com {
namespace {

// A program that makes up a new text for every call does not grow the table without end.
constexpr std::size_t kMaxTexts = 1024;

}  // namespace

bool Utf8Texts::ByLengthThenBytes::operator()(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) < 0;
}

[[gnu::hot]] const std::string& Utf8Texts::of(std::u16string_view text) {
  const auto found = texts_.find(text);
  if (found != texts_.end()) return found->second;
  if (texts_.size() >= kMaxTexts) texts_.clear();
  return texts_.emplace(std::u16string(text), toUtf8(text)).first->second;
}

}  // namespace opcua::com
