// Puts the C library into a decimal-comma locale for one test, as Qt does from the environment (LC_ALL=
// de_DE.UTF-8); scripts/setup.sh generates de_DE.UTF-8. active() is false when no such locale exists.
#pragma once

#include <clocale>
#include <string>

namespace zorvan::test {

class CommaLocale {
 public:
  CommaLocale() {
    if (const char* now = std::setlocale(LC_ALL, nullptr)) old_ = now;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
        active_ = true;
        return;
      }
    }
    std::setlocale(LC_ALL, old_.c_str());
  }
  ~CommaLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string old_ = "C";
  bool active_ = false;
};

}  // namespace zorvan::test
