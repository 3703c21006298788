/*
 * Drives the stalled-read scenarios against a ScriptedModem. Each run has two threads: the test
 * thread makes the host's read and remove calls, and a resumer thread waits for a chosen command
 * to go out and then ends the modem's stall. They share the modem and an atomic flag. The test
 * thread sets the flag once the resumer's trigger can no longer come, so the resumer stops
 * waiting. Texts read are collected per slot and checked at the end: each must be its own slot's
 * text, and every slot gone from SIM storage must have been read.
 */
#include "tests/support/stalled_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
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
  // Searches start from this count, so only commands sent from now on can set off the resumer.
  const size_t from = modem.CommandCount();
  modem.Override("AT+CMGR=1", Reaction::Normal().Stalling(), 1);
  std::atomic<bool> secondReturned{false};
  std::thread resumer([&] {
    // Waits in short steps rather than one long wait, so the loop also ends once the slot 2 read
    // has returned without its command having gone out.
    while (!secondReturned.load() && !modem.WaitForCommand("AT+CMGR=2", 10, from))
      ;
    // Resumes only once the stall has begun; a resume that came before it would end nothing.
    modem.WaitForStall();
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
      // texts[slot] gives an empty string for a slot never read, so a slot deleted without being
      // read fails here.
      EXPECT_EQ(texts[slot], SlotText(slot)) << "slot " << slot << " went unseen";
    }
  }
}

void RunLateDeleteAtPace(ScriptedModem& modem, uint32_t timeOutMs, const SlotReader& read,
                         const std::function<bool(int)>& remove, const std::function<bool()>& waitReady) {
  ASSERT_TRUE(waitReady());
  ASSERT_EQ(read(1), SlotText(1));
  // Delays the delete's answer by a twentieth past the time-out. For a 1000 ms time-out that is
  // 1000 + 50 = 1050 ms, so the host gives up while the answer is still to come.
  modem.Override("AT+CMGD=1", Reaction::Normal().Delay(timeOutMs + timeOutMs / 20), 1);
  EXPECT_FALSE(remove(1)) << "answered in time";
  for (int slot = 2; slot <= 5; ++slot) {
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(read(slot), SlotText(slot)) << "slot " << slot;
  }
}

void RunStallThenPace(ScriptedModem& modem, uint32_t timeOutMs, const SlotReader& read,
                      const std::function<bool(int)>& remove, const std::function<bool()>& waitReady) {
  constexpr int kSlots = 5;
  constexpr int kTries = 4;
  ASSERT_TRUE(waitReady());
  const size_t from = modem.CommandCount();
  modem.Override("AT+CMGR=2", Reaction::Normal().Stalling(), 1);
  std::atomic<bool> done{false};
  std::thread resumer([&] {
    // After the stalled read, follows up to three later "AT" lines, each searched from one past
    // the previous match. It stops early when a wait fails or the host is done, and each wait is
    // bounded by four time-outs.
    std::optional<size_t> at = modem.WaitForCommand("AT+CMGR=2", 4 * timeOutMs, from);
    for (int sync = 0; sync < 3 && at && !done.load(); ++sync)
      at = modem.WaitForCommand("AT", 4 * timeOutMs, *at + 1);
    modem.WaitForStall();
    modem.Resume();
  });
  std::map<int, std::string> texts;
  // At most four rounds, ending as soon as all five slots have a text; failed reads are retried in
  // the next round.
  for (int round = 0; round < kTries && texts.size() < static_cast<size_t>(kSlots); ++round) {
    for (int slot = 1; slot <= kSlots; ++slot) {
      if (texts.contains(slot) || !waitReady()) continue;
      const std::optional<std::string> text = read(slot);
      if (!text) continue;
      texts[slot] = *text;
      remove(slot);
    }
  }
  // Set before the join so the resumer stops looking for synchronisation lines that will no longer
  // come.
  done = true;
  resumer.join();
  for (const auto& [slot, text] : texts)
    EXPECT_EQ(text, SlotText(slot)) << "slot " << slot << " answered another slot's text";
  for (int slot = 1; slot <= kSlots; ++slot) {
    EXPECT_TRUE(texts.contains(slot)) << "slot " << slot << " never read";
    if (!modem.Stored("SM", slot)) {
      EXPECT_EQ(texts[slot], SlotText(slot)) << "slot " << slot << " went unseen";
    }
  }
}

}  // namespace gsm::test
