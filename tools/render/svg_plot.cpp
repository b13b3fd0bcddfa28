/*
 * Builds an SVG document as one string, from two panels that share the same helpers. plotSvg()
 * first picks an amplitude range from the input of each panel, then passes it to the axes and to
 * the curves, so that grid, input and output agree on scale. yOf() is the one place where an
 * amplitude becomes a vertical position. SVG paints in document order, so the order in which
 * pieces are appended decides what covers what: grid first, then input, then output.
 */
#include "tools/render/svg_plot.h"

#include "engine/channel_clipper.h"

#include <cmath>
#include <cstdio>

namespace brinkwall::render {

namespace {

// The plotting area is 960 - 80 - 90 = 790 wide. The left margin holds the linear labels and the
// right one the dBFS labels.
constexpr double width = 960.0;
constexpr double height = 760.0;
constexpr double left = 80.0;
constexpr double right = 90.0;

// Vertical extent of a panel's plotting area.
struct Panel {
    // SVG's y grows downwards, so `top` is the smaller number.
    double top;
    double bottom;
};
// The space between the panels is in use: the time axis title of the upper one sits at 286 + 36 =
// 322 and the legend of the lower one at 380 - 30 = 350. Moving a panel means checking both.
constexpr Panel overviewPanel{96.0, 286.0};
constexpr Panel zoomPanel{380.0, 700.0};

std::string number(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One pass over the input, so the ampersands it writes are not escaped again. Bytes outside ASCII
// pass through unchanged, which keeps UTF-8 text whole.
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
    double peak = 1.0;
    for (double v : samples) {
        peak = std::isfinite(v) && std::fabs(v) > peak ? std::fabs(v) : peak;
    }
    peak = peak > largestRange ? largestRange : peak;
    return std::ceil(peak * 4.0 + 0.5) / 4.0;
}

// Either edge may reach further from zero, and the panel is symmetric, so the larger range serves
// both.
double rangeFor(const Envelope& e)
{
    const double low = rangeFor(e.low), high = rangeFor(e.high);
    return low > high ? low : high;
}

// Grid lines a round step apart, never more than about a dozen.
double gridStepFor(double range)
{
    double step = 0.25;
    // At most six steps fit on each side of zero. A range of 1.25 keeps 0.25 (five steps), while
    // 10 doubles up to 2 (five steps again).
    while (range / step > 6.0) {
        step *= 2.0;
    }
    return step;
}

double yOf(double amplitude, double range, Panel panel)
{
    // Only NaN becomes zero here. Infinities are kept, so that the clamp below puts them at the
    // edge of the panel.
    const double v = std::isfinite(amplitude) || std::isinf(amplitude) ? amplitude : 0.0;
    const double clamped = v > range ? range : (v < -range ? -range : v);
    // Maps +range to the top and -range to the bottom. In the overview panel with range 1.25,
    // amplitude 1.0 lands at 96 + 0.25 / 2.5 * 190 = 115 and zero at 191.
    return panel.top + (range - clamped) / (2.0 * range) * (panel.bottom - panel.top);
}

// The band between an envelope's low and high edges, one column per pixel.
std::string band(const Envelope& e, double range, Panel panel, const char* colour, double opacity)
{
    const std::size_t n = e.low.size() < e.high.size() ? e.low.size() : e.high.size();
    if (n == 0) {
        return "";
    }
    const double plotWidth = width - left - right;
    const double step = plotWidth / static_cast<double>(n);
    std::string d;
    for (std::size_t i = 0; i < n; ++i) {
        // The middle of the column, since a stroke spreads equally to both sides of its path.
        const double x = left + (static_cast<double>(i) + 0.5) * step;
        const double y0 = yOf(e.high[i], range, panel), y1 = yOf(e.low[i], range, panel);
        // At least a hairline where the column is flat, so silence shows.
        d += "M" + number(x) + " " + number(y0) + "V" + number(y1 > y0 + 0.5 ? y1 : y0 + 0.5);
    }
    // The stroke is slightly wider than a column, so neighbours overlap and no light seams show
    // between them.
    return "<path fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-opacity=\"" +
           number(opacity, 2) + "\" stroke-width=\"" + number(step + 0.05, 2) + "\" d=\"" + d + "\"/>\n";
}

std::string polyline(const std::vector<double>& samples, double range, Panel panel, const char* colour,
                     double strokeWidth)
{
    const double plotWidth = width - left - right;
    // One interval fewer than samples, so the first lies on the left edge and the last on the
    // right: 101 samples are 7.9 apart. The test also keeps size() - 1 from wrapping when there
    // are none.
    const double step = samples.size() > 1 ? plotWidth / static_cast<double>(samples.size() - 1) : 0.0;
    std::string points;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // NaN and infinities are both drawn on the zero line here, since neither can be written as
        // a coordinate.
        const double v = std::isfinite(samples[i]) ? samples[i] : 0.0;
        points += number(left + static_cast<double>(i) * step) + "," + number(yOf(v, range, panel)) + " ";
    }
    return "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
           number(strokeWidth) + "\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
}

// Amplitude grid, linear on the left and dBFS on the right, with the
// plug-in's output ceiling.
std::string amplitudeAxes(double range, Panel panel)
{
    const double x1 = width - right;
    std::string svg;
    const double gridStep = gridStepFor(range);
    // Starts at a multiple of the step, so the grid passes through zero. Steps are 0.25 doubled
    // some number of times, which binary floating point holds exactly, so the comparisons with 0.0
    // below are reliable.
    for (double a = -std::floor(range / gridStep) * gridStep; a <= range; a += gridStep) {
        const double y = yOf(a, range, panel);
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(x1) + "\" y1=\"" + number(y) + "\" y2=\"" +
               number(y) + "\" stroke=\"" + (a == 0.0 ? "#999999" : "#e4e4e4") + "\"/>\n";
        svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" +
               number(a, 2) + "</text>\n";
        // Zero has no level in decibels, so its line gets no label on the right. 0.5 and -0.5 both
        // read -6.0 dBFS.
        if (a != 0.0) {
            svg += "<text x=\"" + number(x1 + 8) + "\" y=\"" + number(y + 4) + "\">" +
                   number(20.0 * std::log10(std::fabs(a)), 1) + " dBFS</text>\n";
        }
    }
    for (double a : {outputCeiling, -outputCeiling}) {
        const double y = yOf(a, range, panel);
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(x1) + "\" y1=\"" + number(y) + "\" y2=\"" +
               number(y) + "\" stroke=\"#c0392b\" stroke-dasharray=\"6 4\"/>\n";
    }
    // The line follows `outputCeiling`, but this label is fixed text and has to be changed along
    // with the constant.
    svg += "<text x=\"" + number(left + 6) + "\" y=\"" + number(yOf(outputCeiling, range, panel) - 5) +
           "\" fill=\"#c0392b\">output ceiling 0.94 (-0.5 dBFS)</text>\n";
    svg += "<text transform=\"translate(22," + number((panel.top + panel.bottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">amplitude (linear)</text>\n";
    return svg;
}

// Time axis in seconds, with a round tick step.
std::string timeAxis(double startSeconds, double seconds, Panel panel)
{
    const double plotWidth = width - left - right;
    std::string svg;
    // Written as a negation so that NaN is turned away along with zero and negative lengths; the
    // length is a divisor below.
    if (!(seconds > 0.0)) {
        return svg;
    }
    double tick = 3600.0;
    for (double candidate : {1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02,  0.05,  0.1,   0.2,    0.5,
                             1.0,  2.0,  5.0,  10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0}) {
        // Takes the smallest step that leaves at most ten intervals: for 3 s, 0.2 gives 15 and 0.5
        // gives 6, so 0.5 is used.
        if (seconds / candidate <= 10.0) {
            tick = candidate;
            break;
        }
    }
    // Only lengths beyond ten hours get here with too many ticks: 50000 s goes from 3600 to 7200.
    while (seconds / tick > 10.0) {
        tick *= 2.0;
    }
    // Enough decimals to tell neighbouring ticks apart: 0.5 shows two, 0.002 three and 0.0005
    // four.
    const int decimals = tick >= 1.0 ? 0 : (tick >= 0.01 ? 2 : (tick >= 0.001 ? 3 : 4));
    // Ticks sit on multiples of the step, not on the window's start: from 1.23 s with a step of
    // 0.5 the first is 3 * 0.5 = 1.5 s. Multiplying by a whole number each time keeps rounding
    // errors from adding up.
    const double firstTick = std::ceil(startSeconds / tick);
    for (int k = 0; (firstTick + k) * tick <= startSeconds + seconds; ++k) {
        const double t = (firstTick + k) * tick;
        const double x = left + (t - startSeconds) / seconds * plotWidth;
        svg += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(panel.top) +
               "\" y2=\"" + number(panel.bottom) + "\" stroke=\"#f0f0f0\"/>\n";
        svg += "<text x=\"" + number(x) + "\" y=\"" + number(panel.bottom + 18) +
               "\" text-anchor=\"middle\">" + number(t, decimals) + "</text>\n";
    }
    svg += "<text x=\"" + number(left + plotWidth / 2) + "\" y=\"" + number(panel.bottom + 36) +
           "\" text-anchor=\"middle\">time (s)</text>\n";
    return svg;
}

std::string frame(Panel panel)
{
    return "<rect x=\"" + number(left) + "\" y=\"" + number(panel.top) + "\" width=\"" +
           number(width - left - right) + "\" height=\"" + number(panel.bottom - panel.top) +
           "\" fill=\"none\" stroke=\"#666666\"/>\n";
}

// The output entry starts at a fixed 250 to the right, so a long input text would run into it.
std::string legend(double y, const std::string& inputText, const std::string& outputText)
{
    std::string svg;
    svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(left + 24) + "\" y1=\"" + number(y) +
           "\" y2=\"" + number(y) + "\" stroke=\"#4a78b5\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + number(left + 30) + "\" y=\"" + number(y + 4) + "\">" + escaped(inputText) +
           "</text>\n";
    svg += "<line x1=\"" + number(left + 250) + "\" x2=\"" + number(left + 274) + "\" y1=\"" + number(y) +
           "\" y2=\"" + number(y) + "\" stroke=\"#e8731a\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + number(left + 280) + "\" y=\"" + number(y + 4) + "\">" + escaped(outputText) +
           "</text>\n";
    return svg;
}

} // namespace

std::string plotSvg(const PlotData& data)
{
    const double plotWidth = width - left - right;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width, 0) +
                      "\" height=\"" + number(height, 0) + "\" viewBox=\"0 0 " + number(width, 0) + " " +
                      number(height, 0) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + number(left) + "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" +
           escaped(data.title) + "</text>\n";

    // The whole file: input behind, output in front, and where the close
    // view below sits.
    const double overviewRange = rangeFor(data.overviewInput);
    svg += amplitudeAxes(overviewRange, overviewPanel);
    svg += timeAxis(0.0, data.totalSeconds, overviewPanel);
    svg += band(data.overviewInput, overviewRange, overviewPanel, "#4a78b5", 0.55);
    svg += band(data.overviewOutput, overviewRange, overviewPanel, "#e8731a", 0.85);
    const double zoomSeconds = static_cast<double>(data.input.size()) / data.sampleRate;
    if (data.totalSeconds > 0.0) {
        const double x0 = left + data.startSeconds / data.totalSeconds * plotWidth;
        double w = zoomSeconds / data.totalSeconds * plotWidth;
        // A short window in a long file would vanish: 0.05 s of 200 s is about 0.2 wide, so it is
        // drawn 2 wide.
        w = w < 2.0 ? 2.0 : w;
        svg += "<rect x=\"" + number(x0) + "\" y=\"" + number(overviewPanel.top) + "\" width=\"" + number(w) +
               "\" height=\"" + number(overviewPanel.bottom - overviewPanel.top) +
               "\" fill=\"#000000\" fill-opacity=\"0.08\" stroke=\"#333333\" stroke-dasharray=\"3 2\"/>\n";
    }
    svg += frame(overviewPanel);
    svg += legend(overviewPanel.top - 30, "input envelope (all channels)", "output envelope");

    // The close view around the loudest input peak.
    const double range = rangeFor(data.input);
    svg += amplitudeAxes(range, zoomPanel);
    svg += timeAxis(data.startSeconds, zoomSeconds, zoomPanel);
    svg += frame(zoomPanel);
    svg += polyline(data.input, range, zoomPanel, "#4a78b5", 1.6);
    svg += polyline(data.output, range, zoomPanel, "#e8731a", 1.6);
    svg += legend(zoomPanel.top - 30, "input (" + data.channelName + ")",
                  "output (one sample of look-ahead delay)");
    svg += "</svg>\n";
    return svg;
}

} // namespace brinkwall::render
