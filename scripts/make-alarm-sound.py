#!/usr/bin/env python3
"""Writes resources/Sound.wav: a two-tone alarm (880 Hz and 660 Hz, three times), 16-bit mono PCM."""
import math
import pathlib
import struct
import wave

RATE = 22050
TONE_SECONDS = 0.2
FADE_SECONDS = 0.01
VOLUME = 0.6


def tone(frequency):
    count = int(RATE * TONE_SECONDS)
    fade = int(RATE * FADE_SECONDS)
    samples = []
    for i in range(count):
        # Short fades at both ends keep the switch between tones from clicking.
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        samples.append(VOLUME * envelope * math.sin(2 * math.pi * frequency * i / RATE))
    return samples


def main():
    samples = []
    for _ in range(3):
        samples += tone(880) + tone(660)
    target = pathlib.Path(__file__).resolve().parent.parent / "resources" / "Sound.wav"
    with wave.open(str(target), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))
    print(target)


if __name__ == "__main__":
    main()
