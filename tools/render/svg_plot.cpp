/*
 * Draws a job's input and output waveforms as one SVG text, built by appending strings, with no
 * state kept between calls. plotSvg lays out the page from top to bottom: title and figures, the
 * whole-file overview, then closeView for up to two channels. Each plot first settles an amplitude
 * range with rangeFor and hands it, with a Panel, to the axis and curve helpers, so that yOf puts
 * grid, ceiling and waveforms on one scale. The order of appending matters, because SVG paints
 * later elements over earlier ones. Strips of changes are measured before they are drawn, since
 * stripDepth needs the deepest change to set their scale.
 */
#include "tools/render/svg_plot.h"

#include "engine/channel_clipper.h"
#include "tools/render/levels.h"

#include <cmath>
#include <cstdio>

namespace brinkwall::render {

namespace {

constexpr double width = 960.0;
constexpr double height = 960.0;
// The side margins hold the axis labels, linear on the left and dBFS on the right, which leaves
// 960 - 80 - 90 = 790 units for the plots.
constexpr double left = 80.0;
constexpr double right = 90.0;
constexpr double plotWidth = width - left - right;

// Vertical extent of a panel's plotting area.
struct Panel {
    // SVG's y grows downwards, so top is the smaller number and is where the highest amplitude
    // goes.
    double top;
    double bottom;
};
constexpr Panel overviewPanel{130.0, 280.0};
constexpr Panel overviewChanges{316.0, 366.0};
// One entry per channel drawn; the loop at the end of plotSvg stops at two to match. The gap
// between them has to hold the first panel's change strip (to 654), its time labels (at 670) and
// the second panel's heading (at 712).
constexpr Panel closePanels[2] = {{450.0, 610.0}, {720.0, 880.0}};
// closeView insets the strip by 6 at either end, leaving 32 units: 16 for changes upwards and 16
// for changes downwards.
constexpr double changeStrip = 44.0; // under each close panel

constexpr char inputColour[] = "#4a78b5";
constexpr char outputColour[] = "#e8731a";
constexpr char changeColour[] = "#c0392b";

// The decimal mark comes from the C locale's numeric setting, and SVG coordinates need a point
// there. Text longer than 63 characters would be cut to fit the buffer.
std::string number(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Makes text fit for element content and for double-quoted attributes. Other bytes pass through
// unchanged, so UTF-8 sequences stay whole.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Linear amplitude shown above and below zero: full scale and a little more,
// or more still when the input goes further, up to a bound; anything beyond
// is drawn at the edge. Infinities and NaN do not widen it.
constexpr double largestRange = 1.0e6;

double rangeFor(const std::vector<double>& samples)
{
    // Starting at full scale means that quiet or empty input still gets the ordinary range, and
    // that quiet files can be compared by eye.
    double peak = 1.0;
    for (double v : samples) {
        peak = std::isfinite(v) && std::fabs(v) > peak ? std::fabs(v) : peak;
    }
    peak = peak > largestRange ? largestRange : peak;
    // Rounds up to a quarter with at least 0.125 to spare above the peak: 1.0 gives ceil(4.5) / 4
    // = 1.25, and 1.3 gives ceil(5.7) / 4 = 1.5.
    return std::ceil(peak * 4.0 + 0.5) / 4.0;
}

double rangeFor(const Envelope& e)
{
    // The axis is symmetric about zero, so the edge that reaches further, low or high, decides for
    // both.
    const double low = rangeFor(e.low), high = rangeFor(e.high);
    return low > high ? low : high;
}

// Grid lines a round step apart, never more than about seven.
double gridStepFor(double range)
{
    double step = 0.25;
    // Doubling stops with at most three steps on each side of zero, hence seven lines at the most.
    // A range of 1.25 goes from 0.25 (five steps) to 0.5 (two and a half) and gets lines at -1,
    // -0.5, 0, 0.5 and 1.
    while (range / step > 3.0) {
        step *= 2.0;
    }
    return step;
}

double yOf(double amplitude, double range, Panel panel)
{
    // This lets through everything but NaN, which is drawn at zero; infinities go on to the clamp
    // and land on the panel's edge.
    const double v = std::isfinite(amplitude) || std::isinf(amplitude) ? amplitude : 0.0;
    const double clamped = v > range ? range : (v < -range ? -range : v);
    // Maps +range to the top, zero to the middle and -range to the bottom. In the overview panel
    // (130 to 280) with a range of 1.25, an amplitude of 1 lands at 130 + 0.25 / 2.5 * 150 = 145.
    return panel.top + (range - clamped) / (2.0 * range) * (panel.bottom - panel.top);
}

// The band between an envelope's low and high edges, one column per pixel.
std::string band(const Envelope& e, double range, Panel panel, const char* colour, double opacity,
                 const char* role)
{
    // Edges of unequal length are drawn as far as both reach, and an empty one draws nothing,
    // which also keeps the column width below from dividing by zero.
    const std::size_t n = e.low.size() < e.high.size() ? e.low.size() : e.high.size();
    if (n == 0) {
        return "";
    }
    const double step = plotWidth / static_cast<double>(n);
    std::string d;
    for (std::size_t i = 0; i < n; ++i) {
        // Each column is a vertical stroke through its centre, so half a step is added; the
        // stroke's width then covers the column.
        const double x = left + (static_cast<double>(i) + 0.5) * step;
        const double y0 = yOf(e.high[i], range, panel), y1 = yOf(e.low[i], range, panel);
        // At least a hairline where the column is flat, so silence shows.
        d += "M" + number(x) + " " + number(y0) + "V" + number(y1 > y0 + 0.5 ? y1 : y0 + 0.5);
    }
    // The stroke is slightly wider than a column so that neighbours overlap and no light seams
    // show between them.
    return "<path class=\"" + std::string(role) + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-opacity=\"" + number(opacity, 2) + "\" stroke-width=\"" + number(step + 0.05, 2) +
           "\" d=\"" + d + "\"/>\n";
}

// Samples `pointsPerSample` apart across the plot's width, the first at
// its left edge and a sample's worth after the last input sample's place.
std::string polyline(const std::vector<double>& samples, double pointsPerSample, std::size_t frames,
                     double range, Panel panel, const char* colour, double strokeWidth, const char* role)
{
    // There is one interval fewer than there are frames, so that the first and last input samples
    // sit on the plot's two edges. With 101 frames and 8 points a sample, the step is 790 / 100 /
    // 8 = 0.9875. A single frame has no interval, and its points share the left edge.
    const double step = frames > 1 ? plotWidth / static_cast<double>(frames - 1) / pointsPerSample : 0.0;
    std::string points;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Infinities are flattened to zero here as well as NaN, whereas yOf alone would put them
        // at the panel's edge.
        const double v = std::isfinite(samples[i]) ? samples[i] : 0.0;
        points += number(left + static_cast<double>(i) * step) + "," + number(yOf(v, range, panel)) + " ";
    }
    return "<polyline class=\"" + std::string(role) + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"" + number(strokeWidth) + "\" stroke-linejoin=\"round\" points=\"" + points +
           "\"/>\n";
}

// Amplitude grid, linear on the left and dBFS on the right, with the
// plug-in's output ceiling (named in the legend, never over the waveform).
std::string amplitudeAxes(double range, Panel panel)
{
    const double x1 = width - right;
    std::string svg;
    const double gridStep = gridStepFor(range);
    // Starting on a multiple of the step makes the loop pass through zero exactly: the steps are a
    // quarter times a power of two, so the sums carry no rounding and the comparisons with 0.0
    // below can be relied on.
    for (double a = -std::floor(range / gridStep) * gridStep; a <= range; a += gridStep) {
        const double y = yOf(a, range, panel);
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(x1) + "\" y1=\"" + number(y) + "\" y2=\"" +
               number(y) + "\" stroke=\"" + (a == 0.0 ? "#999999" : "#e4e4e4") + "\"/>\n";
        svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" +
               number(a, 2) + "</text>\n";
        // Zero has no level in dB, so its line gets only the linear label. The lines at 0.5 and
        // -0.5 are both labelled -6.0 dBFS.
        if (a != 0.0) {
            svg += "<text x=\"" + number(x1 + 8) + "\" y=\"" + number(y + 4) + "\">" +
                   number(20.0 * std::log10(std::fabs(a)), 1) + " dBFS</text>\n";
        }
    }
    // The ceiling bounds the magnitude, so it is drawn on both sides of zero, after the grid so
    // that it lies on top.
    for (double a : {outputCeiling, -outputCeiling}) {
        const double y = yOf(a, range, panel);
        svg += "<line class=\"ceiling\" x1=\"" + number(left) + "\" x2=\"" + number(x1) + "\" y1=\"" +
               number(y) + "\" y2=\"" + number(y) + "\" stroke=\"" + changeColour +
               "\" stroke-dasharray=\"6 4\"/>\n";
    }
    svg += "<text transform=\"translate(22," + number((panel.top + panel.bottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">amplitude</text>\n";
    return svg;
}

// Time axis in seconds, with a round tick step.
std::string timeAxis(double startSeconds, double seconds, Panel panel, bool named)
{
    std::string svg;
    // Written as a negation so that NaN is turned away along with zero and negative lengths; the
    // length is a divisor further down.
    if (!(seconds > 0.0)) {
        return svg;
    }
    double tick = 3600.0;
    // The candidates must stay in ascending order, as the first that gives at most ten intervals
    // wins. For 3 seconds, 0.2 would give 15 and 0.5 gives 6, so the ticks are half a second
    // apart.
    for (double candidate : {1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02,  0.05,  0.1,   0.2,    0.5,
                             1.0,  2.0,  5.0,  10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0}) {
        if (seconds / candidate <= 10.0) {
            tick = candidate;
            break;
        }
    }
    // Reached with work to do only past ten hours, when even the hourly fallback would give more
    // than ten intervals.
    while (seconds / tick > 10.0) {
        tick *= 2.0;
    }
    // Enough decimals for neighbouring ticks to read differently: 0.02 needs two, 0.002 three and
    // 0.0002 four.
    const int decimals = tick >= 1.0 ? 0 : (tick >= 0.01 ? 2 : (tick >= 0.001 ? 3 : 4));
    // The first tick is the first multiple of the step at or after the start: from 1.3 s with a
    // step of 0.5, ceil(2.6) = 3 puts it at 1.5 s. Later ticks are multiplied out from the index
    // instead of summed, so rounding does not build up along the axis.
    const double firstTick = std::ceil(startSeconds / tick);
    for (int k = 0; (firstTick + k) * tick <= startSeconds + seconds; ++k) {
        const double t = (firstTick + k) * tick;
        const double x = left + (t - startSeconds) / seconds * plotWidth;
        svg += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(panel.top) +
               "\" y2=\"" + number(panel.bottom) + "\" stroke=\"#f0f0f0\"/>\n";
        svg += "<text x=\"" + number(x) + "\" y=\"" + number(panel.bottom + 16) +
               "\" text-anchor=\"middle\">" + number(t, decimals) + "</text>\n";
    }
    if (named) {
        svg += "<text x=\"" + number(width - right + 8) + "\" y=\"" + number(panel.bottom + 16) +
               "\">time (s)</text>\n";
    }
    return svg;
}

// The rectangle has no fill, so it can be drawn over a grid or waveform without hiding it. The id
// should be unique within the document.
std::string frame(Panel panel, const char* id)
{
    return "<rect id=\"" + std::string(id) + "\" x=\"" + number(left) + "\" y=\"" + number(panel.top) +
           "\" width=\"" + number(plotWidth) + "\" height=\"" + number(panel.bottom - panel.top) +
           "\" fill=\"none\" stroke=\"#666666\"/>\n";
}

std::string swatch(double x, double y, const char* colour, const char* dash, const std::string& text)
{
    // dash[0] tells whether there is a dash pattern: with one the line is thin, like the ceiling
    // it stands for, and without one it is solid and thicker.
    return "<line x1=\"" + number(x) + "\" x2=\"" + number(x + 24) + "\" y1=\"" + number(y) + "\" y2=\"" +
           number(y) + "\" stroke=\"" + colour + "\" stroke-width=\"" + (dash[0] ? "1.5" : "3") +
           "\" stroke-dasharray=\"" + dash + "\"/>\n<text x=\"" + number(x + 30) + "\" y=\"" + number(y + 4) +
           "\">" + escaped(text) + "</text>\n";
}

std::string ceilingLegend(double x, double y)
{
    // The label is a text element of its own, placed where swatch puts its text, because it needs
    // a class and a colour that swatch does not give.
    return swatch(x, y, changeColour, "6 4", "") + "<text class=\"ceiling-label\" x=\"" + number(x + 30) +
           "\" y=\"" + number(y + 4) + "\" fill=\"" + changeColour + "\">output ceiling " + ceilingText() +
           " (" + number(ceilingDecibels(), 2) + " dBFS)</text>\n";
}

// The change of a sample in dB (output over input, negative where it was
// pulled in), bounded so that an output of 0 still draws.
double changeDecibels(double input, double output)
{
    const double in = std::fabs(input), out = std::fabs(output);
    // Magnitudes are compared, so a sample with only its sign flipped counts as no change. Two
    // zeros also end here, which leaves at most one zero for the next test.
    if (!std::isfinite(in) || !std::isfinite(out) || in == out) {
        return 0.0;
    }
    // The logarithm would be infinite with either value at zero, so a fixed 120 dB stands in, down
    // for a silenced sample and up for one raised from silence. An ordinary halving gives about
    // -6.0 dB from the last line.
    if (out == 0.0 || in == 0.0) {
        return out == 0.0 ? -120.0 : 120.0;
    }
    return 20.0 * std::log10(out / in);
}

// The strip's depth in dB: a round number at or beyond the deepest change.
double stripDepth(double deepest)
{
    // A deepest change of 7.2 dB picks 12. Anything beyond 48 gets the 96 below, and callers clamp
    // what is deeper still.
    for (double depth : {3.0, 6.0, 12.0, 24.0, 48.0}) {
        if (deepest <= depth) {
            return depth;
        }
    }
    return 96.0;
}

// Reductions (dB) down from the strip's top line, one column each.
std::string reductionStrip(const std::vector<double>& reduction, Panel strip)
{
    double deepest = 0.0;
    for (double r : reduction) {
        // An infinite reduction is kept out of the scale, or it would force the deepest one; it is
        // still drawn, clamped to the full depth.
        deepest = std::isfinite(r) && r > deepest ? r : deepest;
    }
    const double depth = stripDepth(deepest);
    const double step = reduction.empty() ? 0.0 : plotWidth / static_cast<double>(reduction.size());
    std::string d;
    for (std::size_t i = 0; i < reduction.size(); ++i) {
        // NaN marks a column where no sample changed, and skipping it leaves a gap. A column
        // holding 0 did change and gets the hairline.
        if (std::isnan(reduction[i])) {
            continue;
        }
        const double r = reduction[i] < 0.0 ? 0.0 : (reduction[i] > depth ? depth : reduction[i]);
        // The same column centres as in band, so with equal column counts a mark sits right under
        // its part of the envelope. If the deepest reduction is 4 dB, the depth is 6 and that mark
        // ends at 316 + 4 / 6 * 50 = 349.3.
        const double x = left + (static_cast<double>(i) + 0.5) * step;
        // A hairline at least: a changed column always shows.
        const double y = strip.top + r / depth * (strip.bottom - strip.top);
        d += "M" + number(x) + " " + number(strip.top) + "V" +
             number(y > strip.top + 1.0 ? y : strip.top + 1.0);
    }
    // plotSvg uses the same id for the empty frame when changes are not known; it takes one branch
    // or the other, so the id occurs once.
    std::string svg = frame(strip, "overview-changes");
    svg += "<path class=\"reduction\" fill=\"none\" stroke=\"" + std::string(changeColour) +
           "\" stroke-width=\"" + number(step + 0.05, 2) + "\" d=\"" + d + "\"/>\n";
    svg += "<text x=\"" + number(width - right + 8) + "\" y=\"" + number(strip.top + 4) + "\">0 dB</text>\n";
    svg += "<text x=\"" + number(width - right + 8) + "\" y=\"" + number(strip.bottom + 4) + "\">-" +
           number(depth, 0) + " dB</text>\n";
    svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number((strip.top + strip.bottom) / 2 + 4) +
           "\" text-anchor=\"end\">changed</text>\n";
    return svg;
}

// One channel of the close view: the input, the output's samples and the
// waveform between them, and each changed sample marked, with its change in
// dB as a stem in the strip below.
std::string closeView(const ChannelView& view, const PlotData& data, Panel panel)
{
    const std::size_t frames = view.input.size();
    double range = rangeFor(view.input);
    const double reconstructedRange = rangeFor(view.reconstructed);
    // Input and reconstruction share the wider of their ranges, so a peak between samples is not
    // cut off. The output's own samples do not widen it; yOf holds any beyond it at the edge.
    range = reconstructedRange > range ? reconstructedRange : range;
    std::string svg = "<g id=\"close-" + view.name + "\">\n";
    svg += amplitudeAxes(range, panel);
    // The conversion keeps this from being an integer division: 480 frames at 48000 Hz are 0.01 s.
    // The sample rate must not be zero.
    const double seconds = static_cast<double>(frames) / data.sampleRate;
    // The panel is stretched over the strip so that the time grid runs through both and the labels
    // come below. The last channel is recognised by its address, so view has to be a reference
    // into data.channels; a copy would lose the axis title.
    svg += timeAxis(data.startSeconds, seconds, {panel.top, panel.bottom + changeStrip},
                    &view == &data.channels.back());
    svg += frame(panel, ("frame-" + view.name).c_str());
    svg += polyline(view.input, 1.0, frames, range, panel, inputColour, 1.4, "input");
    svg += polyline(view.reconstructed, data.oversampling, frames, range, panel, outputColour, 1.2,
                    "reconstructed");
    // The same spacing as the input's polyline, so that the dots of untouched samples fall on the
    // input's line.
    const double step = frames > 1 ? plotWidth / static_cast<double>(frames - 1) : 0.0;
    for (std::size_t i = 0; i < view.output.size() && i < frames; ++i) {
        svg += "<circle class=\"sample\" cx=\"" + number(left + static_cast<double>(i) * step) + "\" cy=\"" +
               number(yOf(std::isfinite(view.output[i]) ? view.output[i] : 0.0, range, panel)) +
               "\" r=\"1.6\" fill=\"" + outputColour + "\"/>\n";
    }

    // The changes: a ring on each changed sample, and its change in dB.
    const Panel strip{panel.bottom + 6.0, panel.bottom + changeStrip - 6.0};
    double deepest = 0.0, highest = 0.0;
    std::size_t changes = 0;
    // A first pass for the extremes, because the scale must be known before the first stem is
    // drawn. The loop is bounded by changed and the input alone, so output must reach every index
    // marked as changed.
    for (std::size_t i = 0; i < view.changed.size() && i < frames; ++i) {
        if (view.changed[i]) {
            const double db = changeDecibels(view.input[i], view.output[i]);
            deepest = -db > deepest ? -db : deepest;
            highest = db > highest ? db : highest;
            ++changes;
        }
    }
    // One depth serves both directions, taken from the larger extreme, so equal changes up and
    // down get stems of equal length.
    const double depth = stripDepth(deepest > highest ? deepest : highest);
    std::string stems;
    for (std::size_t i = 0; i < view.changed.size() && i < frames; ++i) {
        if (!view.changed[i]) {
            continue;
        }
        const double x = left + static_cast<double>(i) * step;
        // Rings go straight into the document, while the stems are gathered into a single path
        // that is written after the strip's border.
        svg += "<circle class=\"changed\" cx=\"" + number(x) + "\" cy=\"" +
               number(yOf(std::isfinite(view.output[i]) ? view.output[i] : 0.0, range, panel)) +
               "\" r=\"3.2\" fill=\"none\" stroke=\"" + changeColour + "\"/>\n";
        double db = changeDecibels(view.input[i], view.output[i]);
        db = db > depth ? depth : (db < -depth ? -depth : db);
        // Down for a sample pulled in, up for one pushed out (a held sample
        // rewritten to the ceiling); the strip's middle is no change.
        const double middle = (strip.top + strip.bottom) / 2;
        // With a depth of 6 dB, a change of -3 moves the stem's end 3 / 6 * 16 = 8 units below the
        // middle, since subtracting a negative change increases y.
        stems += "M" + number(x) + " " + number(middle) + "V" +
                 number(middle - db / depth * (strip.bottom - strip.top) / 2);
    }
    svg += "<rect x=\"" + number(left) + "\" y=\"" + number(strip.top) + "\" width=\"" + number(plotWidth) +
           "\" height=\"" + number(strip.bottom - strip.top) + "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    svg += "<path class=\"change-db\" fill=\"none\" stroke=\"" + std::string(changeColour) +
           "\" stroke-width=\"1.5\" d=\"" + stems + "\"/>\n";
    svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number((strip.top + strip.bottom) / 2 + 4) +
           "\" text-anchor=\"end\">\u00b1" + number(depth, 0) + " dB</text>\n";

    // The channel's figures in the window: the reconstruction shows the
    // peaks the samples miss.
    double samplePeak = 0.0, reconstructedPeak = 0.0;
    // Values that are not finite are left out of both peaks, so one stray infinity does not hide
    // the real figure.
    for (double v : view.output) {
        samplePeak = std::isfinite(v) && std::fabs(v) > samplePeak ? std::fabs(v) : samplePeak;
    }
    for (double v : view.reconstructed) {
        reconstructedPeak =
            std::isfinite(v) && std::fabs(v) > reconstructedPeak ? std::fabs(v) : reconstructedPeak;
    }
    const auto dbfs = [](double v) {
        // The preset text is what silence shows, as the logarithm is taken only of a positive
        // peak. The sign is always written otherwise: 1.0 reads +0.0 dBFS and 0.5 reads -6.0 dBFS.
        char text[32] = "-inf dBFS";
        if (v > 0.0) {
            std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(v));
        }
        return std::string(text);
    };
    std::string heading = view.name + ": output samples peak " + dbfs(samplePeak) + ", between them " +
                          dbfs(reconstructedPeak) + "; ";
    // changesKnown governs only this wording; the rings and stems above follow view.changed
    // whatever the flag says.
    heading += data.changesKnown ? std::to_string(changes) + " samples changed here" +
                                       (changes ? ", by up to " + number(deepest, 1) + " dB" : std::string())
                                 : "changes not marked (lossy output)";
    svg += "<text class=\"channel-heading\" x=\"" + number(left) + "\" y=\"" + number(panel.top - 8) + "\">" +
           escaped(heading) + "</text>\n";
    svg += "</g>\n";
    return svg;
}

} // namespace

std::string plotSvg(const PlotData& data)
{
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width, 0) +
                      "\" height=\"" + number(height, 0) + "\" viewBox=\"0 0 " + number(width, 0) + " " +
                      number(height, 0) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    // The background has to come first, or it would cover what was drawn before it.
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text id=\"title\" x=\"" + number(left) + "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" +
           escaped("Brinkwall: " + data.inputName + " to " + data.outputName) + "</text>\n";
    svg += "<g id=\"figures\">\n";
    // Baselines run from 46 in steps of 15, so five lines end at 106, just above the overview's
    // legend at 114; a sixth would run into it.
    double y = 46.0;
    for (const std::string& line : data.figures) {
        svg += "<text x=\"" + number(left) + "\" y=\"" + number(y) + "\" font-family=\"monospace\">" +
               escaped(line) + "</text>\n";
        y += 15.0;
    }
    svg += "</g>\n";

    // The whole file: input behind, output in front, and where the close
    // view below sits; under it, where samples were changed and how deep.
    const double overviewRange = rangeFor(data.overviewInput);
    svg += "<g id=\"overview\">\n";
    svg += amplitudeAxes(overviewRange, overviewPanel);
    svg += timeAxis(0.0, data.totalSeconds, {overviewPanel.top, overviewChanges.bottom}, true);
    svg += band(data.overviewInput, overviewRange, overviewPanel, inputColour, 0.55, "input-envelope");
    svg += band(data.overviewOutput, overviewRange, overviewPanel, outputColour, 0.85, "output-envelope");
    // The first channel's length stands for the window's, and without channels the window is
    // empty.
    const std::size_t frames = data.channels.empty() ? 0 : data.channels.front().input.size();
    const double zoomSeconds = static_cast<double>(frames) / data.sampleRate;
    if (data.totalSeconds > 0.0) {
        const double x0 = left + data.startSeconds / data.totalSeconds * plotWidth;
        double w = zoomSeconds / data.totalSeconds * plotWidth;
        // A short window would vanish in a long file: 0.01 s of 300 s is about 0.03 units wide, so
        // the marker is kept at least 2 wide.
        w = w < 2.0 ? 2.0 : w;
        svg += "<rect class=\"close-view-place\" x=\"" + number(x0) + "\" y=\"" + number(overviewPanel.top) +
               "\" width=\"" + number(w) + "\" height=\"" +
               number(overviewChanges.bottom - overviewPanel.top) +
               "\" fill=\"#000000\" fill-opacity=\"0.08\" stroke=\"#333333\" stroke-dasharray=\"3 2\"/>\n";
    }
    svg += frame(overviewPanel, "frame-overview");
    if (data.changesKnown) {
        svg += reductionStrip(data.overviewReduction, overviewChanges);
    } else {
        svg += frame(overviewChanges, "overview-changes");
        svg += "<text x=\"" + number(left + 8) + "\" y=\"" + number(overviewChanges.top + 28) +
               "\">a lossy output differs everywhere: changes are not marked</text>\n";
    }
    const double overviewLegend = overviewPanel.top - 16.0;
    svg += swatch(left, overviewLegend, inputColour, "", "input, all channels");
    svg += swatch(left + 170, overviewLegend, outputColour, "", "output");
    svg += swatch(left + 270, overviewLegend, changeColour, "", "changed: deepest reduction (dB)");
    svg += ceilingLegend(left + 520, overviewLegend);
    svg += "</g>\n";

    // The close view around the loudest input peak, channel by channel.
    const double closeLegend = closePanels[0].top - 52.0;
    svg += swatch(left, closeLegend, inputColour, "", "input");
    svg += swatch(left + 90, closeLegend, outputColour, "",
                  "output: dots its samples, the line its waveform between them (" +
                      std::to_string(data.oversampling) + " points a sample)");
    svg += "<circle cx=\"" + number(left + 12) + "\" cy=\"" + number(closeLegend + 16) +
           "\" r=\"3.2\" fill=\"none\" stroke=\"" + changeColour + "\"/>\n<text x=\"" + number(left + 30) +
           "\" y=\"" + number(closeLegend + 20) + "\">changed, with its change in dB below</text>\n";
    svg += ceilingLegend(left + 270, closeLegend + 16);
    // Bounded by the number of close panels as well as by the channels, so further channels are
    // not drawn and a mono file leaves the second panel's place blank.
    for (std::size_t c = 0; c < data.channels.size() && c < 2; ++c) {
        svg += closeView(data.channels[c], data, closePanels[c]);
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace brinkwall::render
