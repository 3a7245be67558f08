#pragma once

#include <map>
#include <string>
#include <string_view>

namespace opcua::com {

// The UTF-8 form of the object model's texts, kept per text: the window passes the same
// endpoint and node texts on every tick, so each is converted once and not at every call.
class Utf8Texts {
 public:
  // The UTF-8 form of text (as toUtf8 gives it); valid until the next call.
  const std::string& of(std::u16string_view text);

 private:
  // Shorter texts first, those of one length by their bytes: an order that settles most
  // comparisons on the length and the rest with one memcmp, not code unit by code unit.
  struct ByLengthThenBytes {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };

  std::map<std::u16string, std::string, ByLengthThenBytes> texts_;
};

}  // namespace opcua::com
