/*
 * Checks that AlarmPlayer stays quiet, and raises no error, when its file is missing or is not a
 * sound, and that the shipped sound opens and its Play calls return.
 */
#include "app/alarm_player.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace kordan {
namespace {

TEST(AlarmPlayerTest, AMissingOrUnplayableFileLeavesEveryAlarmSilentWithoutAnError) {
  QTemporaryDir dir;
  AlarmPlayer missing(dir.filePath("Sound.wav"));
  missing.SetSound();
  EXPECT_FALSE(missing.IsOpen());
  // Play on a player that never opened must just return.
  missing.Play();

  QFile garbage(dir.filePath("garbage.wav"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("not a sound");
  garbage.close();
  AlarmPlayer unplayable(garbage.fileName());
  unplayable.SetSound();
  unplayable.Play();
  // Playing the broken file a second time must also pass without a fault.
  unplayable.Play();
}

TEST(AlarmPlayerTest, TheShippedSoundOpensAndPlaysWithoutWaiting) {
  AlarmPlayer player(QStringLiteral(KORDAN_SOUND_FILE));
  player.SetSound();
  EXPECT_TRUE(player.IsOpen());
  player.Play();
  player.Play();  // still playing: goes on
}

}  // namespace
}  // namespace kordan
