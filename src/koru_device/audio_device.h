// The sound card: the software mixer run in SDL's audio callback, under the
// mixer lock, with the "sound-rate", "sound-channels" and "sound-mixahead"
// settings.
#pragma once
#include "koru/audio.h"

struct KoruWindow;

// The device driver's table (open takes the window, which it does not need).
const AudioOps& audio_device_ops();
// Opens the first driver the settings allow (the device unless "waveout" is
// off) and makes it current. False, with a log line, leaves the game silent.
bool audio_open(KoruWindow* window);
