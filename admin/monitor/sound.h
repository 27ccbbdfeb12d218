#pragma once
// The warning sound of the monitors: every sound goes through these three calls, so that
// tests can record them; the platform's player plays wave files asynchronously.

#include <string>

class TSoundPlayer {
public:
    virtual ~TSoundPlayer() = default;
    // Starts playing the wave file and returns at once; `loop` repeats it until stop.
    // A missing or unplayable file plays nothing.
    virtual void play(const std::string& file, bool loop) = 0;
    // Stops whatever plays.
    virtual void stop() = 0;
    // The system's standard beep.
    virtual void beep() = 0;
};

// The player in use: the platform's unless a test has put another in.
TSoundPlayer& sound_player();
// Puts `player` in (nullptr: the platform's again); the caller keeps it alive meanwhile.
void set_sound_player(TSoundPlayer* player);
