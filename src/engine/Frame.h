// The frame a load error happened in: the main frame, or a sub-frame known
// by the web process extension's id for it.
#pragma once

#include <cstdint>

class Frame {
 public:
  static Frame Main() { return Frame(true, 0); }
  static Frame Sub(uint64_t id) { return Frame(false, id); }
  bool IsMain() const { return main_; }
  uint64_t GetIdentifier() const { return id_; }

 private:
  Frame(bool main, uint64_t id) : main_(main), id_(id) {}
  bool main_;
  uint64_t id_;
};
