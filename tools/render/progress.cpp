/*
 * Shows progress on standard error by returning to the start of the line and writing over it.
 * Whether to show anything is settled once, in each constructor. FileProgress is given a running
 * frame count and needs finish() to end its line, while BatchProgress keeps its own count and ends
 * the line at the last file.
 */
#include "tools/render/progress.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>

namespace brinkwall::render {

std::string progressBar(std::int64_t done, std::int64_t total)
{
    constexpr std::int64_t width = 40;
    // 30 of 120 fills 10 of the 40 places. Capping `done` at `total` keeps the padding length from
    // going negative.
    const std::int64_t filled = total > 0 ? (done < total ? done : total) * width / total : 0;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), ' ') + "]";
}

// The bar needs at least five seconds of audio, which is 240000 frames at 48000 Hz.
FileProgress::FileProgress(std::int64_t frames, int sampleRate, bool quiet)
    : total(frames), shown(!quiet && isatty(STDERR_FILENO) && frames < SF_COUNT_MAX / 2 &&
                           frames >= 5 * static_cast<std::int64_t>(sampleRate))
{
}

void FileProgress::update(std::int64_t done)
{
    if (!shown || total <= 0) {
        return;
    }
    const int percent = static_cast<int>(done * 100 / total);
    // Redraws only when the whole percentage changes, not for each block.
    if (percent == lastPercent) {
        return;
    }
    lastPercent = percent;
    std::fprintf(stderr, "\r%s %3d%%", progressBar(done, total).c_str(), percent);
    std::fflush(stderr);
}

void FileProgress::finish()
{
    // A bar that was never drawn gets no newline.
    if (shown && lastPercent >= 0) {
        std::fputs("\n", stderr);
    }
}

BatchProgress::BatchProgress(std::size_t files, bool quiet)
    : total(files), shown(!quiet && isatty(STDERR_FILENO))
{
}

void BatchProgress::fileDone(bool ok)
{
    ++done;
    failed += ok ? 0 : 1;
    if (!shown) {
        return;
    }
    std::fprintf(stderr, "\r%s %zu of %zu files%s",
                 progressBar(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total)).c_str(), done,
                 total, failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    if (done == total) {
        std::fputs("\n", stderr);
    }
    std::fflush(stderr);
}

} // namespace brinkwall::render
