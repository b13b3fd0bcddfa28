/*
 * Draws a progress line on standard error that overwrites itself with a carriage return, for one
 * file or for a batch. A single render reports its position through update(), which thins the
 * calls out before show() draws, and finish() ends the line. In a batch, a ticker thread redraws
 * twice a second from the atomic frame counts, and fileDone() redraws at once when a file ends.
 * One mutex guards the batch's flags and tallies and keeps two redraws from mixing. Both share the
 * bar, clock and timing helpers.
 */
#include "tools/render/progress.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <system_error>

namespace brinkwall::render {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "elapsed 0:05  left 0:07  17x" from the share done and the audio done.
std::string timing(double elapsed, double share, double audioSeconds)
{
    std::string text = "  elapsed " + clockText(elapsed);
    // Assumes the rest goes at the pace so far: 6 s elapsed at a share of 0.4 leaves 6 * 0.6 / 0.4
    // = 9 s. A share of 0, which is also what a file of unknown length passes, shows dashes
    // instead of dividing by zero.
    text += "  left " + (share > 0.0 && elapsed > 0.0 ? clockText(elapsed * (1.0 - share) / share) : "--:--");
    char speed[32];
    std::snprintf(speed, sizeof speed, "  %.0fx", elapsed > 0.0 ? audioSeconds / elapsed : 0.0);
    return text + (elapsed > 0.0 ? speed : "");
}

} // namespace

std::string progressBar(std::int64_t done, std::int64_t total)
{
    constexpr std::int64_t width = 40;
    // Held at `total`, since a longer fill would make the count of blanks below negative. 30 of
    // 120 fills 30 * 40 / 120 = 10 places.
    const std::int64_t filled = total > 0 ? (done < total ? done : total) * width / total : 0;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), ' ') + "]";
}

std::string clockText(double seconds)
{
    // Rounded before it is split, so 59.6 reads 1:00 and not 0:60. Negative, NaN and infinite
    // durations read 0:00.
    const auto whole = static_cast<long long>(std::isfinite(seconds) && seconds > 0.0 ? seconds + 0.5 : 0.0);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

// `shown` reads `known` and `rate`, so those members must stay declared before it. At 44100 Hz a
// known length under 220500 frames (5 s) draws nothing.
FileProgress::FileProgress(std::int64_t frames, int sampleRate, bool quiet)
    : total(frames), rate(sampleRate > 0 ? sampleRate : 1), known(frames > 0 && frames < SF_COUNT_MAX / 2),
      shown(!quiet && isatty(STDERR_FILENO) && (!known || frames >= 5 * static_cast<std::int64_t>(rate)))
{
}

void FileProgress::update(std::int64_t done)
{
    if (!shown) {
        return;
    }
    // Each percent, and a few times a second so the clocks move.
    const int percent = known ? static_cast<int>(done * 100 / total) : -1;
    const auto now = std::chrono::steady_clock::now();
    // With an unknown length the percent stays at -1, so the time alone decides when to draw.
    if (percent == lastPercent && now - lastShown < std::chrono::milliseconds(250)) {
        return;
    }
    lastPercent = percent;
    lastShown = now;
    show(done);
}

void FileProgress::show(std::int64_t done)
{
    const double elapsed = secondsSince(started);
    const double position = static_cast<double>(done) / rate;
    std::string line;
    if (known) {
        const double share = static_cast<double>(done) / static_cast<double>(total);
        char percent[16];
        std::snprintf(percent, sizeof percent, " %3d%%  ", static_cast<int>(done * 100 / total));
        line = progressBar(done, total) + percent + clockText(position) + " of " +
               clockText(static_cast<double>(total) / rate) + timing(elapsed, share, position);
    } else {
        line = clockText(position) + " read" + timing(elapsed, 0.0, position);
    }
    // Padded, so a shorter line leaves nothing of the one before.
    std::fprintf(stderr, "\r%-100s", line.c_str());
    std::fflush(stderr);
}

void FileProgress::finish()
{
    // An unset `lastShown` means no line was drawn, so there is none to end.
    if (shown && lastShown != std::chrono::steady_clock::time_point{}) {
        std::fputs("\n", stderr);
    }
}

// `finished` is sized from the member `weights`, as the parameter has been moved from by then.
// `counts` is kept as a reference and must outlive this object.
BatchProgress::BatchProgress(std::vector<double> fileWeights, const std::vector<FrameCount>& fileCounts,
                             bool quiet)
    : weights(std::move(fileWeights)), counts(fileCounts), finished(weights.size(), 0),
      shown(!quiet && isatty(STDERR_FILENO))
{
    if (!shown) {
        return;
    }
    try {
        ticker = std::thread([this] { tick(); });
    } catch (const std::system_error&) {
        // No thread to be had: the line moves as files finish.
    }
}

BatchProgress::~BatchProgress()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Set under the lock, so tick() cannot check the flag, miss the notification and sleep on.
        // The join then keeps the thread from outliving the members it uses.
        stopping = true;
    }
    stop.notify_all();
    if (ticker.joinable()) {
        ticker.join();
    }
}

void BatchProgress::tick()
{
    std::unique_lock<std::mutex> hold(lock);
    // wait_for() lets go of the lock while it sleeps and holds it again on return, as show()
    // needs.
    while (!stop.wait_for(hold, std::chrono::milliseconds(500), [this] { return stopping; })) {
        show();
    }
}

void BatchProgress::fileDone(std::size_t file, bool ok)
{
    const std::lock_guard<std::mutex> hold(lock);
    // Set before show(), so a file that failed halfway still counts with its full weight. To be
    // called once per file, or `done` overshoots the number of files.
    finished[file] = 1;
    ++done;
    failed += ok ? 0 : 1;
    if (!shown) {
        return;
    }
    show();
    if (done == weights.size()) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

// Under the lock.
void BatchProgress::show()
{
    // With weights 300 and 100, the first file finished and the second half done, the share is 350
    // / 400 = 0.875: 87% and 35 of 40 places. A running file of unknown length adds audio but no
    // share until it finishes.
    double whole = 0.0, part = 0.0, audio = 0.0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        const std::int64_t doneFrames = counts[k].done.load(std::memory_order_relaxed);
        const std::int64_t totalFrames = counts[k].total.load(std::memory_order_relaxed);
        const int rate = counts[k].sampleRate.load(std::memory_order_relaxed);
        whole += weights[k];
        if (finished[k]) {
            part += weights[k];
        } else if (totalFrames > 0) {
            const double share = static_cast<double>(doneFrames) / static_cast<double>(totalFrames);
            part += weights[k] * (share < 1.0 ? share : 1.0);
        }
        audio += rate > 0 ? static_cast<double>(doneFrames) / rate : 0.0;
    }
    const double share = whole > 0.0 ? part / whole : 0.0;
    const auto scaled = static_cast<std::int64_t>(share * 1000.0);
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d%%  ", static_cast<int>(share * 100.0));
    const std::string line = progressBar(scaled, 1000) + percent + std::to_string(done) + " of " +
                             std::to_string(weights.size()) + " files" +
                             (failed ? ", " + std::to_string(failed) + " failed" : "") + "  " +
                             clockText(audio) + " of audio" + timing(secondsSince(started), share, audio);
    std::fprintf(stderr, "\r%-100s", line.c_str());
    std::fflush(stderr);
}

} // namespace brinkwall::render
