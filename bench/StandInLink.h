// The stand-in tunnel alone: this process and a game double's echo peer over
// one connection of libchanlink.so, as the program talks to the game but
// without the program; or any tunnel library and an echo peer of the
// caller's.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace bench {

class StandInLink {
 public:
  // tunnelId: the game double's tunnel; unique among the links of a run.
  explicit StandInLink(const std::string& tunnelId);
  // library dialling address, where the caller's echo listens (or soon will).
  StandInLink(const std::string& library, const std::string& address);
  ~StandInLink();

  bool Connected() const;
  // One request of size bytes and its echo, in microseconds; nothing after
  // 5 s without the echo.
  std::optional<double> RoundTripUs(size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
