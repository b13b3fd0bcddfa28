// What --plot shows, read out of the SVG: the files and their figures, a
// close view of each channel, every changed sample marked with its change,
// the waveform between the output's samples, and labels clear of the
// waveforms.
#include "support/render_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace brinkwall {
namespace {

using test::Audio;

class PlotTest : public test::RenderTest {
  protected:
    std::string svg;
    std::string report;

    void render(const std::string& output, const Audio& audio)
    {
        writeAudio("in.wav", audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_EQ(run("--force " + path("in.wav") + " " + path(output) + " --plot " + path("plot.svg") +
                      " --report " + path("report.json")),
                  0)
            << lastError;
        svg = bytesOf("plot.svg");
        report = bytesOf("report.json");
    }

    // The text of the element whose opening tag holds `marker`.
    std::string textOf(const std::string& marker) const
    {
        const auto at = svg.find(marker);
        if (at == std::string::npos) {
            return "";
        }
        const auto open = svg.find('>', at) + 1;
        return svg.substr(open, svg.find('<', open) - open);
    }

    // The part of the document inside <g id="...">.
    std::string group(const std::string& id) const
    {
        const auto at = svg.find("<g id=\"" + id + "\">");
        return at == std::string::npos ? "" : svg.substr(at, svg.find("</g>", at) - at);
    }

    // A number attribute of the element that starts at or after `at`.
    double attribute(std::size_t at, const std::string& name) const
    {
        const auto value = svg.find(" " + name + "=\"", at) + name.size() + 3;
        return std::stod(svg.substr(value, svg.find('"', value) - value));
    }

    double reportFigure(const std::string& side, const std::string& name) const
    {
        const auto at = report.find("\"" + side + "\": {");
        const auto figure = report.find("\"" + name + "\": ", at);
        return std::stod(report.substr(figure + name.size() + 4));
    }
};

std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

std::string oneDecimal(double value, const char* format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Left: a quiet sine with a burst of ten samples far over the threshold,
// the only place the clipper works. Right: a sine at a quarter of the rate,
// sampled 45 degrees off its crests, that it leaves alone: its samples reach
// 0.6 / sqrt(2), its waveform 0.6, so only a reconstruction shows its peaks.
Audio burstAndQuarterRate()
{
    Audio audio;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 48000; ++i) {
        double left = 0.25 * std::sin(2.0 * pi * 1000.0 * i / 48000.0);
        if (i >= 24000 && i < 24010) {
            left = 1.5;
        }
        audio.interleaved.push_back(static_cast<float>(left));
        audio.interleaved.push_back(static_cast<float>(0.6 * std::sin(pi / 2.0 * i + pi / 4.0)));
    }
    return audio;
}

TEST_F(PlotTest, ShowsTheFilesFiguresChangesAndTheWaveformBetweenSamples)
{
    const Audio audio = burstAndQuarterRate();
    render("out.wav", audio);
    ASSERT_EQ(svg.rfind("<svg", 0), 0u);

    const std::string title = textOf("id=\"title\"");
    EXPECT_NE(title.find(path("in.wav")), std::string::npos) << title;
    EXPECT_NE(title.find(path("out.wav")), std::string::npos) << title;

    // The figures, as the report has them, to one decimal.
    const std::string figures = group("figures");
    for (const char* side : {"input", "output"}) {
        EXPECT_NE(figures.find(oneDecimal(reportFigure(side, "integrated_lufs")) + " LUFS integrated"),
                  std::string::npos)
            << side << figures;
        EXPECT_NE(
            figures.find("true peak " + oneDecimal(reportFigure(side, "true_peak_dbtp"), "%+.1f") + " dBTP"),
            std::string::npos)
            << side << figures;
    }

    // Every changed sample, from the files: output frame i + 1 against input
    // frame i. All of them lie in the burst, inside the close view.
    const Audio output = readAudio(path("out.wav"));
    std::vector<std::size_t> changed;
    double deepest = 0.0;
    for (std::size_t i = 0; i + 1 < audio.frames(); ++i) {
        for (int c = 0; c < 2; ++c) {
            const float in = audio.interleaved[2 * i + static_cast<std::size_t>(c)];
            const float out = output.interleaved[2 * (i + 1) + static_cast<std::size_t>(c)];
            if (in != out) {
                ASSERT_EQ(c, 0) << "the right channel is left alone, frame " << i;
                changed.push_back(i);
                deepest = std::max(deepest, 20.0 * std::log10(std::fabs(in) / std::fabs(out)));
            }
        }
    }
    ASSERT_FALSE(changed.empty());
    ASSERT_GE(changed.front(), 23990u);
    ASSERT_LE(changed.back(), 24020u);
    EXPECT_NE(figures.find("changed " + std::to_string(changed.size()) + " of 96000 samples"),
              std::string::npos)
        << figures;

    const std::string leftView = group("close-left"), rightView = group("close-right");
    ASSERT_FALSE(leftView.empty());
    ASSERT_FALSE(rightView.empty());
    EXPECT_EQ(occurrences(leftView, "class=\"changed\""), changed.size());
    EXPECT_EQ(occurrences(rightView, "class=\"changed\""), 0u);
    // One stem of its change in dB per changed sample.
    const auto stems = leftView.find("d=\"", leftView.find("class=\"change-db\"")) + 3;
    EXPECT_EQ(occurrences(leftView.substr(stems, leftView.find('"', stems) - stems), "M"), changed.size());
    const std::string leftHeading = textOf("class=\"channel-heading\"");
    EXPECT_NE(leftHeading.find(std::to_string(changed.size()) + " samples changed here, by up to " +
                               oneDecimal(deepest) + " dB"),
              std::string::npos)
        << leftHeading;

    // The quarter-rate sine: samples at 0.6 / sqrt(2), the waveform at 0.6.
    const auto heading = rightView.substr(rightView.find("class=\"channel-heading\""));
    const std::string expected =
        "output samples peak " + oneDecimal(20.0 * std::log10(0.6 / std::sqrt(2.0)), "%+.1f") +
        " dBFS, between them " + oneDecimal(20.0 * std::log10(0.6), "%+.1f") + " dBFS";
    EXPECT_NE(heading.find(expected), std::string::npos) << heading;

    // The ceiling's labels lie outside every panel that holds a waveform.
    std::vector<std::pair<double, double>> panels;
    for (const char* id : {"frame-overview", "overview-changes", "frame-left", "frame-right"}) {
        const auto at = svg.find("<rect id=\"" + std::string(id) + "\"");
        ASSERT_NE(at, std::string::npos) << id;
        const double top = attribute(at, "y"), bottom = top + attribute(at, "height");
        panels.emplace_back(top, bottom);
    }
    std::size_t labels = 0;
    for (auto at = svg.find("class=\"ceiling-label\""); at != std::string::npos;
         at = svg.find("class=\"ceiling-label\"", at + 1), ++labels) {
        const double y = attribute(at, "y");
        for (const auto& [top, bottom] : panels) {
            EXPECT_FALSE(y >= top - 2.0 && y <= bottom + 12.0) << "a ceiling label at " << y;
        }
    }
    EXPECT_GE(labels, 1u);
}

TEST_F(PlotTest, AMonoFileHasOneViewAndALossyOutputNoMarks)
{
    Audio mono;
    mono.channels = 1;
    for (int i = 0; i < 48000; ++i) {
        mono.interleaved.push_back(static_cast<float>(1.6 * std::sin(0.05 * i)));
    }
    render("out.wav", mono);
    EXPECT_FALSE(group("close-mono").empty());
    EXPECT_TRUE(group("close-right").empty());
    EXPECT_GT(occurrences(group("close-mono"), "class=\"changed\""), 0u);

    render("out.ogg", burstAndQuarterRate());
    EXPECT_EQ(occurrences(svg, "class=\"changed\""), 0u);
    EXPECT_NE(svg.find("changes not marked (lossy output)"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "class=\"reduction\""), 0u);
}

} // namespace
} // namespace brinkwall
