/*
 * Builds the scenery of a course. It paints the pictures used by billboards, marshals and decals,
 * and it writes text lines that place statues, billboards, flaggers and decals around the track.
 * place_objects fills one Placer, which holds the ground, the course line, the output strings and
 * the shadow casters. It then runs the placing functions in a fixed order, and each one appends
 * formatted lines to the Placer. course_edge_distance is the shared test that keeps objects off
 * the track. Once placing is done, the strings are moved out. The pictures added depend on the
 * surface, and the marshal, crowd, line and tyre-mark pictures are added for every course.
 */
#include "track_objects.h"

#include "noise.h"
#include "track_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The object models come with the other models of the release.
const char* const tuffblock = "@objects/tuffblock.km @objects/tuffblock.png @objects/tuffblock.shp";
// Each statue line ends with one of these strings, written verbatim as the object's model.
const char* const banner = "@objects/banner.km @objects/banner.png @objects/banner.shp";

// Trees are tried once per square cell of this size, so a 1300 ft world gives 100 cells each way,
// or 10000 candidates.
constexpr float tree_grid = 13;        // feet between tree candidates
constexpr float tree_clearance = 10;   // from the outer edge of a shoulder
constexpr float block_gap = 7;         // between tuff blocks round a corner
// place_banners also steps three of these, 78 ft, when it samples an arena's straights.
constexpr float banner_gap = 26;       // between banners along a straight
// Written as the height field of every flagger line.
constexpr float marshal_height = 7.2f; // of the marshal pictures, a 5.5 ft figure with room above
// Crowd billboards use aspect 4, so each one is 23.2 ft wide, and that width is also the step
// along a row of them.
constexpr float crowd_height = 5.8f;
// Every marshal picture uses this as its width with a height of 128.
constexpr int marshal_width = 128; // square pictures: room for a flag held out

// ---------------------------------------------------------------------------
// Pictures.

Colour rgb(double r, double g, double b, double a = 1)
{
    // Alpha defaults to opaque, and every picture starts from a fully transparent canvas made with
    // alpha 0.
    return {r, g, b, a};
}

// Mixes dark and light using noise at the given scale, plus a sideways lighting term centred on
// lit_x. With noise 0.5 at x = lit_x the mix factor is 0.25 + 0.25 + 0.175 - 0.2 = 0.475.
Shade leafy(Colour dark, Colour light, uint32_t seed, double scale, double lit_x)
{
    return [=](double x, double y) {
        double n = fractal_noise(x / scale, y / scale, seed, 3);
        // side is 1 at 40 pixels left of lit_x and 0 at 40 pixels right of it, so the left of each
        // shape comes out lighter.
        double side = std::clamp((lit_x - x) / 80 + 0.5, 0.0, 1.0); // sun from the left
        return mix(dark, light, 0.25 + 0.5 * n + 0.35 * side - 0.2);
    };
}

// Leaves break up an outline: the shape's distance is pushed in and out.
Distance ragged(Distance distance, uint32_t seed, double scale, double depth)
{
    // The noise is centred by subtracting 0.5, so the zero contour wanders in and out around the
    // true outline, by an amount scaled by depth.
    return [=](double x, double y) {
        return distance(x, y) + depth * (fractal_noise(x / scale, y / scale, seed, 2) - 0.5);
    };
}

// The paint area for shapes that may reach anywhere on the canvas.
Box whole(const Canvas& c)
{
    return {0, 0, c.width, c.height};
}

// Edges are bled 4 pixels before the canvas is converted, so the stored picture carries the bled
// border. thin is passed through unchanged.
TrackPicture finish(const std::string& name, Canvas canvas, bool thin)
{
    bleed_edges(&canvas, 4);
    return {name, canvas_picture(canvas, 4), thin};
}

// Draws the trunk first and then four overlapping tiers on top of it, each tier lower and wider
// than the one before.
TrackPicture pine_picture()
{
    Canvas c = make_canvas(128, 256, rgb(0, 0, 0, 0));
    fill_rounded_box(&c, {59, 170}, {69, 256}, 2, solid(rgb(0.33, 0.22, 0.14)));
    for (int k = 0; k < 4; k++) {
        // Tier k spans 46k + 8 to 46k + 96 with half width 20 + 11k; for example, k = 3 runs from
        // 146 to 234 and is 53 pixels wide each way.
        double top = 8 + k * 46, base = 96 + k * 46, half = 20 + k * 11;
        std::vector<Point> outline = {{64, top}};
        // Branch tips every few pixels down each side.
        for (int side = 0; side < 2; side++)
            for (int i = 1; i <= 6; i++) {
                double t = i / 6.0;
                double y = top + (base - top) * t;
                // Odd tips reach the full half width and even tips reach 0.8 of it, which gives
                // the serrated branch edge.
                double reach = half * t * (i % 2 ? 1.0 : 0.8);
                outline.push_back({side ? 64 - reach : 64 + reach, y});
            }
        // Index 0 is the apex, 1 to 6 run down the right side and 7 to 12 down the left. Sorting
        // the left side bottom-up makes the polygon go down the right and come back up the left,
        // so it closes without crossing itself.
        std::sort(outline.begin() + 7, outline.end(), [](Point a, Point b) { return a.y > b.y; });
        Distance branches = [outline](double x, double y) { return polygon_distance({x, y}, outline); };
        paint(&c, whole(c), ragged(branches, 11 + k, 5, 4),
              leafy(rgb(0.06, 0.17, 0.08), rgb(0.20, 0.36, 0.16), 20 + k, 6, 60));
    }
    return finish("tree-pine.png", c, true);
}

// A forked trunk polygon with eight ragged, overlapping crown blobs. Each blob is lit from 10
// pixels left of its own centre.
TrackPicture oak_picture()
{
    Canvas c = make_canvas(128, 256, rgb(0, 0, 0, 0));
    fill_polygon(&c,
                 {{58, 256}, {70, 256}, {68, 150}, {80, 110}, {74, 108}, {64, 138}, {52, 112}, {47, 116}, {60, 150}},
                 solid(rgb(0.30, 0.21, 0.14)));
    const Point blobs[] = {{64, 70}, {40, 100}, {88, 98}, {50, 140}, {80, 138}, {64, 112}, {30, 130}, {98, 126}};
    const double radius[] = {40, 30, 32, 30, 30, 34, 18, 20};
    for (size_t k = 0; k < std::size(blobs); k++) {
        Point centre = blobs[k];
        double r = radius[k];
        Distance crown = [centre, r](double x, double y) { return circle_distance({x, y}, centre, r); };
        paint(&c, whole(c), ragged(crown, 30 + uint32_t(k), 4, 7),
              leafy(rgb(0.10, 0.22, 0.07), rgb(0.30, 0.45, 0.16), 40 + uint32_t(k), 5, centre.x - 10));
    }
    return finish("tree-oak.png", c, true);
}

// Six ragged blobs on a 128 by 64 canvas, all cut flat at the bottom row. Both the sand scrub and
// the green bush use it, with different colours.
TrackPicture bush_picture(const char* name, Colour dark, Colour light)
{
    Canvas c = make_canvas(128, 64, rgb(0, 0, 0, 0));
    const Point blobs[] = {{64, 34}, {38, 44}, {90, 42}, {20, 54}, {108, 52}, {60, 50}};
    const double radius[] = {28, 20, 22, 12, 13, 22};
    for (size_t k = 0; k < std::size(blobs); k++) {
        Point centre = blobs[k];
        double r = radius[k];
        // Cut off flat where the bush meets the ground.
        Distance blob = [centre, r](double x, double y) {
            // The max of the two distances is the intersection of the circle with the half plane y
            // <= 63.5, which gives the flat base.
            return std::max(circle_distance({x, y}, centre, r), y - 63.5);
        };
        paint(&c, whole(c), ragged(blob, 60 + uint32_t(k), 3, 6),
              leafy(dark, light, 70 + uint32_t(k), 4, centre.x - 8));
    }
    return finish(name, c, true);
}

// The trunk runs in 12 strokes from (62, 256) to the crown at (76, 64). It bends with t squared,
// thins from 8 to 5 pixels and alternates two colours. Nine fronds radiate from the crown.
TrackPicture palm_picture()
{
    Canvas c = make_canvas(128, 256, rgb(0, 0, 0, 0));
    Point top = {76, 64};
    Point previous = {62, 256};
    for (int i = 1; i <= 12; i++) {
        double t = i / 12.0;
        Point p = {62 + 14 * t * t, 256 - (256 - top.y) * t};
        stroke_line(&c, previous, p, 8 - 3 * t, solid(mix(rgb(0.42, 0.32, 0.22), rgb(0.55, 0.45, 0.32), i % 2)));
        previous = p;
    }
    for (int f = 0; f < 9; f++) {
        // f = 0 points straight left (-pi), and each step adds pi/8 + 0.05, so f = 8 ends at 0.4
        // radians, just below the right horizontal.
        double angle = -pi + f * pi / 8 + 0.05 * f;
        double dx = det_cos(angle), dy = det_sin(angle);
        Point a = top;
        for (int i = 1; i <= 10; i++) {
            double t = i / 10.0;
            // Each frond reaches 52 pixels across and 34 up or down along its direction, and 30t²
            // of sag pulls its tip downward.
            Point b = {top.x + dx * 52 * t, top.y + dy * 34 * t + 30 * t * t}; // drooping
            stroke_line(&c, a, b, 7 * (1 - 0.6 * t),
                        leafy(rgb(0.12, 0.30, 0.10), rgb(0.32, 0.50, 0.18), 90 + f, 3, 60));
            a = b;
        }
    }
    return finish("palm.png", c, true);
}

// A floodlight tower: a lattice mast and a bank of lamps on top.
TrackPicture floodlight_picture()
{
    // Two steel legs converge from x 24 and 40 at the foot to 29 and 35 at y 40, with twelve cross
    // braces between them.
    Canvas c = make_canvas(64, 256, rgb(0, 0, 0, 0));
    Colour steel = rgb(0.45, 0.46, 0.50);
    stroke_line(&c, {24, 256}, {29, 40}, 2.2, solid(steel));
    stroke_line(&c, {40, 256}, {35, 40}, 2.2, solid(steel));
    for (int k = 0; k < 12; k++) {
        double y0 = 256 - k * 18, y1 = y0 - 18;
        // The brace half width shrinks linearly from 8 at the foot to 5 at y 40; k = 11 spans y 58
        // to 40.
        double w0 = 8 - 3 * (256 - y0) / 216, w1 = 8 - 3 * (256 - y1) / 216;
        stroke_line(&c, {32 - w0, y0}, {32 + w1, y1}, 1.2, solid(steel));
        stroke_line(&c, {32 + w0, y0}, {32 - w1, y1}, 1.2, solid(steel));
    }
    // The bank of lamps, lit white from edge to edge (a flare needs a
    // bright pixel at its source), with the frame between them.
    fill_rounded_box(&c, {6, 6}, {58, 42}, 2, solid(rgb(0.30, 0.31, 0.34)));
    fill_rounded_box(&c, {8, 8}, {56, 40}, 1, solid(rgb(1, 1, 1)));
    for (int row = 1; row < 3; row++)
        stroke_line(&c, {8, 8 + row * 32.0 / 3}, {56, 8 + row * 32.0 / 3}, 1, solid(rgb(0.7, 0.7, 0.72)));
    for (int col = 1; col < 4; col++)
        stroke_line(&c, {8 + col * 12.0, 8}, {8 + col * 12.0, 40}, 1, solid(rgb(0.7, 0.7, 0.72)));
    return finish("floodlight.png", c, true);
}

// A row of spectators, back rows higher in the picture.
TrackPicture crowd_picture()
{
    // Row 2 is the back row: it is drawn first and stands 9 pixels higher per row, so the front
    // row overlaps it.
    Canvas c = make_canvas(256, 64, rgb(0, 0, 0, 0));
    const Colour shirts[] = {rgb(0.8, 0.1, 0.1), rgb(0.1, 0.3, 0.8), rgb(0.95, 0.95, 0.95), rgb(0.1, 0.1, 0.1),
                             rgb(0.9, 0.7, 0.1), rgb(0.2, 0.6, 0.2), rgb(0.9, 0.4, 0.1),    rgb(0.5, 0.5, 0.55)};
    const Colour skins[] = {rgb(0.93, 0.76, 0.62), rgb(0.78, 0.57, 0.42), rgb(0.55, 0.38, 0.26), rgb(0.96, 0.82, 0.70)};
    for (int row = 2; row >= 0; row--) {
        double base = 64 - row * 9;
        for (int k = 0; k < 26; k++) {
            // There are 26 figures 9.6 pixels apart. The middle row is shifted half a step, and
            // each figure is jittered by up to 1.5 pixels.
            double x = 6 + k * 9.6 + (row % 2) * 4.8 + 3 * (hash_unit(k, row, 5) - 0.5);
            double tall = 24 + 6 * hash_unit(k, row, 6);
            // The % keeps the index below the array size even if hash_unit returns exactly 1.
            Colour shirt = shirts[int(hash_unit(k, row, 7) * 8) % 8];
            Colour skin = skins[int(hash_unit(k, row, 8) * 4) % 4];
            fill_rounded_box(&c, {x - 4, base - tall + 8}, {x + 4, base + 2}, 3, solid(shirt));
            fill_circle(&c, {x, base - tall + 4}, 3.4, solid(skin));
            if (hash_unit(k, row, 9) < 0.3) // a raised arm
                stroke_line(&c, {x + 3, base - tall + 10}, {x + 6, base - tall - 2}, 2, solid(skin));
        }
    }
    // Marked not thin, unlike the tree and marshal pictures.
    return finish("crowd.png", c, false);
}

// A marshal in a high-visibility vest. Arm angles are from straight down,
// positive towards the picture's right; the hand positions come back.
struct Marshal {
    // By the formula in draw_marshal, 0.2 puts the left hand about 5.2 pixels left of its shoulder
    // and 25.5 below it, and -0.2 mirrors that for the right hand.
    double left_arm = 0.2, right_arm = -0.2;
    bool walking = false;
};

// Draws the figure centred on the canvas, with the arms last over the vest. The hand points are
// written out before they are drawn, so callers can hang a board or flag from them.
void draw_marshal(Canvas* c, const Marshal& m, Point* left_hand, Point* right_hand)
{
    Colour trousers = rgb(0.15, 0.15, 0.2), vest = rgb(1.0, 0.55, 0.05), skin = rgb(0.9, 0.72, 0.58);
    double x = c->width / 2.0;
    // A walking marshal has its feet 7 pixels apart instead of 3.
    double spread = m.walking ? 7 : 3;
    stroke_line(c, {x - 3, 84}, {x - spread, 126}, 6, solid(trousers));
    stroke_line(c, {x + 3, 84}, {x + spread, 126}, 6, solid(trousers));
    fill_rounded_box(c, {x - 10, 46}, {x + 10, 88}, 5, solid(vest));
    fill_rounded_box(c, {x - 10, 62}, {x + 10, 66}, 1, solid(rgb(0.9, 0.9, 0.85))); // reflective band
    fill_circle(c, {x, 38}, 7, solid(skin));
    fill_rounded_box(c, {x - 8, 29}, {x + 8, 35}, 2, solid(rgb(0.1, 0.1, 0.1))); // cap
    Point shoulder_l = {x - 9, 50}, shoulder_r = {x + 9, 50};
    *left_hand = {shoulder_l.x - det_sin(m.left_arm) * 26, shoulder_l.y + det_cos(m.left_arm) * 26};
    *right_hand = {shoulder_r.x - det_sin(m.right_arm) * 26, shoulder_r.y + det_cos(m.right_arm) * 26};
    stroke_line(c, shoulder_l, *left_hand, 5, solid(vest));
    stroke_line(c, shoulder_r, *right_hand, 5, solid(vest));
    fill_circle(c, *left_hand, 2.6, solid(skin));
    fill_circle(c, *right_hand, 2.6, solid(skin));
}

// A flag on a short stick held at a hand, blowing to the right.
void draw_flag(Canvas* c, Point hand, Shade cloth)
{
    // The stick rises 30 pixels and leans 2 to the right. The cloth is a quad about 28 wide and 18
    // tall hanging to the right of the stick top.
    Point top = {hand.x + 2, hand.y - 30};
    stroke_line(c, hand, top, 1.6, solid(rgb(0.3, 0.25, 0.2)));
    fill_polygon(c, {top, {top.x + 28, top.y + 3}, {top.x + 27, top.y + 21}, {top.x, top.y + 18}}, cloth);
}

Shade chequer(double cell)
{
    return [cell](double x, double y) {
        // floor gives the cell index, so cells alternate by the parity of the index sum even
        // across zero.
        bool dark = (int(std::floor(x / cell)) + int(std::floor(y / cell))) & 1;
        return dark ? rgb(0.05, 0.05, 0.05) : rgb(0.97, 0.97, 0.97);
    };
}

// A seven-segment figure, for the board of the starter.
void draw_digit(Canvas* c, int digit, Point at, double w, double h, double stroke)
{
    // Bit s of the entry for the digit lights segment s, and ends[s] gives that segment's ends as
    // fractions of w and h. digit must be 0 to 9 because it indexes the table unchecked.
    static const int segments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const Point ends[7][2] = {{{0, 0}, {1, 0}},   {{1, 0}, {1, 0.5}}, {{1, 0.5}, {1, 1}},  {{0, 1}, {1, 1}},
                              {{0, 0.5}, {0, 1}}, {{0, 0}, {0, 0.5}}, {{0, 0.5}, {1, 0.5}}};
    for (int s = 0; s < 7; s++)
        if (segments[digit] & (1 << s))
            stroke_line(c, {at.x + ends[s][0].x * w, at.y + ends[s][0].y * h},
                        {at.x + ends[s][1].x * w, at.y + ends[s][1].y * h}, stroke, solid(rgb(0.05, 0.05, 0.05)));
}

// The starter's board: the "30" board held up, turning, side-on, carried
// away and put down, in the order the race start shows them.
TrackPicture start_board_picture(int stage)
{
    // In stages 1 to 3 both arms are raised with the board over the head; stage 4 walks; stage 5
    // stands with arms down.
    Canvas c = make_canvas(marshal_width, 128, rgb(0, 0, 0, 0));
    Marshal m;
    // pi - 0.35 puts each hand about 18 pixels out from the centre and at about y 25.6, just under
    // the board drawn from y 2 to 27.
    if (stage <= 3)
        m.left_arm = pi - 0.35, m.right_arm = -(pi - 0.35);
    m.walking = stage == 4;
    Point lh, rh;
    draw_marshal(&c, m, &lh, &rh);
    if (stage <= 3) {
        // The board is 48, 26 and then 5 pixels wide as it turns; only stage 1, seen face-on,
        // shows the digits.
        double half = stage == 1 ? 24 : stage == 2 ? 13 : 2.5; // the board turning edge-on
        double x = c.width / 2.0;
        fill_rounded_box(&c, {x - half, 2}, {x + half, 27}, 1.5, solid(rgb(0.96, 0.96, 0.92)));
        if (stage == 1) {
            draw_digit(&c, 3, {x - 18, 6}, 12, 17, 2.6);
            draw_digit(&c, 0, {x + 4, 6}, 12, 17, 2.6);
        }
    } else {
        // In stages 4 and 5 the board hangs edge-on as a thin strip from the right hand.
        fill_rounded_box(&c, {rh.x - 2, rh.y - 2}, {rh.x + 1.5, rh.y + 26}, 1, solid(rgb(0.96, 0.96, 0.92)));
    }
    return finish("startboard-" + std::to_string(stage) + ".png", c, true);
}

// The order of these values is the order their pictures are added in place_objects.
enum LapBoard { board_laps, board_half, board_last, board_chequered };

TrackPicture lap_board_picture(LapBoard kind)
{
    Canvas c = make_canvas(marshal_width, 128, rgb(0, 0, 0, 0));
    Marshal m;
    // The right arm is raised almost vertically, so the board or flag is held above the head.
    m.right_arm = -(pi - 0.4);
    Point lh, rh;
    draw_marshal(&c, m, &lh, &rh);
    // The default for board_laps; every other case renames it.
    const char* name = "lapboard.png";
    switch (kind) {
    case board_laps: // the board with the laps to go held up
        fill_rounded_box(&c, {rh.x - 12, rh.y - 24}, {rh.x + 12, rh.y - 2}, 1.5, solid(rgb(0.96, 0.96, 0.92)));
        draw_digit(&c, 2, {rh.x - 5, rh.y - 21}, 10, 16, 2.4);
        break;
    case board_half: // crossed flags at half distance
        name = "lapboard-half.png";
        draw_flag(&c, rh, solid(rgb(0.1, 0.6, 0.2)));
        // A second flag, offset 6 pixels left and 2 down, overlaps the first to make the crossed
        // pair.
        draw_flag(&c, {rh.x - 6, rh.y + 2}, solid(rgb(0.96, 0.96, 0.96)));
        break;
    case board_last:
        name = "lapboard-last.png";
        draw_flag(&c, rh, solid(rgb(0.97, 0.97, 0.97)));
        break;
    case board_chequered:
        name = "lapboard-chequered.png";
        draw_flag(&c, rh, chequer(4));
        break;
    }
    return finish(name, c, true);
}

// warning raises the right arm with an open yellow flag. Otherwise the arm hangs and the same
// yellow is drawn as a short, thick furled stick.
TrackPicture flagger_picture(bool warning)
{
    Canvas c = make_canvas(marshal_width, 128, rgb(0, 0, 0, 0));
    Marshal m;
    if (warning)
        m.right_arm = -(pi - 0.6);
    Point lh, rh;
    draw_marshal(&c, m, &lh, &rh);
    if (warning)
        draw_flag(&c, rh, solid(rgb(1.0, 0.88, 0.0)));
    else // the flag rolled on its stick
        stroke_line(&c, rh, {rh.x + 1, rh.y + 18}, 3, solid(rgb(1.0, 0.88, 0.0)));
    return finish(warning ? "flagger-yellow.png" : "flagger.png", c, true);
}

TrackPicture finish_line_picture()
{
    Canvas c = make_canvas(128, 16, rgb(0, 0, 0, 0));
    // The shape is a band 10 pixels tall across nearly the full width. Dark 5-pixel cells copy the
    // chalk's alpha, so both colours share one noisy transparency.
    paint(
        &c, whole(c), [](double x, double y) { return std::max(std::fabs(y - 8) - 5, std::fabs(x - 64) - 63); },
        [](double x, double y) {
            Colour chalk = rgb(0.97, 0.97, 0.95, 0.85 + 0.15 * fractal_noise(x / 3, y / 3, 3, 2));
            bool dark = (int(x / 5) + int(y / 5)) & 1;
            return dark ? rgb(0.08, 0.08, 0.08, chalk.a) : chalk;
        });
    return finish("finish-line.png", c, false);
}

// The chalk line the riders line up behind.
TrackPicture start_line_picture()
{
    Canvas c = make_canvas(128, 16, rgb(0, 0, 0, 0));
    // A band 8 pixels tall, plain chalk with noisy alpha from 0.75 up.
    paint(
        &c, whole(c), [](double x, double y) { return std::max(std::fabs(y - 8) - 4, std::fabs(x - 64) - 63); },
        [](double x, double y) {
            return rgb(0.97, 0.97, 0.95, 0.75 + 0.25 * fractal_noise(x / 3, y / 3, 5, 2));
        });
    return finish("start-line.png", c, false);
}

// Dark streaks of rubber and churned ground where the field brakes and
// turns, fading at their ends.
TrackPicture tyre_marks_picture()
{
    Canvas c = make_canvas(64, 128, rgb(0, 0, 0, 0));
    // The band covers x 2 to 62 over the full height. Noise is stretched 16 times more along y
    // than along x, which gives long streaks.
    paint(
        &c, whole(c), [](double x, double) { return std::fabs(x - 32) - 30; },
        [](double x, double y) {
            const double streak = fractal_noise(x / 2.5, y / 40, 11, 2);
            const double ends = std::min(1.0, std::min(y, 128 - y) / 24);
            // Noise below 0.45 gives no mark, and alpha is capped at 0.6. For example, a streak
            // value of 0.6 gives 0.33 mid-picture and 0.165 at y = 12, where ends is 0.5.
            const double a = std::clamp((streak - 0.45) * 2.2, 0.0, 0.6) * ends;
            return rgb(0.12, 0.10, 0.08, a);
        });
    return finish("tyre-marks.png", c, false);
}

// ---------------------------------------------------------------------------
// Placing.

struct Placer {
    // g and line are references, so a Placer must not outlive the ground and the course line it
    // was built from.
    const TrackGround& g;
    const CourseLine& line;
    std::string statues, billboards, flaggers, decals;
    std::vector<ShadowCaster> casters;

    bool inside_field(float x, float z, float margin) const
    {
        // The comparison is strict, so a point exactly margin from a border counts as outside.
        return x > margin && z > margin && x < g.world - margin && z < g.world - margin;
    }
    void statue(float x, float z, float angle, const char* what)
    {
        char text[256];
        // Statues sit at height 0 and carry the angle and the model string.
        snprintf(text, sizeof text, "[%.3f 0 %.3f] %.4f %s\n", x, z, angle, what);
        statues += text;
    }
    void billboard(float x, float y_offset, float z, float height, float aspect, const std::string& picture)
    {
        char text[256];
        // The picture path is prefixed with the course folder, in the same form that at() builds.
        snprintf(text, sizeof text, "[%.3f %.2f %.3f] %.2f %.3f @%s/%s\n", x, y_offset, z, height, aspect,
                 g.course->folder, picture.c_str());
        billboards += text;
    }
    std::string at(const char* picture) const { return std::string("@") + g.course->folder + "/" + picture; }
};

// A point beside a piece of the centre line at distance s, `lateral` feet to
// its left (negative: right).
void beside(const CoursePiece& piece, float s, float lateral, float* x, float* z)
{
    // lateral 0 returns the centre-line point itself; the offset follows course_left at that
    // sample.
    const CourseSample& c = course_sample_at(piece, s);
    float lx, lz;
    course_left(c.tx, c.tz, &lx, &lz);
    *x = c.x + lx * lateral;
    *z = c.z + lz * lateral;
}

// +1 when the left of the loop at s is the outside of its turn.
float outside_at(const CoursePiece& loop, float s)
{
    // The cross product of the tangents 8 ft before and after s gives the turn direction.
    const CourseSample& a = course_sample_at(loop, s - 8);
    const CourseSample& b = course_sample_at(loop, s + 8);
    // A straight piece gives zero and counts as +1.
    return a.tx * b.tz - a.tz * b.tx >= 0 ? 1.0f : -1.0f;
}

void place_trees(Placer& p, bool sand)
{
    // Arenas get no trees.
    const Course& course = *p.g.course;
    if (course.surface == surface_arena)
        return;
    const float reach = course.shoulder + tree_clearance;
    // The cell count is the world size divided by the grid, rounded down, so any strip left over
    // at the far edges stays empty.
    int cells = int(p.g.world / tree_grid);
    for (int j = 0; j < cells; j++)
        for (int i = 0; i < cells; i++) {
            // One seed for all cells, with offsets 0 to 5, gives independent hash values per cell
            // for x, z, chance, kind and size.
            uint32_t seed = course.seed + 900;
            // Each tree stays between 0.2 and 0.8 of its cell, so neighbours in one axis are at
            // least 5.2 ft apart.
            float x = (i + 0.2f + 0.6f * float(hash_unit(i, j, seed))) * tree_grid;
            float z = (j + 0.2f + 0.6f * float(hash_unit(i, j, seed + 1))) * tree_grid;
            // On a beach, candidates on the water layer are skipped.
            if (!p.inside_field(x, z, 6) || (course.surface == surface_beach && p.g.layer_at(x, z) == layer_water))
                continue;
            // Woods in patches, thicker on the hills round the field and
            // thin near the track, so the riders see the way ahead.
            float edge = course_edge_distance(p.line, x, z);
            if (edge < reach)
                continue;
            float centre = p.g.world / 2;
            // out is 0 at the world centre and 1 at the field border, measured on the larger of
            // the two axes.
            float out = std::max(std::fabs(x - centre), std::fabs(z - centre)) / centre;
            // wood is 0 for noise below 0.45 and reaches 1 at about 0.78.
            float wood = std::clamp((float(fractal_noise(x / 120, z / 120, seed + 2, 3)) - 0.45f) * 3, 0.0f, 1.0f);
            // rim rises from 0 at 75% of the way out to 1 at the border.
            float rim = std::clamp((out - 0.75f) * 4, 0.0f, 1.0f);
            // Right at the clearance, open is 0.25, and it reaches 1 at 80 ft beyond it.
            float open = std::clamp((edge - reach) / 80, 0.25f, 1.0f);
            // Off sand, a spot that is open but has no wood or rim gets a chance of 0.02. With
            // wood and rim both at 1 the chance is 0.72.
            float chance = sand ? (0.03f + 0.2f * wood + 0.1f * rim) * open : (0.02f + 0.4f * wood + 0.3f * rim) * open;
            if (hash_unit(i, j, seed + 3) > chance)
                continue;
            float pick = float(hash_unit(i, j, seed + 4));
            float size = float(hash_unit(i, j, seed + 5));
            if (sand) {
                if (pick < 0.3f) {
                    float h = 22 + 12 * size;
                    p.billboard(x, -0.3f, z, h, 0.5f, "palm.png");
                    // Each tree or bush adds a shadow caster at its foot, with two sizes scaled
                    // from its height by a ratio fixed per kind.
                    p.casters.push_back({x, z, h * 0.2f, h * 0.8f});
                } else {
                    float h = 3 + 2.5f * size;
                    p.billboard(x, -0.2f, z, h, 2, "scrub.png");
                    p.casters.push_back({x, z, h * 0.9f, h * 0.4f});
                }
            } else if (pick < 0.45f) {
                float h = 26 + 18 * size;
                p.billboard(x, -0.4f, z, h, 0.5f, "tree-pine.png");
                p.casters.push_back({x, z, h * 0.2f, h * 0.45f});
            } else if (pick < 0.85f) {
                float h = 24 + 14 * size;
                p.billboard(x, -0.4f, z, h, 0.5f, "tree-oak.png");
                p.casters.push_back({x, z, h * 0.28f, h * 0.6f});
            } else {
                float h = 4 + 3 * size;
                p.billboard(x, -0.2f, z, h, 2, "bush.png");
                p.casters.push_back({x, z, h * 0.9f, h * 0.4f});
            }
        }
}

// Tuff blocks line the inside of every corner, where riders cut in. A
// statue turned by a has its x axis along (cos a, -sin a): the blocks' long
// side follows the track.
void place_tuff_blocks(Placer& p)
{
    const Course& course = *p.g.course;
    const CoursePiece& loop = p.line.loop;
    for (size_t k = 0; k < course.loop.size(); k++) {
        const CoursePoint& point = course.loop[k];
        // Only points with a positive berm or camber get blocks.
        if (point.berm <= 0 && point.camber <= 0)
            continue;
        float apex = loop.point_s[k];
        float inside = -outside_at(loop, apex);
        // Five blocks per corner, one block_gap apart, from 14 ft before the apex to 14 ft after
        // it.
        for (int b = -2; b <= 2; b++) {
            float s = apex + b * block_gap;
            const CourseSample& c = course_sample_at(loop, s);
            float x, z;
            // Each block sits 2.5 ft beyond the track edge on the inside of the turn.
            beside(loop, s, inside * (c.width / 2 + 2.5f), &x, &z);
            // Skips a block that would land within 1.5 ft of any sampled track edge, such as
            // another section passing close by.
            if (course_edge_distance(p.line, x, z) < 1.5f)
                continue;
            // atan2(-tz, tx) makes (cos a, -sin a) point along the tangent, so the block's x axis
            // follows the track.
            p.statue(x, z, float(det_atan2(-c.tz, c.tx)), tuffblock);
        }
    }
}

// In a stadium tuff blocks line the whole lap, a little further out than
// at the corners, so that a rider pushed wide still has room.
void line_with_tuff_blocks(Placer& p)
{
    const CoursePiece& loop = p.line.loop;
    // Every 24 ft on both sides, 6 ft beyond the edge.
    constexpr float gap = 24, out = 6;
    for (float s = 0; s < loop.length; s += gap)
        for (int side = -1; side <= 1; side += 2) {
            const CourseSample& c = course_sample_at(loop, s);
            // Samples with a berm larger than 0.5 in either direction are skipped.
            if (std::fabs(c.berm) > 0.5f)
                continue; // the corners have theirs
            float x, z;
            beside(loop, s, side * (c.width / 2 + out), &x, &z);
            // A block 6 ft out is kept unless another section of track lies within 5.5 ft.
            if (course_edge_distance(p.line, x, z) < out - 0.5f)
                continue;
            p.statue(x, z, float(det_atan2(-c.tz, c.tx)), tuffblock);
        }
}

// A stadium: the floodlight towers, and the crowd in the front rows of the
// stands all round the floor.
void place_stadium(Placer& p)
{
    const Course& course = *p.g.course;
    for (const CourseLight& light : course.floodlights)
        p.billboard(light.x, floodlight_foot, light.z, floodlight_picture_height(light), 0.25f, "floodlight.png");
    const float centre = p.g.world / 2, width = crowd_height * 4;
    // Two rings of stands, 7 and 16 ft beyond rim_start, on a square centred on the world.
    for (float row : {7.0f, 16.0f}) {
        float half = course.rim_start + row;
        for (int side = 0; side < 4; side++)
            for (float a = -half + width / 2; a <= half - width / 2; a += width + 1) {
                float x = side < 2 ? centre + a : centre + (side == 2 ? -half : half);
                float z = side < 2 ? centre + (side == 0 ? -half : half) : centre + a;
                if (course_edge_distance(p.line, x, z) > 12)
                    p.billboard(x, 0, z, crowd_height, 4, "crowd.png");
            }
    }
}

// Banners stand upright along the start straight and the finish, their
// long side along the track.
void place_banners(Placer& p, const TrackTiming& timing)
{
    // Places a banner every banner_gap from `from` to `to`, 6 ft beyond the edge on the given
    // side. Points near the track or the field border are skipped.
    auto line_of = [&](const CoursePiece& piece, float from, float to, float side) {
        for (float s = from; s <= to; s += banner_gap) {
            const CourseSample& c = course_sample_at(piece, s);
            float x, z;
            beside(piece, s, side * (c.width / 2 + 6), &x, &z);
            if (course_edge_distance(p.line, x, z) < 4 || !p.inside_field(x, z, 4))
                continue;
            // Angles at or below -2 pi stand upright on any slope.
            float angle = float(det_atan2(-c.tz, c.tx) - 4 * pi);
            p.statue(x, z, angle, banner);
        }
    };
    const CoursePiece& spur = p.line.spur;
    float start = spur.point_s[1];
    // From 15 ft past the spur's second point to 70 ft before its end, on both sides.
    line_of(spur, start + 15, spur.length - 70, 1);
    line_of(spur, start + 15, spur.length - 70, -1);
    const TimingGate& finish = timing.gates[size_t(timing.finish_gate)];
    float side = outside_at(p.line.loop, finish.s);
    // On the outside of the turn at the finish gate, from 60 ft before it to 30 ft after.
    line_of(p.line.loop, finish.s - 60, finish.s + 30, side);
    // A stadium hangs them along every straight, both sides.
    if (p.g.course->surface == surface_arena)
        for (float s = 0; s < p.line.loop.length; s += banner_gap * 3) {
            const CourseSample& c = course_sample_at(p.line.loop, s);
            if (std::fabs(c.berm) < 0.5f)
                for (int side = -1; side <= 1; side += 2)
                    line_of(p.line.loop, s, s + 1, float(side));
        }
}

// Spectators behind the banners of the start and round the jumps.
void place_crowd(Placer& p)
{
    const CoursePiece& spur = p.line.spur;
    const float width = crowd_height * 4;
    // Spectators step 27.2 ft along the spur, 16 ft beyond the edge on both sides.
    for (float s = spur.point_s[1] + 20; s < spur.length - 80; s += width + 4)
        for (int side = -1; side <= 1; side += 2) {
            const CourseSample& c = course_sample_at(spur, s);
            float x, z;
            beside(spur, s, side * (c.width / 2 + 16), &x, &z);
            if (course_edge_distance(p.line, x, z) > 12 && p.inside_field(x, z, 10))
                p.billboard(x, 0, z, crowd_height, 4, "crowd.png");
        }
    for (const JumpDesign& j : p.g.jumps) {
        // At each jump, three billboards go on the inside of the turn at the landing, 24 ft out,
        // spaced one width plus 4 ft apart.
        float side = -outside_at(p.line.loop, j.start + j.landing_at);
        for (int k = -1; k <= 1; k++) {
            float s = j.start + j.landing_at + k * (width + 4);
            const CourseSample& c = course_sample_at(p.line.loop, s);
            float x, z;
            beside(p.line.loop, s, side * (c.width / 2 + 24), &x, &z);
            if (course_edge_distance(p.line, x, z) > 14 && p.inside_field(x, z, 10))
                p.billboard(x, 0, z, crowd_height, 4, "crowd.png");
        }
    }
}

void write_flaggers(Placer& p, const TrackTiming& timing)
{
    char text[512];
    // The starter stands in front of the gate and walks off to the side.
    const CoursePiece& spur = p.line.spur;
    // The starter's line holds the walk's start on the centre line and its end to the left, then
    // the height, fixed fields and the five start-board pictures in stage order.
    const CourseSample& line = course_sample_at(spur, spur.point_s[1]);
    float x0, z0, x1, z1;
    beside(spur, spur.point_s[1] + 20, 0, &x0, &z0);
    beside(spur, spur.point_s[1] + 20, line.width / 2 + 12, &x1, &z1);
    snprintf(text, sizeof text, "[%.3f 0 %.3f] [%.3f 0 %.3f] %.1f 1 1.5 %s %s %s %s %s\n", x0, z0, x1, z1,
             marshal_height, p.at("startboard-1.png").c_str(), p.at("startboard-2.png").c_str(),
             p.at("startboard-3.png").c_str(), p.at("startboard-4.png").c_str(), p.at("startboard-5.png").c_str());
    p.flaggers += text;
    // The lap board beside the finish line.
    const TimingGate& finish = timing.gates[size_t(timing.finish_gate)];
    float side = outside_at(p.line.loop, finish.s);
    float lx, lz;
    // The lap board stands on the outside of the finish, 5 ft beyond the gate's radius.
    beside(p.line.loop, finish.s, side * (finish.radius + 5), &lx, &lz);
    snprintf(text, sizeof text, "[%.3f 0 %.3f] %.1f 1 %s %s %s %s\n", lx, lz, marshal_height,
             p.at("lapboard.png").c_str(), p.at("lapboard-half.png").c_str(), p.at("lapboard-last.png").c_str(),
             p.at("lapboard-chequered.png").c_str());
    p.flaggers += text;
    // A marshal at every jump and whoops section, watching the gate a rider
    // who falls there makes for next.
    std::vector<float> spots;
    for (const JumpDesign& j : p.g.jumps)
        spots.push_back(j.start + j.landing_at);
    for (const CourseWhoops& w : p.g.course->whoops)
        spots.push_back(course_feature_start(p.line, w.point, w.offset) + w.count * w.spacing / 2);
    for (float s : spots) {
        const CourseSample& c = course_sample_at(p.line.loop, s);
        float x = 0, z = 0;
        bool placed = false;
        // Tries the left side first, then the right. A spot where neither side is more than 5 ft
        // from any edge gets no marshal.
        for (int side = 1; side >= -1 && !placed; side -= 2) {
            beside(p.line.loop, s, side * (c.width / 2 + 8), &x, &z);
            placed = course_edge_distance(p.line, x, z) > 5;
        }
        if (!placed)
            continue;
        // The marshal line carries the gate a fallen rider heads for next, then fixed -1 fields
        // and the two flagger pictures.
        int gate = next_gate(timing, p.g, s);
        snprintf(text, sizeof text, "[%.3f 0 %.3f] %.1f 1 %d -1 -1 -1 %s %s\n", x, z, marshal_height, gate,
                 p.at("flagger.png").c_str(), p.at("flagger-yellow.png").c_str());
        p.flaggers += text;
    }
}

void write_decals(Placer& p, const TrackTiming& timing)
{
    // The chequered finish line painted across the track.
    const TimingGate& finish = timing.gates[size_t(timing.finish_gate)];
    const CourseSample& c = course_sample_at(p.line.loop, finish.s);
    float depth = 2;
    char text[256];
    // The decal is 2 deep, and its last number is length over depth. A 20 ft track gives 22 ft
    // across, or 11.
    snprintf(text, sizeof text, "[%.3f %.3f] %.4f %.2f %.3f %s\n", c.x, c.z, det_atan2(c.tx, c.tz), depth,
             (c.width + 2) / depth, p.at("finish-line.png").c_str());
    p.decals += text;
    // The chalk line the grid lines up behind: across every place, a few
    // feet ahead of the row.
    if (!timing.places.empty()) {
        float x = 0, z = 0, low = 1e9f, high = -1e9f;
        const float angle = timing.places[0].angle;
        // The heading comes from the first place's angle only, and across is each place's position
        // along the perpendicular.
        const float hx = std::sin(angle), hz = std::cos(angle);
        for (const StartPlace& place : timing.places) {
            x += place.x;
            z += place.z;
            const float across = place.x * hz - place.z * hx;
            low = std::min(low, across);
            high = std::max(high, across);
        }
        // The centre of all places, moved 3 ft along the heading.
        x = x / float(timing.places.size()) + 3 * hx;
        z = z / float(timing.places.size()) + 3 * hz;
        const float line_depth = 0.8f;
        snprintf(text, sizeof text, "[%.3f %.3f] %.4f %.2f %.3f %s\n", x, z, angle, line_depth,
                 (high - low + 6) / line_depth, p.at("start-line.png").c_str());
        p.decals += text;
    }
    // Tyre marks through the first corner of the loop, where the whole
    // field brakes and turns.
    if (timing.gates.size() > 2) {
        const TimingGate& corner = timing.gates[2];
        snprintf(text, sizeof text, "[%.3f %.3f] %.4f %.2f %.3f %s\n", corner.x, corner.z,
                 det_atan2(corner.dx, corner.dz), 36.0f, 0.5f, p.at("tyre-marks.png").c_str());
        p.decals += text;
    }
}

} // namespace

// Compares the point with every sample of both the loop and the spur, subtracting half the
// sample's width. A negative result means the point is on the track, and with no samples the
// result is 1e9. The cost grows with the sample count on every call.
float course_edge_distance(const CourseLine& line, float x, float z)
{
    float best = 1e9f;
    for (const CoursePiece* piece : {&line.loop, &line.spur})
        for (const CourseSample& c : piece->samples) {
            float d = std::sqrt((x - c.x) * (x - c.x) + (z - c.z) * (z - c.z)) - c.width / 2;
            best = std::min(best, d);
        }
    return best;
}

TrackObjects place_objects(const TrackGround& g, const TrackTiming& timing)
{
    const CourseSurface surface = g.course->surface;
    bool sand = surface == surface_sand || surface == surface_beach;
    // The four strings start empty and no casters are present.
    Placer p{g, g.line, "", "", "", "", {}};
    // Each placing step appends to the same strings, so the line order in each output follows this
    // call order.
    place_trees(p, sand);
    place_tuff_blocks(p);
    if (surface == surface_arena) {
        line_with_tuff_blocks(p);
        place_stadium(p);
    }
    place_banners(p, timing);
    place_crowd(p);
    write_flaggers(p, timing);
    write_decals(p, timing);

    TrackObjects out;
    out.statues = std::move(p.statues);
    out.billboards = std::move(p.billboards);
    out.flaggers = std::move(p.flaggers);
    out.decals = std::move(p.decals);
    out.casters = std::move(p.casters);
    // The surface decides the picture set, and its names must match those the placers wrote: palm
    // and scrub on sand or beach, pine, oak and bush elsewhere.
    if (surface == surface_arena) {
        out.pictures.push_back(floodlight_picture());
    } else if (sand) {
        out.pictures.push_back(palm_picture());
        out.pictures.push_back(bush_picture("scrub.png", rgb(0.30, 0.32, 0.20), rgb(0.58, 0.58, 0.40)));
    } else {
        out.pictures.push_back(pine_picture());
        out.pictures.push_back(oak_picture());
        out.pictures.push_back(bush_picture("bush.png", rgb(0.10, 0.22, 0.08), rgb(0.30, 0.44, 0.16)));
    }
    out.pictures.push_back(crowd_picture());
    // Five stages, with names matching the startboard-1 to startboard-5 written by write_flaggers.
    for (int stage = 1; stage <= 5; stage++)
        out.pictures.push_back(start_board_picture(stage));
    for (LapBoard kind : {board_laps, board_half, board_last, board_chequered})
        out.pictures.push_back(lap_board_picture(kind));
    out.pictures.push_back(flagger_picture(false));
    out.pictures.push_back(flagger_picture(true));
    out.pictures.push_back(finish_line_picture());
    out.pictures.push_back(start_line_picture());
    out.pictures.push_back(tyre_marks_picture());
    return out;
}
