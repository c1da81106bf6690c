// A failed output: a file that cannot be created or written (full disk), a lost device.
#pragma once

#include <stdexcept>

namespace engine::output {

class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace engine::output
