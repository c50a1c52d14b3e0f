// What the engine calls on the program's application object.
#pragma once

#include <string>

#include "CommandLine.h"
#include "RefCounted.h"

class BrowserApp : public RefCounted {
 public:
  // Before the engine reads its switches: the application may add its own.
  virtual void OnBeforeCommandLineProcessing(const std::string& /*processType*/, CommandLine&) {}
  // The engine is ready; from the main loop.
  virtual void OnContextInitialized() {}
};
