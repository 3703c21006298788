#pragma once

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

}  // namespace gsm::test
