/*
 * Resets, copies and classifies a modem reply: Clear sets both indexes to none (-1), and Assign
 * copies everything except Processor.
 */
#include "gsm/modem/at_reply.h"

#include "gsm/modem/at_processor.h"

namespace gsm {

void TATReply::Clear() {
  Raw.clear();
  Body.clear();
  ResponseIndex = -1;
  CommandIndex = -1;
  Complete = false;
}

void TATReply::Assign(const TATReply* Source) {
  if (Source == nullptr) return;
  Raw = Source->Raw;
  Body = Source->Body;
  ResponseIndex = Source->ResponseIndex;
  CommandIndex = Source->CommandIndex;
  Complete = Source->Complete;
}

bool TATReply::IsError() const {
  // No engine or no matched pattern counts as no error.
  if (Processor == nullptr || ResponseIndex < 0) return false;
  return Processor->ResponseCode(ResponseIndex) == TvqCustomATProcessor::kCodeError;
}

}  // namespace gsm
