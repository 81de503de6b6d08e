/*
 * Writes a service test's results to files, in the form that each file name's ending selects.
 * CheckReportName refuses unsuitable names, and WriteReports depends on that check: whatever ends
 * in neither .csv nor .json gets the SVG plot. The CSV table and the plot are built in memory from
 * the report's readings before Write opens the file. X and Y place readings and limits inside the
 * plot's margins.
 */
#include "test_report.h"

#include "device_text.h"
#include "errors.h"
#include "svg_trace.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kelvara::tool {

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 400;
constexpr int kMargin = 40;

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first because the subtraction would wrap around for a shorter text. Case
    // counts, so "a.CSV" does not match ".csv".
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Csv(const TestReport& report)
{
    std::ostringstream csv;
    csv << "test,device,name,position,value,min,max,verdict\n";
    for (const Reading& reading : report.readings) {
        // Fields go out unquoted, so the test and reading names must hold no commas, quotes or
        // line breaks.
        csv << report.test << ',' << report.device << ',' << reading.name << ',' << reading.position
            << ',' << reading.value << ',';
        if (reading.limit) {
            csv << reading.limit->min << ',' << reading.limit->max << ','
                << VerdictName(reading.limit->Holds(reading.value));
        } else {
            // Leaves min, max and verdict empty, so the row keeps the header's eight columns.
            csv << ",,";
        }
        csv << '\n';
    }
    return csv.str();
}

void Write(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    file << content;
    // Closing flushes the buffered text, so a write that fails only then, as on a full disk, is
    // still seen by the test below. A failed open is caught there too.
    file.close();
    if (!file) {
        throw FileError("cannot write the report " + Echoed(path, 256));
    }
}

double X(std::size_t i, std::size_t count)
{
    // Spreads the readings over the 880 pixels between the margins: three of them stand at 40, 480
    // and 920. A single one stands at 40, which avoids dividing by zero.
    return kMargin + (count > 1 ? static_cast<double>(i) * (kWidth - 2 * kMargin) /
                                      static_cast<double>(count - 1)
                                : 0);
}

// Readings are bytes: 0..255 from bottom to top.
double Y(long long value)
{
    // Limits may lie far outside a byte's range; clamping keeps their lines in the plot. 0 gives y
    // = 360 and 255 gives 40, as does a limit of 1000.
    const double clamped = static_cast<double>(std::clamp(value, 0LL, 255LL));
    return kHeight - kMargin - clamped * (kHeight - 2 * kMargin) / 255.0;
}

} // namespace

void CheckReportName(const std::string& path, bool signal)
{
    if (EndsWith(path, ".csv") || EndsWith(path, ".json") || (signal && EndsWith(path, ".svg"))) {
        return;
    }
    throw UsageError("--report writes FILE.csv or FILE.json" +
                     std::string(signal ? " or FILE.svg" : "") + ", not " + Echoed(path, 256));
}

std::string RenderSignalSvg(const TestReport& report)
{
    std::ostringstream svg;
    const std::size_t count = report.readings.size();
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\">\n"
        << "  <title>" << EscapeXml(report.title) << "</title>\n"
        << "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "  <text x=\"" << kMargin << "\" y=\"24\" font-family=\"sans-serif\" "
        << "font-size=\"14\">" << EscapeXml(report.title) << "</text>\n";
    // The first reading's limit is drawn across the whole plot, so the readings are expected to
    // share one. The count is tested first because front() needs an element.
    if (count > 0 && report.readings.front().limit) {
        const Limit limit = *report.readings.front().limit;
        for (long long bound : {limit.min, limit.max}) {
            // The label shows the true bound even where Y has clamped the line's height.
            svg << "  <line class=\"limit\" data-limit=\"" << bound << "\" x1=\"" << kMargin
                << "\" x2=\"" << kWidth - kMargin << "\" y1=\"" << Y(bound) << "\" y2=\""
                << Y(bound) << "\" stroke=\"#c0392b\" stroke-dasharray=\"6 4\"/>\n"
                << "  <text x=\"" << kWidth - kMargin + 4 << "\" y=\"" << Y(bound) + 4
                << "\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#c0392b\">" << bound
                << "</text>\n";
        }
    }
    svg << "  <polyline class=\"signal\" fill=\"none\" stroke=\"#2c6fbb\" points=\"";
    for (std::size_t i = 0; i < count; ++i) {
        svg << (i ? " " : "") << X(i, count) << ',' << Y(report.readings[i].value);
    }
    svg << "\"/>\n";
    for (std::size_t i = 0; i < count; ++i) {
        const Reading& reading = report.readings[i];
        // Compares the unclamped value by the same test as the CSV verdict, so a reading equal to
        // either bound is not marked.
        if (reading.limit && !reading.limit->Holds(reading.value)) {
            svg << "  <circle class=\"outside\" data-position=\"" << reading.position << "\" cx=\""
                << X(i, count) << "\" cy=\"" << Y(reading.value)
                << "\" r=\"4\" fill=\"#c0392b\"/>\n";
        }
    }
    svg << "</svg>\n";
    return svg.str();
}

void WriteReports(const std::vector<std::string>& paths, const TestReport& report)
{
    // A FileError ends the loop; files written before it stay in place.
    for (const std::string& path : paths) {
        if (EndsWith(path, ".csv")) {
            Write(path, Csv(report));
        } else if (EndsWith(path, ".json")) {
            Write(path, JsonLine(report.json) + "\n");
        } else {
            Write(path, RenderSignalSvg(report));
        }
    }
}

} // namespace kelvara::tool
