// Touch paths drawn as an SVG picture: every contact's path from down to
// up as one stroke, coloured by contact id.
#pragma once

#include "events.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::tool {

struct TracePoint {
    int x = 0;
    int y = 0;
};

struct Stroke {
    int deviceIndex = 0;
    int contactId = 0;
    std::vector<TracePoint> points;
};

// Collects strokes from touch frames: a contact going down starts a stroke,
// moves extend it, lifting it ends it.
class TraceRecorder {
public:
    void Add(const TouchFrameEvent& frame);
    const std::vector<Stroke>& Strokes() const { return strokes_; }

private:
    std::vector<Stroke> strokes_;
    // (device index, contact id) -> index of its open stroke in strokes_.
    std::map<std::pair<int, int>, std::size_t> open_;
};

struct SvgPicture {
    std::string title;
    int width = 960;
    int height = 540;
    int logicalMaximum = 0x7FFF; // touch coordinates run 0..logicalMaximum
};

// The picture as a standalone SVG document.
std::string RenderSvg(const std::vector<Stroke>& strokes, const SvgPicture& picture);

// Text made safe for XML character data and attribute values: markup
// characters become entities; control characters and bytes that are not
// UTF-8 are written as \xNN.
std::string EscapeXml(std::string_view text);

// The colour of a contact id, as an SVG colour.
std::string ContactColour(int contactId);

} // namespace kelvara::tool
