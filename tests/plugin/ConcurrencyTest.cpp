// The processor's threads meeting as in a host: the audio thread runs blocks,
// another thread automates parameters, and the message thread runs the
// editor's timer reading the display values. Meant to run under
// ThreadSanitizer (the tsan preset); without it, it still checks that the
// audio thread ran and published sane values, but finds a race only when the
// race crashes or hangs the run, and says so in its output.
//
// The audio thread runs a block and then pauses, as a device callback does.
// Running flat out it hid a race planted between the editor's timer and the
// audio thread from ThreadSanitizer in about half of the runs; paced, the
// same race was reported in every run.

#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>
#include <thread>

namespace
{
#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif
#else
constexpr bool underThreadSanitizer = false;
#endif
} // namespace

TEST (Concurrency, EditorTimerAudioThreadAndAutomationRunTogether)
{
    if (! underThreadSanitizer)
        std::cout << "[ note     ] not built with ThreadSanitizer: a data race fails this test only if it crashes or hangs;"
                     " scripts/sanitizers.sh tsan runs it where races are reported\n";

    CordivoxProcessor p;
    p.prepareToPlay (48000.0, 128);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());

    const auto signal = signals::pluck (220.0, 1.0, 48000.0, 0.4f);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        size_t position = 0;
        while (! stop.load())
        {
            for (int i = 0; i < 128; ++i, ++position)
            {
                const float x = signal[position % signal.size()];
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::thread automation ([&]
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const auto& params = p.getParameters();
        while (! stop.load())
        {
            params[(int) (rng() % (unsigned) params.size())]->setValueNotifyingHost (unit (rng));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The message thread: the editor's timer and the attachments' updates run here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);

    stop.store (true);
    audio.join();
    automation.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_TRUE (std::isfinite (p.displayLevelDb.load()));
    EXPECT_GE (p.displayLevelDb.load(), -120.0f);
    editor.reset();
}
