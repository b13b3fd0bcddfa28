/*
 * Prints the results of rendering as text: a block of labelled lines for one file, or a table with
 * one row per file and a closing count. Both printers take finished figures and measure nothing
 * themselves; they convert linear peaks to decibels, derive durations and shares, and choose the
 * wording. Lines about special cases, such as latency or non-finite samples, appear only when
 * their figures say there is something to report.
 */
#include "tools/render/summary.h"

#include "tools/render/levels.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace brinkwall::render {

namespace {

// A figure to one decimal with its unit; -infinity (silence) and NaN as
// "-inf", or as `none` where given.
std::string figureText(double value, const char* unit, bool signed_, const char* none = nullptr)
{
    char text[32];
    if (none && !std::isfinite(value)) {
        return none;
    }
    if (std::isnan(value) || value == -std::numeric_limits<double>::infinity()) {
        std::snprintf(text, sizeof text, "-inf %s", unit);
    } else {
        std::snprintf(text, sizeof text, signed_ ? "%+.1f %s" : "%.1f %s", value, unit);
    }
    return text;
}

} // namespace

std::string shareText(std::int64_t part, std::int64_t whole)
{
    // Covers an empty file too: 0 of 0 is 0.0 %, and the division below is not reached with a zero
    // whole.
    if (whole <= 0 || part <= 0) {
        return "0.0 %";
    }
    if (part >= whole) {
        return "100.0 %";
    }
    // The cut-offs are where one decimal would round to the wrong end: 3 of 48000 is 0.00625 %,
    // printed as <0.1 %, and 47990 of 48000 is 99.979 %, printed as >99.9 % rather than 100.0 %.
    const double share = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    // Never 0.0 for some, nor 100.0 for not all.
    if (share < 0.05) {
        return "<0.1 %";
    }
    if (share >= 99.95) {
        return ">99.9 %";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", share);
    return text;
}

std::string decibels(double linear, const char* unit)
{
    return figureText(toDecibels(linear), unit, true);
}

namespace {

std::string loudness(double value, const char* unit)
{
    return figureText(value, unit, false);
}

} // namespace

void printSummary(std::FILE* to, const FileOutcome& file, const std::string& demoInput,
                  const std::string& plot)
{
    const RenderSummary& s = file.summary;
    const LoudnessFigures& in = s.inputLoudness;
    const LoudnessFigures& out = s.outputLoudness;
    const double duration = static_cast<double>(s.frames) / s.sampleRate;
    // Each channel's sample counts: 48000 stereo frames make 96000 samples, the whole that the
    // changed share is taken of.
    const auto samples = s.frames * s.channels;
    std::fprintf(to, "%s -> %s\n", file.input.c_str(), file.output.c_str());
    std::fprintf(to, "  frames       %lld (%.3f s at %d Hz, %s)\n", static_cast<long long>(s.frames),
                 duration, s.sampleRate, s.channels == 1 ? "mono" : "stereo");
    std::fprintf(to, "  input peak   %s sample, %s true\n", decibels(in.samplePeak).c_str(),
                 decibels(in.truePeak, "dBTP").c_str());
    // Above zero when the true peak is past the ceiling, so a peak 0.3 dB over it prints as 0.3 dB
    // of inter-sample peaks above.
    const double over = toDecibels(out.truePeak) - ceilingDecibels();
    char beside[96];
    // Comes before the peak test because non-finite samples are measured as silence: the peak
    // could look low enough while the output holds NaN.
    if (out.nonFinite > 0) {
        std::snprintf(beside, sizeof beside, "non-finite samples: not within");
    } else if (over > 0.0) {
        std::snprintf(beside, sizeof beside, "%.1f dB of inter-sample peaks above", over);
    } else {
        std::snprintf(beside, sizeof beside, "within");
    }
    std::fprintf(to, "  output peak  %s sample, %s true (%s the ceiling %s = %.1f dBFS)\n",
                 decibels(out.samplePeak).c_str(), decibels(out.truePeak, "dBTP").c_str(), beside,
                 ceilingText().c_str(), ceilingDecibels());
    std::fprintf(to, "  BS.1770 peak %s in, %s out (the standard's 4x true peak, for compliance)\n",
                 decibels(in.bs1770TruePeak, "dBTP").c_str(), decibels(out.bs1770TruePeak, "dBTP").c_str());
    std::fprintf(to, "  loudness     %s in, %s out (integrated)\n", loudness(in.integrated, "LUFS").c_str(),
                 loudness(out.integrated, "LUFS").c_str());
    std::fprintf(to, "  range        %s in, %s out (loudness range)\n",
                 figureText(in.range, "LU", false, "n/a").c_str(),
                 figureText(out.range, "LU", false, "n/a").c_str());
    std::fprintf(to, "  short-term   %s in, %s out (loudest 3 s)\n",
                 loudness(in.shortTermMax, "LUFS").c_str(), loudness(out.shortTermMax, "LUFS").c_str());
    // The trailing space in the first label makes both six wide, so the text after them lines up.
    for (const auto& side :
         {std::make_pair("input ", in.nonFinite), std::make_pair("output", out.nonFinite)}) {
        if (side.second > 0) {
            std::fprintf(to, "  non-finite   %s holds %lld NaN or infinite samples, measured as silence\n",
                         side.first, static_cast<long long>(side.second));
        }
    }
    // If the output holds non-finite samples as well, saying they were written as silence would be
    // untrue, so that ending is left out.
    if (s.pluginNonFinite > 0) {
        std::fprintf(to, "  non-finite   the plug-in emitted %lld NaN or infinite samples%s\n",
                     static_cast<long long>(s.pluginNonFinite),
                     out.nonFinite > 0 ? "" : ", written as silence (0): the file format cannot hold them");
    }
    // Once latency has been removed the line says where it went; otherwise it says how late the
    // output is. With neither figure above zero there is no line.
    if (s.latency > 0 || s.latencyRemoved > 0) {
        std::fprintf(to, "  latency      %lld frame%s%s\n", static_cast<long long>(s.latency),
                     s.latency == 1 ? "" : "s",
                     s.latencyRemoved > 0 ? ", dropped from the start and fed as silence at the end (--align)"
                                          : ": the output is that late (--align lines it up)");
    }
    if (s.clippedSamples > 0) {
        std::fprintf(to, "  held         %lld samples beyond full scale at full scale (integer output)\n",
                     static_cast<long long>(s.clippedSamples));
    }
    std::fprintf(to,
                 "  changed      %lld of %lld samples (%s, compared with the input delayed by one frame)\n",
                 static_cast<long long>(s.changedSamples), static_cast<long long>(samples),
                 shareText(s.changedSamples, samples).c_str());
    // A time of zero gives no speed, so the line is left out and the division avoided; 180 s of
    // audio in 1.5 s prints 120x.
    if (s.seconds > 0.0) {
        std::fprintf(to,
                     "  speed        %.0fx real time (the whole job: read, render, write, check, measure)\n",
                     duration / s.seconds);
    }
    if (!demoInput.empty()) {
        std::fprintf(to, "  demo input   %s\n", demoInput.c_str());
    }
    if (!plot.empty()) {
        std::fprintf(to, "  plot         %s\n", plot.c_str());
    }
}

void printTable(std::FILE* to, const std::vector<FileOutcome>& files)
{
    // Five is the length of the heading "input", so the column does not get narrower than its
    // title.
    int width = 5;
    for (const FileOutcome& f : files) {
        width = static_cast<int>(f.input.size()) > width ? static_cast<int>(f.input.size()) : width;
    }
    // The cap limits the padding, not the text: a longer name prints whole and pushes the rest of
    // its own row to the right.
    width = width > 48 ? 48 : width;
    std::fprintf(to, "%-*s  %-8s  %9s  %9s  %9s  %8s\n", width, "input", "outcome", "LUFS in", "LUFS out",
                 "dBTP out", "changed");
    int failed = 0;
    for (const FileOutcome& f : files) {
        if (!f.rendered) {
            // A failed file has an error in place of figures, so its row ends here and its summary
            // is not read.
            ++failed;
            std::fprintf(to, "%-*s  %-8s  %s\n", width, f.input.c_str(), "failed", f.error.c_str());
            continue;
        }
        const RenderSummary& s = f.summary;
        const auto samples = s.frames * s.channels;
        const auto figure = [](double value) {
            char text[16];
            // With the "-inf" format the value is a surplus argument, which the printf functions
            // ignore.
            std::snprintf(text, sizeof text, std::isfinite(value) ? "%.1f" : "-inf", value);
            return std::string(text);
        };
        std::fprintf(to, "%-*s  %-8s  %9s  %9s  %9s  %8s\n", width, f.input.c_str(), "rendered",
                     figure(s.inputLoudness.integrated).c_str(), figure(s.outputLoudness.integrated).c_str(),
                     figure(toDecibels(s.outputLoudness.truePeak)).c_str(),
                     shareText(s.changedSamples, samples).c_str());
    }
    std::fprintf(to, "%zu files: %zu rendered, %d failed\n", files.size(),
                 files.size() - static_cast<std::size_t>(failed), failed);
}

} // namespace brinkwall::render
