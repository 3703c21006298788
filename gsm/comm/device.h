#pragma once

#include <string>

#include "gsm/comm/component.h"

namespace gsm {

class TvqBaseIO;

// One device that an IO component could open; its list entry shows Name.
class TvqDevice : public TObject {
 public:
  int Index = -1;              // position in the owner's device list
  TvqBaseIO* Owner = nullptr;  // the IO component whose list holds it
  int PortNumber = 0;          // COM port number; the list's sort key
  std::string Name;
};

}  // namespace gsm
