// Streams a WAVE file (PCM, 8 or 16 bits, one or two channels) through two
// audio sources placed left and right of the listener: the first channel
// plays from the left, the second from the right. The audio runs through
// the system library's OpenAL engine (OpenAL Soft, libopenal.so.1).
//
//   kyAudioStream FILE.wav
#include "kyAudioEngine.h"
#include "kyAudioEngine_OpenAL.h"
#include "kyAudioListener.h"
#include "kyAudioSource.h"
#include "kyAudioStreamPlayer.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterFile.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.wav\n", argv[0]);
        return 2;
    }
    kyCreateOpenALEngine();
    kyAudioEngine::useEngine(2);
    int status = 0;
    if (!kyAudioEngine::hasValidEngine()) {
        std::fprintf(stderr, "no audio engine\n");
        status = 1;
    } else {
        kyRefPointer<kyAudioListener> listener = new kyAudioListener("listener");
        listener->setDirection(kyVec3_<float>(0, 0, -1), 0, kyVec3_<float>(0, 1, 0), 1);
        kyRefPointer<kyAudioSource> left = new kyAudioSource("left");
        kyRefPointer<kyAudioSource> right = new kyAudioSource("right");
        left->setPosition(kyVec3_<float>(-1, 0, 0), 1);
        right->setPosition(kyVec3_<float>(1, 0, 0), 1);

        kyRefPointer<kySerializeAdapterFile> file = new kySerializeAdapterFile(kyString(argv[1]), KY_SERIALIZE_INPUT);
        kyAudioStreamPlayer player(left.get(), right.get());
        if (!player.setStream(file.get())) {
            std::fprintf(stderr, "%s is not a PCM WAVE file\n", argv[1]);
            status = 1;
        } else {
            std::printf("format 0x%x, %u Hz\n", static_cast<unsigned int>(player.getFormat()), player.getFrequency());
            player.play();
            // The player disables itself at the end of the stream; then the
            // queued audio plays out.
            while (player.isEnabled() || left->getAudioSourceState() == KY_AUDIO_STATE_PLAYING ||
                   right->getAudioSourceState() == KY_AUDIO_STATE_PLAYING)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            player.stop();
        }
    }
    kyAudioEngine::useEngine(-1);
    kyDestroyOpenALEngine();
    return status;
}
