// The application with the framework's defaults: what a program built on the
// framework starts from.
#pragma once

#include "framework/app/app.hpp"

namespace tarvo::framework {

// A builder with the framework's core plugins registered, ahead of any the
// application adds.
AppBuilder default_app_builder();

}  // namespace tarvo::framework
