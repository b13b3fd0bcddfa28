/*
 * Gathers what an SVG plot needs from two sound files and writes the drawing to the plot's
 * descriptor. One window of frames is worked out from the summary's peak and read from both files,
 * so the two close-up traces cover the same stretch of time; the overview then takes a second,
 * complete pass over each file. Each helper opens and closes its own handle, so no read position
 * carries over between them. The summary has to come from a finished render, because the window,
 * the title and the time scale are all derived from it.
 */
#include "tools/render/plot_file.h"

#include "tools/render/render_error.h"
#include "tools/render/sound_files.h"
#include "tools/render/summary.h"
#include "tools/render/svg_plot.h"

#include <sndfile.h>

#include <cstdio>
#include <vector>

namespace brinkwall::render {

namespace {

// The caller owns the handle and must close it. A failed open leaves no handle to ask, so the
// reason comes from sf_strerror(nullptr).
SNDFILE* openForPlot(const std::string& path, SF_INFO& info)
{
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        throw RenderError("cannot read " + path + " back for the plot: " + sf_strerror(nullptr));
    }
    return file;
}

// Returns one channel of the window. The result is shorter than `frames` when the file ends inside
// the window, and empty when the seek fails.
std::vector<double> readWindow(const std::string& path, sf_count_t start, sf_count_t frames, int channel)
{
    SF_INFO info{};
    SNDFILE* file = openForPlot(path, info);
    std::vector<double> interleaved(static_cast<std::size_t>(frames * info.channels));
    sf_count_t got = 0;
    if (sf_seek(file, start, SEEK_SET) >= 0) {
        got = sf_readf_double(file, interleaved.data(), frames);
    }
    sf_close(file);
    std::vector<double> out;
    // A channel the file does not have falls back to the first, which keeps the index below inside
    // the frame.
    const int c = channel < info.channels ? channel : 0;
    for (sf_count_t i = 0; i < got; ++i) {
        out.push_back(interleaved[static_cast<std::size_t>(i * info.channels + c)]);
    }
    return out;
}

constexpr int overviewPixels = 790;

// The lowest and highest sample of all channels under each pixel of the
// overview, read in pieces so any length fits.
Envelope envelopeOf(const std::string& path, int pixels)
{
    SF_INFO info{};
    SNDFILE* file = openForPlot(path, info);
    Envelope envelope;
    // Starting from zero means each column spans the zero line: samples from 0.2 to 0.5 give low 0
    // and high 0.5. Columns that no frame reaches stay flat.
    envelope.low.assign(static_cast<std::size_t>(pixels), 0.0);
    envelope.high.assign(static_cast<std::size_t>(pixels), 0.0);
    // At least 1, because the column calculation divides by it.
    const sf_count_t total = info.frames > 0 ? info.frames : 1;
    sf_count_t at = 0;
    // A plot of what could be read: a read error is the render's to report.
    readPieces(file, info.channels, [&](const double* samples, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i, ++at) {
            // With 7900 frames and 790 pixels, frame 7899 lands in column 789. Frames beyond the
            // declared length are counted into the last column, so `p` stays below `pixels`.
            const auto p = static_cast<std::size_t>((at < total ? at : total - 1) * pixels / total);
            for (int c = 0; c < info.channels; ++c) {
                const double v =
                    samples[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
                // A NaN fails both comparisons and leaves the column as it was.
                envelope.low[p] = v < envelope.low[p] ? v : envelope.low[p];
                envelope.high[p] = v > envelope.high[p] ? v : envelope.high[p];
            }
        }
    });
    sf_close(file);
    return envelope;
}

} // namespace

// About 25 ms around the loudest input sample: a few cycles of the bass,
// wide enough to see the ceiling work, narrow enough to see samples.
void writePlot(const RenderSummary& summary, const std::string& inputPath, const std::string& outputPath,
               OutputFile& plot)
{
    // At 48000 Hz this is 600 frames, or 12.5 ms, on each side of the peak, so the window is 1201
    // frames.
    const auto half = static_cast<sf_count_t>(summary.sampleRate / 80);
    sf_count_t start = summary.peakFrame - half;
    // Near the start of the file the window keeps its length but is no longer centred: a peak at
    // frame 100 with a half of 600 gives frames 0 to 1200.
    start = start < 0 ? 0 : start;
    const sf_count_t frames = 2 * half + 1;

    PlotData data;
    data.input = readWindow(inputPath, start, frames, summary.peakChannel);
    data.output = readWindow(outputPath, start, frames, summary.peakChannel);
    data.startSeconds = static_cast<double>(start) / summary.sampleRate;
    data.sampleRate = summary.sampleRate;
    data.channelName = summary.channels == 1 ? "mono" : (summary.peakChannel == 0 ? "left" : "right");
    char title[160];
    std::snprintf(title, sizeof title, "Brinkwall: the loudest input peak (%s at %.3f s)",
                  decibels(summary.inputPeak).c_str(),
                  static_cast<double>(summary.peakFrame) / summary.sampleRate);
    data.title = title;
    data.overviewInput = envelopeOf(inputPath, overviewPixels);
    data.overviewOutput = envelopeOf(outputPath, overviewPixels);
    data.totalSeconds = static_cast<double>(summary.frames) / summary.sampleRate;
    writeAll(plot.descriptor(), plot.path(), plotSvg(data));
}

} // namespace brinkwall::render
