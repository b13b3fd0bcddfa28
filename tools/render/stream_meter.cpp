#include "tools/render/stream_meter.h"

#include "tools/render/render_error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <new>
#include <system_error>
#include <utility>

namespace brinkwall::render {

namespace {

// Blocks waiting per part before the render waits for it: memory stays
// bounded however slow a part is.
constexpr std::size_t mostWaiting = 8;

} // namespace

StreamMeter::StreamMeter(int channelCount, int sampleRate, bool wantThreads)
    : channels(static_cast<std::size_t>(channelCount)), loudness(channelCount, sampleRate)
{
    const auto add = [&](std::function<void(const Block&)> feed) {
        parts.push_back(std::make_unique<Part>());
        parts.back()->feed = std::move(feed);
    };
    add([this](const Block& block) { loudness.add(block->data(), block->size() / channels); });
    for (std::size_t c = 0; c < channels; ++c) {
        bs1770Peaks.push_back(std::make_unique<Bs1770PeakMeter>(sampleRate));
        truePeaks.push_back(std::make_unique<TruePeakMeter>(1, sampleRate));
        // Both peaks of a channel in one part: one copy of the channel, and
        // the BS.1770 meter is a small share of the oversampled one's work.
        add([this, c, one = std::vector<double>()](const Block& block) mutable {
            channel(block, c, one);
            bs1770Peaks[c]->add(one.data(), one.size());
            truePeaks[c]->add(one.data(), one.size());
        });
    }
    // At most every queue full and one block at each end: the spares never
    // grow (a deleter that had to allocate could throw).
    spares.reserve(parts.size() * (mostWaiting + 1) + 2);
    if (!wantThreads) {
        return;
    }
    try {
        for (auto& part : parts) {
            Part* own = part.get();
            part->thread = std::thread([own] { run(*own); });
        }
        threaded = true;
    } catch (const std::system_error&) {
        // Not every thread to be had (a process limit): the parts run inline.
        stop();
    }
}

StreamMeter::~StreamMeter()
{
    // Joins before the members go: the threads use the meters, and destroying a joinable
    // std::thread ends the process. Samples still in `pending` are dropped.
    stop();
}

void StreamMeter::channel(const Block& block, std::size_t c, std::vector<double>& into) const
{
    const std::size_t frames = block->size() / channels;
    into.resize(frames);
    const double* from = block->data();
    double* to = into.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        // Two frames a step: their left samples, or their right ones.
        for (; i + 2 <= frames; i += 2) {
            const __m128d first = _mm_loadu_pd(from + 2 * i), second = _mm_loadu_pd(from + 2 * i + 2);
            _mm_storeu_pd(to + i, c == 0 ? _mm_unpacklo_pd(first, second) : _mm_unpackhi_pd(first, second));
        }
    }
#endif
    for (; i < frames; ++i) {
        to[i] = from[i * channels + c];
    }
}

void StreamMeter::flush()
{
    if (pending.empty()) {
        return;
    }
    // A block goes back to the spares when the last part is done with it:
    // the same few buffers for the whole file, not a fresh mapping (and its
    // page faults) for every block.
    auto* data = new std::vector<double>(std::move(pending));
    hand(Block(data, [this](const std::vector<double>* done) {
        std::lock_guard<std::mutex> hold(spareLock);
        spares.emplace_back(const_cast<std::vector<double>*>(done));
    }));
    std::unique_ptr<std::vector<double>> spare;
    {
        std::lock_guard<std::mutex> hold(spareLock);
        if (!spares.empty()) {
            spare = std::move(spares.back());
            spares.pop_back();
        }
    }
    if (spare) {
        pending = std::move(*spare);
    }
    pending.clear();
    pending.reserve(gathered * channels);
}

void StreamMeter::hand(Block block)
{
    for (auto& part : parts) {
        if (!threaded) {
            feed(*part, block);
            continue;
        }
        std::unique_lock<std::mutex> hold(part->lock);
        part->changed.wait(hold, [&] { return part->queue.size() < mostWaiting; });
        part->queue.push_back(block);
        part->changed.notify_all();
    }
}

void StreamMeter::run(Part& part)
{
    for (;;) {
        Block block;
        {
            std::unique_lock<std::mutex> hold(part.lock);
            part.changed.wait(hold, [&] { return !part.queue.empty() || part.closed; });
            if (part.queue.empty()) {
                return; // closed and drained
            }
            block = std::move(part.queue.front());
            part.queue.pop_front();
            part.changed.notify_all();
        }
        feed(part, block);
    }
}

void StreamMeter::feed(Part& part, const Block& block) noexcept
{
    if (part.failure) {
        return;
    }
    try {
        part.feed(block);
    } catch (...) {
        part.failure = std::current_exception();
    }
}

void StreamMeter::stop()
{
    for (auto& part : parts) {
        if (part->thread.joinable()) {
            {
                std::lock_guard<std::mutex> hold(part->lock);
                // Set under the lock, so run() cannot miss it between testing its condition and
                // going to sleep.
                part->closed = true;
            }
            part->changed.notify_all();
            part->thread.join();
        }
    }
    threaded = false;
}

LoudnessFigures StreamMeter::figures()
{
    flush();
    stop(); // every block handed over is measured first
    for (const auto& part : parts) {
        if (!part->failure) {
            continue;
        }
        try {
            std::rethrow_exception(part->failure);
        } catch (const std::bad_alloc&) {
            throw RenderError("out of memory");
        } catch (const RenderError&) {
            throw;
        } catch (const std::exception& e) {
            throw RenderError(e.what());
        }
    }
    LoudnessFigures f = loudness.figures();
    for (std::size_t c = 0; c < channels; ++c) {
        const double bs1770 = bs1770Peaks[c]->peak();
        const double oversampled = truePeaks[c]->peak();
        f.bs1770TruePeak = bs1770 > f.bs1770TruePeak ? bs1770 : f.bs1770TruePeak;
        f.truePeak = oversampled > f.truePeak ? oversampled : f.truePeak;
    }
    return f;
}

} // namespace brinkwall::render
