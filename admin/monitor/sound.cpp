/*
 * Routes every warning sound to one player: the platform player, built on PlaySoundA and
 * MessageBeep, unless set_sound_player has put in a test's player.
 */
#include "sound.h"

#include <windows.h>

#include <mmsystem.h>

namespace {

class PlatformSound : public TSoundPlayer {
public:
    void play(const std::string& file, bool loop) override
    {
        // Without SND_NODEFAULT a missing file would play the system's default sound.
        PlaySoundA(file.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | (loop ? SND_LOOP : 0));
    }
    void stop() override { PlaySoundA(nullptr, nullptr, 0); }
    void beep() override { MessageBeep(MB_OK); }
};

PlatformSound platform;
TSoundPlayer* current = nullptr;

}  // namespace

// A null current falls back to the platform player, so set_sound_player(nullptr) restores it.
TSoundPlayer& sound_player() { return current ? *current : platform; }

void set_sound_player(TSoundPlayer* player) { current = player; }
