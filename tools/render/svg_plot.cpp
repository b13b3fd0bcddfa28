#include "tools/render/svg_plot.h"

#include <cmath>
#include <cstdio>

namespace brinkwall::render {

namespace {

constexpr double width = 960.0;
constexpr double height = 500.0;
constexpr double left = 80.0;
constexpr double right = 90.0;
constexpr double top = 70.0;
constexpr double bottom = 60.0;

std::string number(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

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

// Grid lines a round step apart, never more than about a dozen.
double gridStepFor(double range)
{
    double step = 0.25;
    while (range / step > 6.0) {
        step *= 2.0;
    }
    return step;
}

double yOf(double amplitude, double range)
{
    const double clamped = amplitude > range ? range : (amplitude < -range ? -range : amplitude);
    return top + (range - clamped) / (2.0 * range) * (height - top - bottom);
}

std::string polyline(const std::vector<double>& samples, double range, const char* colour, double strokeWidth)
{
    const double plotWidth = width - left - right;
    const double step = samples.size() > 1 ? plotWidth / static_cast<double>(samples.size() - 1) : 0.0;
    std::string points;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double v = std::isfinite(samples[i]) ? samples[i] : 0.0;
        points += number(left + static_cast<double>(i) * step) + "," + number(yOf(v, range)) + " ";
    }
    return "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
           number(strokeWidth) + "\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
}

} // namespace

std::string plotSvg(const PlotData& data)
{
    const double plotWidth = width - left - right;
    const double x1 = width - right;
    const double range = rangeFor(data.input);
    const double y0 = yOf(range, range), y1 = yOf(-range, range);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width, 0) +
                      "\" height=\"" + number(height, 0) + "\" viewBox=\"0 0 " + number(width, 0) + " " +
                      number(height, 0) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + number(left) + "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" +
           escaped(data.title) + "</text>\n";

    // Amplitude grid: linear on the left, dBFS on the right.
    const double gridStep = gridStepFor(range);
    for (double a = -std::floor(range / gridStep) * gridStep; a <= range; a += gridStep) {
        const double y = yOf(a, range);
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(x1) + "\" y1=\"" + number(y) + "\" y2=\"" +
               number(y) + "\" stroke=\"" + (a == 0.0 ? "#999999" : "#e4e4e4") + "\"/>\n";
        svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" +
               number(a, 2) + "</text>\n";
        if (a != 0.0) {
            svg += "<text x=\"" + number(x1 + 8) + "\" y=\"" + number(y + 4) + "\">" +
                   number(20.0 * std::log10(std::fabs(a)), 1) + " dBFS</text>\n";
        }
    }
    // The plug-in's output ceiling.
    for (double a : {0.94, -0.94}) {
        const double y = yOf(a, range);
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(x1) + "\" y1=\"" + number(y) + "\" y2=\"" +
               number(y) + "\" stroke=\"#c0392b\" stroke-dasharray=\"6 4\"/>\n";
    }
    svg += "<text x=\"" + number(left + 6) + "\" y=\"" + number(yOf(0.94, range) - 5) +
           "\" fill=\"#c0392b\">output ceiling 0.94 (-0.5 dBFS)</text>\n";

    // Time axis in seconds, with a round tick step.
    const double seconds = static_cast<double>(data.input.size()) / data.sampleRate;
    double tick = 10.0;
    for (double candidate :
         {1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0}) {
        if (seconds / candidate <= 10.0) {
            tick = candidate;
            break;
        }
    }
    const int decimals = tick >= 0.01 ? 2 : (tick >= 0.001 ? 3 : 4);
    const double firstTick = std::ceil(data.startSeconds / tick);
    for (int k = 0; (firstTick + k) * tick <= data.startSeconds + seconds; ++k) {
        const double t = (firstTick + k) * tick;
        const double x = left + (t - data.startSeconds) / seconds * plotWidth;
        svg += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(y0) + "\" y2=\"" +
               number(y1) + "\" stroke=\"#f0f0f0\"/>\n";
        svg += "<text x=\"" + number(x) + "\" y=\"" + number(y1 + 18) + "\" text-anchor=\"middle\">" +
               number(t, decimals) + "</text>\n";
    }
    svg += "<text x=\"" + number(left + plotWidth / 2) + "\" y=\"" + number(height - 12) +
           "\" text-anchor=\"middle\">time (s)</text>\n";
    svg += "<text transform=\"translate(22," + number((y0 + y1) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">amplitude (linear)</text>\n";
    svg += "<rect x=\"" + number(left) + "\" y=\"" + number(y0) + "\" width=\"" + number(plotWidth) +
           "\" height=\"" + number(y1 - y0) + "\" fill=\"none\" stroke=\"#666666\"/>\n";

    svg += polyline(data.input, range, "#4a78b5", 1.6);
    svg += polyline(data.output, range, "#e8731a", 1.6);

    // Legend.
    const double ly = 46.0;
    svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(left + 24) + "\" y1=\"" + number(ly) +
           "\" y2=\"" + number(ly) + "\" stroke=\"#4a78b5\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + number(left + 30) + "\" y=\"" + number(ly + 4) + "\">input (" +
           escaped(data.channelName) + ")</text>\n";
    svg += "<line x1=\"" + number(left + 160) + "\" x2=\"" + number(left + 184) + "\" y1=\"" + number(ly) +
           "\" y2=\"" + number(ly) + "\" stroke=\"#e8731a\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + number(left + 190) + "\" y=\"" + number(ly + 4) +
           "\">output (one sample of look-ahead delay)</text>\n";
    svg += "</svg>\n";
    return svg;
}

} // namespace brinkwall::render
