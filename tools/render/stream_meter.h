#pragma once

// Every figure of one stream of audio (the input, or the output as written):
// loudness, each channel's BS.1770 true peak through a meter of its own
// (loudness.h), each channel's oversampled true peak (true_peak.h). Each of
// these parts may run on a thread of its own, taking the blocks in order, so
// the figures are the same bits whether it does or not; the render goes on
// while they work.

#include "tools/render/loudness.h"
#include "tools/render/true_peak.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brinkwall::render {

class StreamMeter {
  public:
    // `threaded`: the parts on threads of their own where they can be
    // started (else on the caller's). Throws RenderError when a meter
    // refuses the layout or rate.
    StreamMeter(int channels, int sampleRate, bool threaded);
    ~StreamMeter();
    StreamMeter(const StreamMeter&) = delete;
    StreamMeter& operator=(const StreamMeter&) = delete;

    // Gathered into large blocks, so the parts are handed work, not chatter.
    template <typename Sample> void add(const Sample* interleaved, std::size_t frames)
    {
        pending.insert(pending.end(), interleaved, interleaved + frames * channels);
        if (pending.size() >= gathered * channels) {
            flush();
        }
    }
    // Waits for the parts and gives their figures; nothing may be added
    // after. Throws RenderError when a part failed (out of memory, or a
    // meter's own error): a part that fails is fed no more, and its queue
    // is still drained, so the render never waits on it.
    LoudnessFigures figures();

  private:
    using Block = std::shared_ptr<const std::vector<double>>;

    // One part: what it does with a block, its queue and, when threaded,
    // its thread.
    struct Part {
        std::function<void(const Block&)> feed;
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Block> queue;
        bool closed = false;
        std::thread thread;
        std::exception_ptr failure; // the first, kept for figures()
    };

    static constexpr std::size_t gathered = 16384; // frames per block handed over

    void flush();
    void hand(Block block);
    static void run(Part& part);
    static void feed(Part& part, const Block& block) noexcept;
    void stop();
    // One channel of a block, into `into`.
    void channel(const Block& block, std::size_t c, std::vector<double>& into) const;

    std::size_t channels;
    // Blocks every part is done with (kept past the parts, which may hold one).
    std::mutex spareLock;
    std::vector<std::unique_ptr<std::vector<double>>> spares;
    LoudnessMeter loudness;
    std::vector<std::unique_ptr<Bs1770PeakMeter>> bs1770Peaks;
    std::vector<std::unique_ptr<TruePeakMeter>> truePeaks;
    std::vector<std::unique_ptr<Part>> parts;
    std::vector<double> pending;
    bool threaded = false;
};

} // namespace brinkwall::render
