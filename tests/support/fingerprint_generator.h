// Synthetic fingerprints with known features, for tests, benchmarks and the
// accuracy harness.
//
// A master print is the skin pattern of one finger: an orientation field
// from a zero-pole model of its cores and deltas, a slowly varying ridge
// period of about 9 pixels (500 dpi), and a ridge pattern grown from sparse
// noise by iterated oriented (Gabor-like) filtering until it is stable, so
// that ridge endings and bifurcations arise where growing ridge fronts meet.
// The ground-truth minutiae are taken from the master's skeleton.
//
// An impression is one placement of that finger on a small optical reader:
// a shift, a rotation, an elliptic contact area partly outside the window,
// an elastic distortion that grows away from the contact centre, dry or wet
// skin, contrast, noise, scratches and blotches; 8-bit grey, ridges dark on
// a light background. Its ground truth (minutiae, singular points, block
// orientation map, density byte) is given in the impression's own frame.
//
// Everything is computed in integers (floating point only where the result
// is at once rounded to a coarse fixed-point step), so the same seed gives
// byte-identical results on every compiler and platform, including x87
// builds. The functions are reentrant and single-threaded.
#ifndef XQ_TEST_FINGERPRINT_GENERATOR_H
#define XQ_TEST_FINGERPRINT_GENERATOR_H

#include <cstdint>
#include <string>
#include <vector>

namespace xq::test {

enum class PatternClass { arch = 0, tented_arch = 1, left_loop = 2, right_loop = 3, whorl = 4 };

const char *pattern_class_name(PatternClass c);

// Directions are 0..239 in 240ths of a turn from +x toward +y (rows grow
// downward), as the algorithm library measures them. An ending points along
// its own ridge, a bifurcation between its two closest branches.
struct TruthMinutia {
    int x, y;
    int dir;  // 0..239
    int type; // 0 ridge ending, 1 bifurcation
    int dev;  // 0..255: mean orientation difference over the 21 x 21 window
              // around it, 255 for a right angle (as the extraction rates it)
};

struct TruthSingular {
    int x, y;
    int dir;  // 0..239
    int kind; // 1 core, -1 delta
};

enum { MASTER_WIDTH = 448, MASTER_HEIGHT = 480 };
enum { IMPRESSION_WIDTH = 328, IMPRESSION_HEIGHT = 356 };

// Orientation unit of the master's orientation image: a half turn is
// ORIENT_STEPS units.
enum { ORIENT_STEPS = 3840 };

struct MasterPrint {
    int width = MASTER_WIDTH, height = MASTER_HEIGHT;
    PatternClass pattern = PatternClass::arch;
    std::vector<int16_t> ridge;    // -1024..1024, positive on ridges
    std::vector<uint16_t> orient;  // ridge orientation 0..ORIENT_STEPS-1
    std::vector<uint8_t> period_q; // ridge period in quarter pixels
    std::vector<TruthMinutia> minutiae;
    std::vector<TruthSingular> singular;
    int growth_iterations = 0; // filtering passes until stable
};

enum class Skin { normal = 0, dry = 1, wet = 2 };

const char *skin_name(Skin s);

// The exact placement of one impression. A master point m goes to
//   q0 = R(rotation) (m - contact_master),
//   q  = the solution of q + D(q) = q0,   sensor point = contact_sensor + q,
// with the elastic displacement
//   D(q) = (1 - exp(-|q|^2 / (2 distortion_radius^2))) (a + B q),
//   a = (distortion_x, distortion_y), B = [[bxx, bxy], [byx, byy]],
// which vanishes at the contact centre. The contact area is the ellipse with
// semi-axes ellipse_a (along x) and ellipse_b (along y), turned by
// ellipse_angle, around contact_master in the master frame, with a slightly
// irregular border.
struct ImpressionTransform {
    double rotation_deg = 0; // from +x toward +y
    double contact_master_x = 0, contact_master_y = 0;
    double contact_sensor_x = 0, contact_sensor_y = 0;
    double ellipse_a = 0, ellipse_b = 0, ellipse_angle_deg = 0;
    double distortion_x = 0, distortion_y = 0;
    double bxx = 0, bxy = 0, byx = 0, byy = 0;
    double distortion_radius = 1;
    Skin skin = Skin::normal;
    int contrast = 0;   // ridge depth in grey levels
    int background = 0; // grey level of the background
    int noise = 0;      // noise amplitude in grey levels
    int scratches = 0, blotches = 0;

    // Master point to impression point, and back.
    void master_to_sensor(double mx, double my, double *sx, double *sy) const;
    void sensor_to_master(double sx, double sy, double *mx, double *my) const;
};

struct Impression {
    int width = IMPRESSION_WIDTH, height = IMPRESSION_HEIGHT;
    std::vector<uint8_t> pixels; // row by row, ridges dark
    ImpressionTransform transform;
    std::vector<TruthMinutia> minutiae; // inside the window and the contact area
    std::vector<TruthSingular> singular;
    int density = 0; // ridge density byte of the contact area
    int map_width = 0, map_height = 0;
    std::vector<uint8_t> block_map; // map_height rows of map_width: orientation
                                    // 0..119 of each 16 x 16 block, 255 outside
};

// Conditions of a database's impressions. usual: mostly clean touches of
// a well-kept finger. hard: what real readers see on a bad day: very dry
// (fragmented, porous) and wet (merging) skin, faint and washed-out parts
// from uneven pressure, creases, streaked and unevenly lit background,
// stronger distortion and rotation, more partial and off-centre touches,
// and no careful enrollment placement.
enum class Conditions { usual = 0, hard = 1 };

// The master print of one finger. Its pattern class, singular points and
// fields all follow from the seed.
MasterPrint generate_master(uint64_t seed);

// One impression of a master. `index` 0 is a careful placement (small shift
// and rotation, a large contact area, normal skin), as at enrollment, except
// under hard conditions.
Impression generate_impression(const MasterPrint &master, uint64_t seed, int index,
                               Conditions conditions = Conditions::usual);

// Seeds of a database: finger f (0-based) and impression i of database `seed`.
uint64_t finger_seed(uint64_t seed, int finger);
uint64_t impression_seed(uint64_t seed, int finger, int impression);

// Impression `index` of finger `finger` of database `seed`, made on first
// use and kept for the rest of the program (masters too), for tests that
// come back to the same few prints. Not for concurrent use.
const Impression &cached_impression(uint64_t seed, int finger, int index);

// 64-bit FNV-1a of a byte range (golden values in tests).
uint64_t fnv1a64(const uint8_t *data, size_t size, uint64_t h = 0xcbf29ce484222325ull);

} // namespace xq::test

#endif
