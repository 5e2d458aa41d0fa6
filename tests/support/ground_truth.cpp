// Text form of the ground truth: whitespace-separated keywords and numbers,
// one record per impression, so it is easy to read and to diff.
#include "ground_truth.h"

#include <cstdio>
#include <sstream>

namespace xq::test {

// Joins the two numbers with an underscore, so finger 3, impression 2 gives "3_2".
std::string impression_name(int finger, int impression)
{
    return std::to_string(finger) + "_" + std::to_string(impression);
}

// Writes one header line, then for each entry a fixed run of keywords and values closed by "end".
// parse_ground_truth expects the same words in the same order, so a field added, removed or moved
// here needs the same change there. Lists carry their length in front, which lets the parser size
// its storage before reading.
std::string format_ground_truth(uint64_t seed, const std::vector<TruthEntry> &entries)
{
    std::ostringstream o;
    o << "fpgen-truth 1 seed " << seed << " entries " << entries.size() << "\n";
    char buf[512];
    for (const TruthEntry &e : entries) {
        const Impression &t = e.truth;
        const ImpressionTransform &x = t.transform;
        // The class name is read back as one word, so it must hold no blanks; the same goes for
        // the skin name below.
        o << "impression " << e.finger << " " << e.impression << " class " << pattern_class_name(e.pattern)
          << " size " << t.width << " " << t.height << "\n";
        // Fixed decimals keep the placement in one layout whatever the size of the numbers, unlike
        // the stream output used for the other values.
        std::snprintf(buf, sizeof buf,
                      "transform rotation %.6f contact_master %.4f %.4f contact_sensor %.4f %.4f "
                      "ellipse %.4f %.4f %.4f distortion %.5f %.5f %.6f %.6f %.6f %.6f %.4f\n",
                      x.rotation_deg, x.contact_master_x, x.contact_master_y, x.contact_sensor_x,
                      x.contact_sensor_y, x.ellipse_a, x.ellipse_b, x.ellipse_angle_deg, x.distortion_x,
                      x.distortion_y, x.bxx, x.bxy, x.byx, x.byy, x.distortion_radius);
        o << buf;
        o << "capture skin " << skin_name(x.skin) << " background " << x.background << " contrast "
          << x.contrast << " noise " << x.noise << " scratches " << x.scratches << " blotches " << x.blotches
          << "\n";
        o << "density " << t.density << "\n";
        o << "minutiae " << t.minutiae.size() << "\n";
        for (const TruthMinutia &m : t.minutiae)
            o << m.x << " " << m.y << " " << m.dir << " " << m.type << " " << m.dev << "\n";
        o << "singular " << t.singular.size() << "\n";
        for (const TruthSingular &s : t.singular)
            o << s.x << " " << s.y << " " << s.dir << " " << s.kind << "\n";
        o << "blocks " << t.map_width << " " << t.map_height << "\n";
        for (int r = 0; r < t.map_height; ++r) {
            // The cast makes a block byte print as a number; streamed as it is, a uint8_t would
            // come out as a single character.
            for (int c = 0; c < t.map_width; ++c)
                o << (c ? " " : "") << (int)t.block_map[(size_t)r * t.map_width + c];
            o << "\n";
        }
        o << "end\n";
    }
    return o.str();
}

namespace {

// Takes one word from the stream and compares it. At the end of the text the extraction fails, and
// the stream then stays failed, so later reads in a chain fail as well.
bool expect(std::istream &in, const char *word)
{
    std::string w;
    return (bool)(in >> w) && w == word;
}

} // namespace

bool parse_ground_truth(const std::string &text, std::vector<TruthEntry> *entries)
{
    entries->clear();
    std::istringstream in(text);
    int version = 0;
    uint64_t seed = 0;
    size_t count = 0;
    // The chain stops at the first word or number that does not fit; only version 1 is accepted.
    if (!expect(in, "fpgen-truth") || !(in >> version) || version != 1 || !expect(in, "seed") ||
        !(in >> seed) || !expect(in, "entries") || !(in >> count))
        return false;
    for (size_t k = 0; k < count; ++k) {
        TruthEntry e;
        Impression &t = e.truth;
        ImpressionTransform &x = t.transform;
        std::string cls, skin;
        // Each step runs only if the one before it succeeded, so the values are read strictly in
        // the order format_ground_truth wrote them.
        bool ok = expect(in, "impression") && (in >> e.finger >> e.impression) && expect(in, "class") &&
                  (in >> cls) && expect(in, "size") && (in >> t.width >> t.height) &&
                  expect(in, "transform") && expect(in, "rotation") && (in >> x.rotation_deg) &&
                  expect(in, "contact_master") && (in >> x.contact_master_x >> x.contact_master_y) &&
                  expect(in, "contact_sensor") && (in >> x.contact_sensor_x >> x.contact_sensor_y) &&
                  expect(in, "ellipse") && (in >> x.ellipse_a >> x.ellipse_b >> x.ellipse_angle_deg) &&
                  expect(in, "distortion") &&
                  (in >> x.distortion_x >> x.distortion_y >> x.bxx >> x.bxy >> x.byx >> x.byy >>
                   x.distortion_radius) &&
                  expect(in, "capture") && expect(in, "skin") && (in >> skin) && expect(in, "background") &&
                  (in >> x.background) && expect(in, "contrast") && (in >> x.contrast) &&
                  expect(in, "noise") && (in >> x.noise) && expect(in, "scratches") && (in >> x.scratches) &&
                  expect(in, "blotches") && (in >> x.blotches) && expect(in, "density") && (in >> t.density);
        // Leaving the loop early keeps the list shorter than the header's count, which the check
        // after the loop turns into a failure.
        if (!ok)
            break;
        // Turns the name back into its value by trying the printed name of each class, so both
        // directions share pattern_class_name.
        for (int c = 0; c < 5; ++c)
            if (cls == pattern_class_name((PatternClass)c))
                e.pattern = (PatternClass)c;
        for (int s = 0; s < 3; ++s)
            if (skin == skin_name((Skin)s))
                x.skin = (Skin)s;
        size_t n = 0;
        // The count is bounded before the resize, so a damaged number cannot ask for a huge
        // allocation.
        if (!expect(in, "minutiae") || !(in >> n) || n > 4096)
            break;
        t.minutiae.resize(n);
        for (TruthMinutia &m : t.minutiae)
            ok = ok && (in >> m.x >> m.y >> m.dir >> m.type >> m.dev);
        if (!ok || !expect(in, "singular") || !(in >> n) || n > 64)
            break;
        t.singular.resize(n);
        for (TruthSingular &s : t.singular)
            ok = ok && (in >> s.x >> s.y >> s.dir >> s.kind);
        // Both sides lie in 0 to 128 before they are multiplied, so the map has at most 16384
        // blocks.
        if (!ok || !expect(in, "blocks") || !(in >> t.map_width >> t.map_height) || t.map_width < 0 ||
            t.map_height < 0 || t.map_width > 128 || t.map_height > 128)
            break;
        t.block_map.resize((size_t)t.map_width * t.map_height);
        for (uint8_t &b : t.block_map) {
            // Read through an int because extracting into a uint8_t would take one character, not
            // a number; the range is tested before the result is used.
            int v = 0;
            ok = ok && (in >> v) && v >= 0 && v <= 255;
            b = (uint8_t)v;
        }
        if (!ok || !expect(in, "end"))
            break;
        // An entry joins the list only after its "end" was seen, so a half-read record is not
        // kept.
        entries->push_back(std::move(e));
    }
    // With a header count of 3 and a fault in the second record, one entry is held here, so the
    // list is emptied and the parse fails. A count of 0 succeeds with an empty list.
    if (entries->size() != count) {
        entries->clear();
        return false;
    }
    return true;
}

} // namespace xq::test
