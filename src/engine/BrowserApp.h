// What the engine calls on the program's application object.
#pragma once

#include <glib.h>

#include <string>

#include "CommandLine.h"
#include "RefCounted.h"

class BrowserApp : public RefCounted {
 public:
  // Before the engine reads its switches: the application may add its own.
  virtual void OnBeforeCommandLineProcessing(const std::string& /*processType*/, CommandLine&) {}
  // The engine is ready; from the main loop.
  virtual void OnContextInitialized() {}
  // A web process's message to the whole engine rather than to one browser
  // (it may come from a page whose view is already gone). True: handled.
  virtual bool OnProcessMessageReceived(const std::string& /*name*/, GVariant* /*parameters*/) {
    return false;
  }
};
