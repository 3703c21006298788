#pragma once

#include <string>

#include "gsm/comm/component.h"

namespace gsm {

class TvqCustomATProcessor;

// One reply of the modem: everything received since it was last cleared and the pattern that ended it.
class TATReply : public TObject {
 public:
  explicit TATReply(TvqCustomATProcessor* Processor) : Processor(Processor) {}

  TvqCustomATProcessor* Processor;  // its active driver resolves ResponseIndex
  std::string Raw;
  std::string Body;       // Raw without the matched pattern, trimmed
  int ResponseIndex = 0;  // -1 none
  int CommandIndex = 0;   // -1 none
  bool Complete = false;

  void Clear();
  // Copies the reply's texts, indexes and completion; a null Source changes nothing.
  void Assign(const TATReply* Source);
  // The matched pattern of the engine's active driver has the ERROR code.
  bool IsError() const;
};

}  // namespace gsm
