#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace testsupport {

// Local times of this process in the given zone (a tz database name) while it lives; the zone
// before comes back after.
class InTimeZone {
 public:
  explicit InTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      hadZone_ = true;
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~InTimeZone() {
    if (hadZone_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  InTimeZone(const InTimeZone&) = delete;
  InTimeZone& operator=(const InTimeZone&) = delete;

 private:
  bool hadZone_ = false;
  std::string old_;
};

}  // namespace testsupport
