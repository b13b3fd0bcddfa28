#pragma once

#include <stdexcept>

namespace brinkwall::render {

// A failure the user can act on; the message names the problem and the file.
class RenderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace brinkwall::render
