#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/scripted_modem.h"

namespace gsm::test {

// The text stored at a slot by StoreStalledReadsSlots.
std::string SlotText(int slot);
// "slot 1" to "slot <count>" from the same sender at SIM slots 1 to count.
void StoreStalledReadsSlots(ScriptedModem& modem, int count);

// A host reads SIM slots 1 to 3 and deletes each slot it has read, while the modem stalls from the read of
// slot 1 on, past the time-out, and then answers everything in order: it resumes once the read of slot 2 has
// gone out (where a late answer would be taken for that read's) or that read has returned without one.
// read gives nullopt for a read that failed or was refused. Checks that no read answered another slot's
// text and that no slot went that was not read.
void RunStalledReads(ScriptedModem& modem, const std::function<std::optional<std::string>(int)>& read,
                     const std::function<void(int)>& remove);

// How a host reads: the text, or nullopt for a read that failed or was refused (the modem busy).
using SlotReader = std::function<std::optional<std::string>(int)>;

// A modem answering every line at its pace (ScriptedModem::SetPace) answers the delete of slot 1 past the
// time-out (timeOutMs) after the read of slot 1; then the host reads slots 2 to 5, each once the modem is
// ready again (waitReady): each answers its own text. Slots 1 to 5 hold SlotText.
void RunLateDeleteAtPace(ScriptedModem& modem, uint32_t timeOutMs, const SlotReader& read,
                         const std::function<bool(int)>& remove, const std::function<bool()>& waitReady);

// A modem answering at its pace stalls from the read of slot 2 on until the synchronisation line has gone out
// three times (one each time-out), then answers everything in order at that pace. A host reads slots 1 to 5
// in turn, round after round, once the modem is ready, and deletes each slot it has read; a slot whose read
// fails is read again in the next round. Checks that no read answered another slot's text, that no slot went
// that was not read, and that every slot was read in the end. Slots 1 to 5 hold SlotText.
void RunStallThenPace(ScriptedModem& modem, uint32_t timeOutMs, const SlotReader& read,
                      const std::function<bool(int)>& remove, const std::function<bool()>& waitReady);

}  // namespace gsm::test
