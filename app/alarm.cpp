/*
 * Picks the alarm's sound path: the default name, or the argument joined under the folder.
 */
#include "app/alarm.h"

namespace kordan {

std::string AlarmSoundPath(std::optional<std::string_view> firstArgument, std::string_view soundFolder) {
  if (!firstArgument || firstArgument->empty()) return kAlarmFileName;
  return std::string(soundFolder) + "/" + std::string(*firstArgument);
}

}  // namespace kordan
