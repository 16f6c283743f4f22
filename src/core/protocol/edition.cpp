/*
 * Maps each edition to its fixed table of captions, file extensions, help files and device-version
 * texts. Also reads an edition letter from text.
 */
#include "core/protocol/edition.h"

namespace zorvan {

// Any value other than kJ gets the S table. Both tables are static, so the returned reference
// stays valid for the whole run.
const EditionInfo& InfoFor(Edition e) {
  static constexpr EditionInfo kJ{Edition::kJ,  "J",         "KYV540 Version:J-SV1.10", ".dia1j", ".dat1j", "4402.1",
                                  true,         "J-HelpEN.chm", "J-HelpCHS.chm", "J-DV",   "J-DV1.10"};
  static constexpr EditionInfo kS{Edition::kS,  "S",         "KYV540 Version:S-SV1.10", ".dia1s", ".dat1s", "540.1",
                                  false,        "S-HelpEN.chm", "S-HelpCHS.chm", "S-DV",   "S-DV1.10"};
  return e == Edition::kJ ? kJ : kS;
}

bool ParseEdition(const std::string& text, Edition& out) {
  // On any other text `out` is left untouched and false is returned.
  if (text == "S" || text == "s") {
    out = Edition::kS;
    return true;
  }
  if (text == "J" || text == "j") {
    out = Edition::kJ;
    return true;
  }
  return false;
}

}  // namespace zorvan
