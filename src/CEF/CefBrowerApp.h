// CCefBrowserApp: the application object. Its browser side adds the engine
// switches and creates the one browser once the engine is ready; its render
// side lives in the web process extension.
#pragma once

#include <string>

#include "BrowserApp.h"
#include "CommandLine.h"

class CCefBrowserApp : public BrowserApp {
 public:
  CCefBrowserApp* GetBrowserProcessHandler() { return this; }

  void OnBeforeCommandLineProcessing(const std::string& processType,
                                     CommandLine& commandLine) override;
  void OnContextInitialized() override;
  // A notice was sent to the game: the follower ends the program.
  bool OnProcessMessageReceived(const std::string& name, GVariant* parameters) override;
};
