#pragma once
// The error of the provider contract: what a provider's lobby or room side
// throws when the page cannot be read at this moment. The engine catches it
// and reads again later; chrome::CDPError derives from it.

#include <stdexcept>

namespace brisquel {

class PageReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace brisquel
