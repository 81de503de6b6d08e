/*
 * Collects touch frames into strokes and draws them as an SVG document. TraceRecorder::Add appends
 * to strokes_ and uses open_ to find the stroke a contact is still drawing. RenderSvg scales the
 * strokes to the picture's pixels and writes the paths first, then the legend, which therefore
 * lies on top. Both take their colours from ContactColour, which depends on the contact id alone,
 * so equal ids on two devices share a colour.
 */
#include "svg_trace.h"

#include "device_text.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace kelvara::tool {

namespace {

constexpr double kGoldenAngle = 137.508;
constexpr int kLegendLineHeight = 16;

struct Scale {
    double x;
    double y;
};

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string PointList(const Stroke& stroke, Scale scale)
{
    std::string points;
    for (const TracePoint& point : stroke.points) {
        if (!points.empty())
            points += ' ';
        points += Number(point.x * scale.x);
        points += ',';
        points += Number(point.y * scale.y);
    }
    return points;
}

// The stroke must have at least one point, since front() is taken unchecked; RenderSvg skips empty
// ones.
void WriteStroke(std::ostream& svg, const Stroke& stroke, Scale scale)
{
    const std::string colour = ContactColour(stroke.contactId);
    const TracePoint& first = stroke.points.front();
    svg << "    <g data-device=\"" << stroke.deviceIndex << "\" data-contact=\"" << stroke.contactId
        << "\">\n";
    // A single point makes no line, so a contact that gave one point shows only as the dot that
    // marks a stroke's start.
    if (stroke.points.size() > 1) {
        svg << "      <polyline fill=\"none\" stroke=\"" << colour << "\" points=\""
            << PointList(stroke, scale) << "\"/>\n";
    }
    svg << "      <circle cx=\"" << Number(first.x * scale.x) << "\" cy=\""
        << Number(first.y * scale.y) << "\" r=\"5\" fill=\"" << colour << "\"/>\n";
    svg << "    </g>\n";
}

void WriteLegend(std::ostream& svg, const std::vector<Stroke>& strokes)
{
    // The set gives one legend line per contact however many strokes it made, sorted by device and
    // then by contact id.
    std::set<std::pair<int, int>> contacts;
    for (const Stroke& stroke : strokes) {
        contacts.insert({stroke.deviceIndex, stroke.contactId});
    }
    svg << "  <g font-family=\"sans-serif\" font-size=\"12\">\n";
    int y = 2 * kLegendLineHeight;
    for (const auto& [device, contact] : contacts) {
        svg << "    <text x=\"12\" y=\"" << y << "\" fill=\"" << ContactColour(contact) << "\">"
            << EscapeXml("dev " + std::to_string(device) + " contact " + std::to_string(contact))
            << "</text>\n";
        y += kLegendLineHeight;
    }
    svg << "  </g>\n";
}

} // namespace

void TraceRecorder::Add(const TouchFrameEvent& frame)
{
    for (const Contact& contact : frame.contacts) {
        const auto key = std::make_pair(frame.deviceIndex, contact.id);
        auto open = open_.find(key);
        // A down for a contact whose stroke is still open begins a new stroke, so a missed up does
        // not join two touches. A contact first seen in another state also gets a stroke, as when
        // recording starts mid-touch.
        if (contact.state == KELVARA_STATE_DOWN || open == open_.end()) {
            strokes_.push_back({frame.deviceIndex, contact.id, {}});
            // An index stays valid when push_back moves the strokes to new storage, where a
            // pointer would not. Assigning also replaces the entry of a stroke that was never
            // closed.
            open = open_.insert_or_assign(key, strokes_.size() - 1).first;
        }
        strokes_[open->second].points.push_back({contact.x, contact.y});
        // Closed only after its point was added, so the place of lifting belongs to the stroke.
        if (contact.state == KELVARA_STATE_UP) {
            open_.erase(open);
        }
    }
}

std::string RenderSvg(const std::vector<Stroke>& strokes, const SvgPicture& picture)
{
    // Coordinates 0..maximum are maximum + 1 steps. With 32767 and a width of 960, x = 16384 lands
    // on 16384 * 960 / 32768 = 480. The 1.0 also keeps the divisions below in floating point.
    const double range = picture.logicalMaximum + 1.0;
    const Scale scale{picture.width / range, picture.height / range};
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture.width << "\" height=\""
        << picture.height << "\" viewBox=\"0 0 " << picture.width << ' ' << picture.height
        << "\">\n"
        << "  <title>" << EscapeXml(picture.title) << "</title>\n"
        << "  <rect x=\"0\" y=\"0\" width=\"" << picture.width << "\" height=\"" << picture.height
        << "\" fill=\"#fbfbf8\" stroke=\"#999\"/>\n"
        << "  <g stroke-width=\"3\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
    for (const Stroke& stroke : strokes) {
        if (!stroke.points.empty()) {
            WriteStroke(svg, stroke, scale);
        }
    }
    svg << "  </g>\n";
    WriteLegend(svg, strokes);
    svg << "</svg>\n";
    return svg.str();
}

std::string EscapeXml(std::string_view text)
{
    std::string escaped;
    // Entities are put in after Printable has run, so markup characters in its result are replaced
    // too. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
    for (char c : Printable(text)) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string ContactColour(int contactId)
{
    // Steps of the golden angle keep neighbouring ids far apart in hue: id 1 gives 137, id 2 gives
    // 275, and id 3 gives 412, which wraps to 52.
    const int hue = static_cast<int>(contactId * kGoldenAngle) % 360;
    return "hsl(" + std::to_string(hue) + ",70%,42%)";
}

} // namespace kelvara::tool
