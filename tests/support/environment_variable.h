#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testsupport {

// Sets (a value) or clears (nullopt) an environment variable while it lives, then restores
// what was there.
class EnvironmentVariable {
 public:
  EnvironmentVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(current(name_)) {
    set(value);
  }
  ~EnvironmentVariable() { set(saved_); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  static std::optional<std::string> current(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace testsupport
