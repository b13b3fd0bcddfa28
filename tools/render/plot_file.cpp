#include "tools/render/plot_file.h"

#include "tools/render/output_file.h"
#include "tools/render/render_error.h"
#include "tools/render/sound_files.h"
#include "tools/render/summary.h"
#include "tools/render/svg_plot.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace brinkwall::render {

namespace {

constexpr int overviewPixels = 790;
constexpr int oversampling = 8;
// Samples either side of a reconstructed point: the windowed sinc's reach.
// A long one: a clipper's output carries much near the Nyquist frequency,
// where a short window reads its peaks a tenth of a dB high.
constexpr int reach = 256;

class PlotFile {
  public:
    explicit PlotFile(const std::string& path)
    {
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) {
            throw RenderError("cannot read " + path + " back for the plot: " + sf_strerror(nullptr));
        }
    }
    ~PlotFile() { sf_close(file); }
    PlotFile(const PlotFile&) = delete;
    PlotFile& operator=(const PlotFile&) = delete;

    // Frames [start, start + frames) of every channel, interleaved; frames
    // before the first or after the last read as silence.
    std::vector<double> window(sf_count_t start, sf_count_t frames)
    {
        const auto channels = static_cast<std::size_t>(info.channels);
        std::vector<double> out(static_cast<std::size_t>(frames) * channels, 0.0);
        const sf_count_t from = start < 0 ? 0 : start;
        if (from < start + frames && sf_seek(file, from, SEEK_SET) >= 0) {
            const auto skip = static_cast<std::size_t>(from - start);
            sf_readf_double(file, out.data() + skip * channels, start + frames - from);
        }
        return out;
    }

    SNDFILE* file = nullptr;
    SF_INFO info{};
};

// How far a sample of the output may stray from the input's by the file's
// own rounding (and its dither) without having been changed by the plug-in:
// nothing for floating-point files, two steps of an integer one. Negative
// where every sample differs anyway (a lossy encoding).
double roundingOf(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return 0.0;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 2.0 / 128.0;
    case SF_FORMAT_PCM_16:
        return 2.0 / 32768.0;
    case SF_FORMAT_PCM_24:
        return 2.0 / 8388608.0;
    case SF_FORMAT_PCM_32:
        return 2.0 / 2147483648.0;
    default:
        return -1.0;
    }
}

bool changedSample(double input, double output, double rounding)
{
    return rounding == 0.0 ? !(input == output) && !(std::isnan(input) && std::isnan(output))
                           : !(std::fabs(output - input) <= rounding);
}

// Output below input, in dB, for a changed sample (0 for one pushed out).
double reductionOf(double input, double output)
{
    const double in = std::fabs(input), out = std::fabs(output);
    if (!std::isfinite(in) || !std::isfinite(out) || !(in > out)) {
        return 0.0;
    }
    return out > 0.0 ? 20.0 * std::log10(in / out) : 120.0;
}

// Where the output's waveform rises highest between two of its samples.
struct PeakBetween {
    double level = 0.0;    // linear
    sf_count_t frame = -1; // of the input, whose output is the sample before the peak
    int channel = 0;
};

// The waveform halfway between output samples n and n + 1, from the 16
// samples around (a short Lanczos-windowed sinc): enough to find the
// highest inter-sample peak cheaply, wherever a sample near it is within
// `candidate` of the sample peak, and so the place for the close view.
constexpr int shortReach = 8;

double halfway(const double* samples, int stride)
{
    static const auto weights = [] {
        const double pi = 3.14159265358979323846;
        std::vector<double> w;
        for (int k = -shortReach + 1; k <= shortReach; ++k) {
            const double x = 0.5 - k;
            w.push_back(std::sin(pi * x) / (pi * x) * std::sin(pi * x / shortReach) / (pi * x / shortReach));
        }
        return w;
    }();
    double sum = 0.0;
    for (int k = -shortReach + 1; k <= shortReach; ++k) {
        const double v = samples[k * stride];
        sum += (std::isfinite(v) ? v : 0.0) * weights[static_cast<std::size_t>(k + shortReach - 1)];
    }
    return sum;
}

// The whole file under each column: both envelopes over every channel, and
// the deepest reduction among the samples changed there, the output read
// `lag` frames behind the input; and the highest peak between the output's
// samples near those at least `candidate` high.
PeakBetween overviewOf(PlotFile& input, PlotFile& output, sf_count_t lag, double rounding, double candidate,
                       PlotData& data)
{
    PeakBetween best;
    const auto pixels = static_cast<std::size_t>(overviewPixels);
    data.overviewInput.low.assign(pixels, 0.0);
    data.overviewInput.high.assign(pixels, 0.0);
    data.overviewOutput = data.overviewInput;
    data.overviewReduction.assign(pixels, std::numeric_limits<double>::quiet_NaN());
    const sf_count_t total = input.info.frames > 0 ? input.info.frames : 1;
    const int channels = input.info.channels;
    const auto column = [&](sf_count_t frame) {
        return static_cast<std::size_t>((frame < total ? frame : total - 1) * overviewPixels / total);
    };
    const auto widen = [](Envelope& e, std::size_t p, double v) {
        e.low[p] = v < e.low[p] ? v : e.low[p];
        e.high[p] = v > e.high[p] ? v : e.high[p];
    };
    constexpr sf_count_t piece = 8192;
    sf_seek(input.file, 0, SEEK_SET);
    for (sf_count_t at = 0; at < input.info.frames; at += piece) {
        const sf_count_t n = input.info.frames - at < piece ? input.info.frames - at : piece;
        const std::vector<double> in = input.window(at, n);
        const std::vector<double> out = output.window(at + lag - shortReach, n + 2 * shortReach);
        for (sf_count_t i = 0; i < n; ++i) {
            const std::size_t p = column(at + i);
            // The last input frames' output, still held when the file ended,
            // is not in it.
            const bool emitted = at + i + lag < output.info.frames;
            for (int c = 0; c < channels; ++c) {
                const auto k = static_cast<std::size_t>(i * channels + c);
                const auto j = static_cast<std::size_t>((i + shortReach) * channels + c);
                widen(data.overviewInput, p, in[k]);
                widen(data.overviewOutput, p, out[j]);
                if (emitted && rounding >= 0.0 && changedSample(in[k], out[j], rounding)) {
                    const double r = reductionOf(in[k], out[j]);
                    double& deepest = data.overviewReduction[p];
                    deepest = std::isnan(deepest) || r > deepest ? r : deepest;
                }
                if (std::fabs(out[j]) >= candidate ||
                    std::fabs(out[j + static_cast<std::size_t>(channels)]) >= candidate) {
                    const double level = std::fabs(halfway(out.data() + j, channels));
                    if (level > best.level) {
                        best = {level, at + i, c};
                    }
                }
            }
        }
    }
    return best;
}

// The output between its samples: each of `factor` points per sample from
// the samples within `reach` either side, the sinc weighted by a Kaiser
// window (beta 14, side lobes below -100 dB): the ideal converter's
// waveform, within a few hundredths of a dB. `samples` holds `reach` extra
// either side.
std::vector<double> reconstructed(const std::vector<double>& samples, std::size_t frames, int factor)
{
    const double pi = 3.14159265358979323846;
    const auto besselI0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k) {
            term *= (x / 2.0) * (x / 2.0) / (static_cast<double>(k) * k);
            sum += term;
        }
        return sum;
    };
    constexpr double beta = 14.0;
    const double scale = besselI0(beta);
    // The weights of each fraction of a sample, computed once.
    std::vector<double> weights;
    for (int f = 0; f < factor; ++f) {
        for (int k = -reach + 1; k <= reach; ++k) {
            const double x = static_cast<double>(f) / factor - k;
            const double r = x / reach;
            const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
            weights.push_back(sinc * besselI0(beta * std::sqrt(r < 1.0 && r > -1.0 ? 1.0 - r * r : 0.0)) /
                              scale);
        }
    }
    std::vector<double> points;
    const std::size_t count = frames > 0 ? (frames - 1) * static_cast<std::size_t>(factor) + 1 : 0;
    points.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t whole = j / static_cast<std::size_t>(factor);
        const std::size_t fraction = j % static_cast<std::size_t>(factor);
        const double* w = weights.data() + fraction * 2 * reach;
        double sum = 0.0;
        for (int k = -reach + 1; k <= reach; ++k) {
            const double v = samples[static_cast<std::size_t>(static_cast<int>(whole) + reach + k)];
            sum += (std::isfinite(v) ? v : 0.0) * w[k + reach - 1];
        }
        points.push_back(sum);
    }
    return points;
}

std::string figureLine(const char* what, const LoudnessFigures& f)
{
    char lufs[32] = "-inf LUFS";
    if (std::isfinite(f.integrated)) {
        std::snprintf(lufs, sizeof lufs, "%.1f LUFS", f.integrated);
    }
    return std::string(what) + lufs + " integrated, sample peak " + decibels(f.samplePeak) + ", true peak " +
           decibels(f.truePeak, "dBTP");
}

} // namespace

// About 5 ms: wide enough to see the ceiling work, narrow enough to see
// every sample and the waveform between. Around the highest peak between the
// output's samples where one rises above them (what a clipper leaves for a
// true-peak limiter), else around the loudest input sample.
void writePlot(const RenderSummary& summary, const std::string& inputName, const std::string& outputName,
               const std::string& inputPath, const std::string& outputPath, int lag, OutputFile& plot)
{
    PlotFile input(inputPath), output(outputPath);
    const double rounding = roundingOf(output.info);
    PlotData data;
    const double outputPeak = summary.outputLoudness.samplePeak;
    const PeakBetween between = overviewOf(input, output, lag, rounding, 0.7 * outputPeak, data);
    const bool overPeak = between.frame >= 0 && between.level > outputPeak;
    const sf_count_t centre = overPeak ? between.frame : summary.peakFrame;
    const auto half = static_cast<sf_count_t>(summary.sampleRate / 400);
    sf_count_t start = centre - half;
    start = start < 0 ? 0 : start;
    sf_count_t frames = 2 * half + 1;
    frames = start + frames > summary.frames ? summary.frames - start : frames;
    frames = frames < 1 ? 1 : frames;

    data.inputName = inputName;
    data.outputName = outputName;
    data.figures.push_back(figureLine("input   ", summary.inputLoudness));
    data.figures.push_back(figureLine("output  ", summary.outputLoudness));
    const std::int64_t samples = summary.frames * summary.channels;
    data.figures.push_back("changed " + std::to_string(summary.changedSamples) + " of " +
                           std::to_string(samples) + " samples (" +
                           shareText(summary.changedSamples, samples) + "), against the input " +
                           std::to_string(lag) + " frame" + (lag == 1 ? "" : "s") + " earlier");
    char where[160];
    const double seconds = static_cast<double>(centre) / summary.sampleRate;
    if (overPeak) {
        std::snprintf(where, sizeof where,
                      "close view: where the output rises highest between its samples, at %.3f s (%s)",
                      seconds, summary.channels == 1 ? "mono" : (between.channel == 0 ? "left" : "right"));
    } else {
        std::snprintf(where, sizeof where, "close view: the loudest input sample, %s at %.3f s",
                      decibels(summary.inputPeak).c_str(), seconds);
    }
    data.figures.push_back(where);
    data.startSeconds = static_cast<double>(start) / summary.sampleRate;
    data.sampleRate = summary.sampleRate;
    data.oversampling = oversampling;
    data.changesKnown = rounding >= 0.0;
    data.totalSeconds = static_cast<double>(summary.frames) / summary.sampleRate;

    const int channels = input.info.channels;
    const std::vector<double> in = input.window(start, frames);
    const std::vector<double> out = output.window(start + lag - reach, frames + 2 * reach);
    for (int c = 0; c < channels && c < 2; ++c) {
        ChannelView view;
        view.name = channels == 1 ? "mono" : (c == 0 ? "left" : "right");
        std::vector<double> around;
        for (sf_count_t i = 0; i < frames + 2 * reach; ++i) {
            around.push_back(out[static_cast<std::size_t>(i * channels + c)]);
        }
        for (sf_count_t i = 0; i < frames; ++i) {
            view.input.push_back(in[static_cast<std::size_t>(i * channels + c)]);
            view.output.push_back(around[static_cast<std::size_t>(i + reach)]);
            const bool emitted = start + i + lag < output.info.frames;
            view.changed.push_back(emitted && data.changesKnown &&
                                   changedSample(view.input.back(), view.output.back(), rounding));
        }
        view.reconstructed = reconstructed(around, static_cast<std::size_t>(frames), oversampling);
        data.channels.push_back(std::move(view));
    }
    writeAll(plot.descriptor(), plot.path(), plotSvg(data));
}

} // namespace brinkwall::render
