#include "tests/support/stalled_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace gsm::test {

std::string SlotText(int slot) {
  return "slot " + std::to_string(slot);
}

void StoreStalledReadsSlots(ScriptedModem& modem, int count) {
  for (int slot = 1; slot <= count; ++slot)
    ASSERT_TRUE(modem.StoreDeliver("SM", slot, "+79001234567", SlotText(slot)));
}

void RunStalledReads(ScriptedModem& modem, const std::function<std::optional<std::string>(int)>& read,
                     const std::function<void(int)>& remove) {
  const size_t from = modem.CommandCount();
  modem.Override("AT+CMGR=1", Reaction::Normal().Stalling(), 1);
  std::atomic<bool> secondReturned{false};
  std::thread resumer([&] {
    while (!secondReturned.load() && !modem.WaitForCommand("AT+CMGR=2", 10, from))
      ;
    modem.Resume();
  });
  std::map<int, std::string> texts;
  for (int slot = 1; slot <= 3; ++slot) {
    const std::optional<std::string> text = read(slot);
    if (slot == 2) secondReturned = true;
    if (!text) continue;
    texts[slot] = *text;
    remove(slot);
  }
  resumer.join();
  for (const auto& [slot, text] : texts)
    EXPECT_EQ(text, SlotText(slot)) << "slot " << slot << " answered another slot's text";
  for (int slot = 1; slot <= 3; ++slot) {
    if (!modem.Stored("SM", slot)) {
      EXPECT_EQ(texts[slot], SlotText(slot)) << "slot " << slot << " went unseen";
    }
  }
}

}  // namespace gsm::test
