// The alarm sound: where its file is, and the player the window's logic asks to play.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kordan {

// The system's sound folder, where a file named on the command line is looked for.
inline constexpr const char* kSystemSoundFolder = "/usr/share/sounds";
inline constexpr const char* kAlarmFileName = "Sound.wav";

// "Sound.wav" in the current directory without a first argument (or with an empty one), else that file in
// the system sound folder.
std::string AlarmSoundPath(std::optional<std::string_view> firstArgument,
                           std::string_view soundFolder = kSystemSoundFolder);

class Alarm {
 public:
  virtual ~Alarm() = default;
  // Opens the player on its file once, at start-up; a file that cannot be played leaves every alarm silent.
  virtual void SetSound() = 0;
  // Starts the sound and returns at once; a sound still playing goes on. Never fails.
  virtual void Play() = 0;
};

}  // namespace kordan
