// The alarm player on Qt Multimedia.
#pragma once

#include <QString>

#include <memory>

#include "app/alarm.h"

class QAudioOutput;
class QMediaPlayer;

namespace kordan {

class AlarmPlayer final : public Alarm {
 public:
  explicit AlarmPlayer(QString path);
  ~AlarmPlayer() override;

  void SetSound() override;
  void Play() override;
  // True only after SetSound found a regular file at the path and made the player.
  bool IsOpen() const { return player_ != nullptr; }

 private:
  QString path_;
  // Declared before player_, so the player is destroyed first, while its output still exists.
  std::unique_ptr<QAudioOutput> output_;
  std::unique_ptr<QMediaPlayer> player_;
};

}  // namespace kordan
