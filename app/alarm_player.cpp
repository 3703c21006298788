#include "app/alarm_player.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace kordan {

AlarmPlayer::AlarmPlayer(QString path) : path_(std::move(path)) {}

AlarmPlayer::~AlarmPlayer() = default;

void AlarmPlayer::SetSound() {
  // A missing file leaves the player closed; errors of a file that cannot be played are ignored: every alarm
  // is then silent, and nothing is shown or logged.
  const QFileInfo file(path_);
  if (!file.isFile()) return;
  output_ = std::make_unique<QAudioOutput>();
  player_ = std::make_unique<QMediaPlayer>();
  player_->setAudioOutput(output_.get());
  player_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
}

void AlarmPlayer::Play() {
  if (!player_) return;
  // A sound still playing goes on; one that ended starts again from its beginning.
  if (player_->playbackState() != QMediaPlayer::PlayingState) player_->play();
}

}  // namespace kordan
