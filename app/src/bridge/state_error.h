// A call made in a state that cannot serve it: the core library's bridge used
// before its init or initialised twice, a provider read that only the
// application root provides.
#pragma once

#include "engine/errors.h"

namespace zenquil {

class StateError : public engine::Error {
 public:
  using engine::Error::Error;
};

}  // namespace zenquil
